/*
 * Drives a guard that turns open streams and sampled playback states into a single
 * held-or-released value, and checks the moments at which that value flips. Streams are counted
 * per client, a sampled state is remembered per television, and each operation evaluates both
 * again at the clock's time or at a time it is given. The hold action runs only when the result
 * changes; observers also get the current value when they register. No timer is involved, so a
 * pause that has lasted too long is noticed at the next operation.
 */
#include "VistagonServer/Conversion/SleepGuard.h"

#include <atomic>
#include <thread>

#include <gtest/gtest.h>

#include "Platform/Log.h"
#include "tests/fakes/ManualClock.h"
#include "tests/support/Eventually.h"
#include "tests/support/TestSupport.h"

namespace vistagon {
namespace {

using namespace std::chrono_literals;
using State = TelevisionPlaybackState;

// A guard on a test clock whose hold action records every value it is called with.
struct GuardFixture {
    // The order of these members matters. The guard uses the clock and its action writes to the
    // list, so both must be built before it and destroyed after it.
    test::ManualClock clock;
    std::vector<bool> holds;
    // The action captures this, so a fixture has to stay where it was created and must not be
    // copied or moved.
    SleepGuard guard{[this](bool held) { holds.push_back(held); }, clock};
};

TEST(SleepGuard, StreamsHoldUntilTheirLastClose) {
    GuardFixture fixture;
    auto& guard = fixture.guard;
    guard.streamOpened("192.168.1.20");
    guard.streamOpened("192.168.1.20");
    guard.streamClosed("192.168.1.20");
    EXPECT_TRUE(guard.held()) << "one of two streams still open";
    guard.streamClosed("192.168.1.20");
    EXPECT_FALSE(guard.held());
    EXPECT_EQ(fixture.holds, (std::vector<bool>{true, false})) << "the action runs once per change";

    guard.streamClosed("192.168.1.20");
    guard.forget("192.168.1.20");
    EXPECT_FALSE(guard.held()) << "closing or forgetting what is not there only re-evaluates";
    guard.streamOpened("192.168.1.20");
    EXPECT_TRUE(guard.held()) << "an extra close must not leave a negative count behind";
    // On, off, on. The extra close and the forget in between added no entry, because they did not
    // change the result.
    EXPECT_EQ(fixture.holds.size(), 3u);
}

TEST(SleepGuard, EachSampledStateHoldsOrKeepsTheLastOne) {
    struct Case {
        State state;
        bool holdsAlone;           // a TV seen only in this state
        bool keepsPlayingHolding;  // this state after playing
    };
    // Playing, loading and paused hold on their own. The other four never start a hold, but they
    // do not end one either: after playing, a stopped television keeps holding until it is
    // forgotten.
    const std::vector<Case> cases{
        {State::playing, true, true},      {State::loading, true, true}, {State::paused, true, true},
        {State::stopped, false, true},     {State::idle, false, true},   {State::unknown, false, true},
        {State::unavailable, false, true},
    };
    for (const auto& [state, holdsAlone, keepsPlayingHolding] : cases) {
        SCOPED_TRACE(std::string(rawValue(state)));
        GuardFixture alone;
        alone.guard.update("tv", state);
        EXPECT_EQ(alone.guard.held(), holdsAlone) << "no stream is open";

        // A second guard, so that the state sampled above cannot influence this half of the case.
        GuardFixture afterPlaying;
        afterPlaying.guard.update("tv", State::playing);
        afterPlaying.guard.update("tv", state);
        EXPECT_EQ(afterPlaying.guard.held(), keepsPlayingHolding);
        afterPlaying.guard.forget("tv");
        EXPECT_FALSE(afterPlaying.guard.held()) << "forgetting the TV releases it";
    }
}

TEST(SleepGuard, APauseHoldsForLessThanThirtyMinutesEvenWithItsStreamOpen) {
    GuardFixture fixture;
    auto& guard = fixture.guard;
    // The open stream would hold by itself. It is here to show that an expired pause outweighs a
    // stream of the same television.
    guard.streamOpened("10.0.0.5");
    guard.update("10.0.0.5", State::playing);
    guard.update("10.0.0.5", State::paused);
    // The steps add up to 10:00, then 29:59, then 30:00. The repeated paused samples do not
    // restart the count, and at exactly 30 minutes the hold is gone.
    fixture.clock.advance(10min);
    guard.update("10.0.0.5", State::paused);
    fixture.clock.advance(19min + 59s);
    guard.update("10.0.0.5", State::paused);
    EXPECT_TRUE(guard.held()) << "29:59 after the first paused sample";
    fixture.clock.advance(1s);
    guard.update("10.0.0.5", State::paused);
    EXPECT_FALSE(guard.held()) << "exactly 30 minutes after the first paused sample, not the latest";
    EXPECT_EQ(fixture.holds, (std::vector<bool>{true, false}));

    guard.update("10.0.0.5", State::playing);
    // Two hours of playing do not count, because the limit is measured from the first paused
    // sample after it.
    fixture.clock.advance(2h);
    guard.update("10.0.0.5", State::paused);
    fixture.clock.advance(29min);
    guard.update("10.0.0.5", State::paused);
    EXPECT_TRUE(guard.held()) << "playing again, then a new pause starts a new 30 minutes";

    // Forgetting removes only the remembered pause. The stream opened at the start was never
    // closed and is still counted.
    guard.forget("10.0.0.5");
    EXPECT_TRUE(guard.held()) << "once forgotten, the open stream alone holds";
}

TEST(SleepGuard, APauseEndsOnlyWhenAnOperationRuns) {
    GuardFixture fixture;
    fixture.guard.update("tv", State::paused);
    fixture.clock.advance(1h);
    EXPECT_TRUE(fixture.guard.held()) << "no timer of its own";
    // This operation finds the pause expired but also a new stream, so the value stays on without
    // a flip. Once that stream closes, only the old pause is left.
    fixture.guard.streamOpened("other");
    EXPECT_TRUE(fixture.guard.held()) << "another client's stream";
    fixture.guard.streamClosed("other");
    EXPECT_FALSE(fixture.guard.held()) << "the stale pause counts for nothing at that re-evaluation";
}

TEST(SleepGuard, OperationsUseTheTimeTheyAreGiven) {
    GuardFixture fixture;
    const auto start = fixture.clock.now();
    // The pause is given a start 29 minutes back, so it still holds now. One minute later it
    // reaches 30, although the test clock has not moved.
    fixture.guard.update("tv", State::paused, start - 29min);
    EXPECT_TRUE(fixture.guard.held());
    fixture.guard.streamOpened("other", start + 1min);
    fixture.guard.streamClosed("other", start + 1min);
    EXPECT_FALSE(fixture.guard.held()) << "30 minutes after the given pause time";

    // change hands over the remembered states for direct editing and then evaluates them. The
    // playing entry holds whatever the age of the pause beside it.
    fixture.guard.change(start, [](SleepGuard::Monitored& monitored) {
        monitored.insert_or_assign("tv", SleepGuard::Paused{SleepGuard::Instant{}});
        monitored.insert_or_assign("other", SleepGuard::Playing{});
    });
    EXPECT_TRUE(fixture.guard.held());
}

TEST(SleepGuard, ManyTelevisionsChangeTheHoldOnlyAtTheEdges) {
    GuardFixture fixture;
    auto& guard = fixture.guard;
    // The first state switches the hold on, and the next two only add reasons for it. After a and
    // b are forgotten, the stream of c still holds, so its close is the second and last flip.
    guard.update("a", State::playing);
    guard.update("b", State::loading);
    guard.streamOpened("c");
    guard.update("a", State::stopped);
    guard.forget("a");
    guard.forget("b");
    EXPECT_EQ(fixture.holds, (std::vector<bool>{true}));
    guard.streamClosed("c");
    EXPECT_EQ(fixture.holds, (std::vector<bool>{true, false}));
}

TEST(SleepGuard, ObserversSeeTheCurrentValueThenEachChangeInOrder) {
    GuardFixture fixture;
    auto& guard = fixture.guard;
    std::vector<std::string> seen;
    guard.observe([&](bool held) { seen.push_back(held ? "first on" : "first off"); });
    guard.streamOpened("tv");
    guard.observe([&](bool held) { seen.push_back(held ? "second on" : "second off"); });
    guard.streamOpened("tv");
    guard.streamClosed("tv");
    guard.streamClosed("tv");
    // Registering reports the current value at once: off for the first observer, on for the
    // second. The second open and the first close only move the count between one and two, so
    // nobody is told. The last close reaches both in the order they registered.
    EXPECT_EQ(seen, (std::vector<std::string>{"first off", "first on", "second on", "first off", "second off"}));
    EXPECT_EQ(fixture.holds, (std::vector<bool>{true, false})) << "observing does not call the hold action";
}

TEST(SleepGuard, ConcurrentCallersSeeStrictlyAlternatingChanges) {
    GuardFixture fixture;
    std::vector<std::thread> threads;
    for (int index = 0; index < 4; ++index)
        threads.emplace_back([&, client = "10.0.0." + std::to_string(index)] {
            for (int round = 0; round < 500; ++round) {
                fixture.guard.streamOpened(client);
                // Each thread has its own client and ends each round with its stream closed and
                // its state forgotten, so nothing may be left once all are joined.
                fixture.guard.update(client, round % 2 == 0 ? State::playing : State::stopped);
                fixture.guard.streamClosed(client);
                fixture.guard.forget(client);
            }
        });
    for (auto& thread : threads)
        thread.join();
    EXPECT_FALSE(fixture.guard.held());
    ASSERT_FALSE(fixture.holds.empty());
    // Even positions must be on and odd ones off. Two equal values in a row would mean that
    // callers had reported changes out of order or twice.
    for (std::size_t index = 0; index < fixture.holds.size(); ++index)
        ASSERT_EQ(fixture.holds[index], index % 2 == 0) << "change " << index;
}

TEST(SleepGuard, WithoutASystemBusTheDefaultHoldLogsOnceAndTheGuardStillCounts) {
    test::TemporaryFolder folder;
    // The address names a socket in a fresh folder where nothing listens, so connecting fails
    // whether or not the machine has a system bus. It is set before the guard exists.
    const test::ScopedEnvironment bus("DBUS_SYSTEM_BUS_ADDRESS", "unix:path=" + (folder / "no-bus").string());
    logging::LogCapture capture;
    test::ManualClock clock;
    // An empty action selects the built-in hold instead of a recording one.
    SleepGuard guard({}, clock);
    std::vector<bool> seen;
    guard.observe([&](bool held) { seen.push_back(held); });
    // The hold is applied on a thread of its own; the guard never waits for it.
    guard.streamOpened("tv");
    ASSERT_TRUE(test::eventually([&] { return !capture.records("Power").empty(); }));
    guard.streamClosed("tv");
    for (int round = 0; round < 3; ++round) {
        guard.streamOpened("tv");
        guard.streamOpened("tv");
        guard.streamClosed("tv");
        EXPECT_TRUE(guard.held());
        guard.streamClosed("tv");
        EXPECT_FALSE(guard.held());
    }
    // One value on registration, two from the first stream, and two from each of the three rounds
    // make nine. The missing bus does not affect the counting.
    EXPECT_EQ(seen, (std::vector<bool>{false, true, false, true, false, true, false, true, false}));
    // The hold works on another thread, so a second log record could arrive late. The wait gives
    // it time to appear before the records are counted.
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    const auto records = capture.records("Power");
    ASSERT_EQ(records.size(), 1u);
    EXPECT_NE(records[0].message.find("no system bus"), std::string::npos) << records[0].message;
}

TEST(SleepGuard, TelevisionKeysMeetTheClientAddressesOfTheirRequests) {
    // Streams are counted by client address and states by television, so both need the same key.
    // The port and the brackets of an IPv6 address are dropped and the host's upper and lower case
    // is kept; text without a host comes back unchanged.
    const std::vector<std::pair<std::string, std::string>> cases{
        {"http://192.168.1.20:9197/dmr/upnp/control/AVTransport1", "192.168.1.20"},
        {"http://[fe80::1]:1400/MediaRenderer/AVTransport/Control", "fe80::1"},
        {"http://LivingRoom.local/control", "LivingRoom.local"},
        {"urn:schemas-upnp-org:service:AVTransport:1", "urn:schemas-upnp-org:service:AVTransport:1"},
        {"file:///control", "file:///control"},
        {"not a url", "not a url"},
        {"", ""},
    };
    for (const auto& [url, key] : cases)
        EXPECT_EQ(SleepGuard::televisionKey(url), key) << url;
}

TEST(SleepGuard, TheSharedGuardIsOneInstance) { EXPECT_EQ(&SleepGuard::shared(), &SleepGuard::shared()); }

}  // namespace
}  // namespace vistagon
