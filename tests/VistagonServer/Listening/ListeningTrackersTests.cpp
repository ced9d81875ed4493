/*
 * Drives the listening trackers against in-memory televisions on the manual clock. The first half
 * follows position requests: a phone asks, a tracker polls the television in cycles, and later
 * answers come from what it learned. The second half uses join and leave directly to check that
 * the television is silenced for its first listener and restored after its last. Time passes only
 * when a test moves the clock, so advance() lets each cycle finish, while tests with a held action
 * step the clock themselves. Results are read from the television's recorded actions and the
 * captured log.
 */
#include "VistagonServer/Listening/ListeningTrackers.h"

#include <gtest/gtest.h>

#include <chrono>
#include <set>
#include <string>
#include <vector>

#include <boost/asio/co_spawn.hpp>

#include "Platform/Log.h"
#include "tests/VistagonServer/Listening/ListeningFixture.h"

namespace vistagon {
namespace {

using namespace std::chrono_literals;
using remote::ListeningState;
using remote::RemoteListeningPosition;

// Keeps only the messages of the "Listening" category, so other log output cannot upset the exact
// comparisons.
std::vector<std::string> listeningLines(const logging::LogCapture& capture) {
    std::vector<std::string> lines;
    for (const auto& record : capture.records("Listening"))
        lines.push_back(record.message);
    return lines;
}

class ListeningTrackersTest : public test::ListeningTest {};

TEST_F(ListeningTrackersTest, TheFirstRequestAnswersOpeningAndStartsTheOneTracker) {
    den->play(videoURL(1), 100);
    // No cycle has given a position yet, so the first answer carries the state alone, with tag,
    // position and uncertainty empty.
    EXPECT_EQ(ask("phone-1"), (RemoteListeningPosition{ListeningState::opening, {}, {}, {}}));
    EXPECT_EQ(run(trackers->trackerCount()), 1u);

    clock.advance(50ms);
    const auto second = ask("phone-2");
    EXPECT_EQ(run(trackers->trackerCount()), 1u);
    EXPECT_EQ(listeners(tv), 2u);
    // Answered from the first cycle, without asking the TV again.
    const auto polls = den->count("GetPositionInfo");
    EXPECT_EQ(second.state, ListeningState::playing);
    EXPECT_EQ(second.content, ListeningTrackers::contentTag(listenURL(1) + "#first"));
    ASSERT_TRUE(second.position && second.uncertainty);
    // The television reports whole seconds, so 100 stands for anything from 100 up to 101. The
    // middle, 100.5, plus the 50 ms since the poll gives 100.55, and half a second is the
    // uncertainty checked next.
    EXPECT_NEAR(*second.position, 100.55, 0.5);
    EXPECT_NEAR(*second.uncertainty, 0.5 + ListeningTrackers::clockSlack, 1e-9);
    // The clock has not moved since the count was taken, so no new cycle is due and a request
    // alone must not poll the television.
    ask("phone-2");
    EXPECT_EQ(den->count("GetPositionInfo"), polls);
}

TEST_F(ListeningTrackersTest, APhoneIsDroppedInTheFirstCycleTenSecondsAfterItsLastRequest) {
    logging::LogCapture capture;
    den->play(videoURL(1));
    ask("phone");
    EXPECT_EQ(den->level(), 0);
    // Asking again only refreshes the phone: nothing logged, nothing sent to the TV's sound.
    ask("phone");
    EXPECT_EQ(listeningLines(capture), (std::vector<std::string>{"A listener joined; 1 listen to the TV"}));

    // Stops at 9.9 seconds after the last request, just inside the limit; the next 100 ms reach
    // exactly ten.
    advance(9900ms);
    EXPECT_EQ(listeners(tv), 1u);
    EXPECT_EQ(run(trackers->trackerCount()), 1u);

    advance(100ms);
    EXPECT_EQ(listeners(tv), 0u);
    // The tracker ends with its last listener, so an unwatched television is no longer polled.
    EXPECT_EQ(run(trackers->trackerCount()), 0u);
    EXPECT_EQ(listeningLines(capture), (std::vector<std::string>{"A listener joined; 1 listen to the TV",
                                                                 "1 listener(s) stopped asking; 0 listen to the TV"}));
    // Dropping a silent phone restores the sound just as an explicit leave does.
    EXPECT_EQ(den->soundChanges(), (std::vector<std::string>{"SetVolume 0", "SetVolume 35"}));
}

TEST_F(ListeningTrackersTest, ThisComputerIsNeverDroppedForSilence) {
    den->play(videoURL(1));
    EXPECT_TRUE(run(trackers->join(tv, std::string(ListeningTrackers::thisComputer), true)));
    ask("phone");
    // The phone asks once and is dropped during this minute, which leaves this computer as the one
    // listener. The sound therefore stays off, and no second SetVolume is sent.
    advance(60s);
    EXPECT_EQ(listeners(tv), 1u);
    EXPECT_EQ(den->soundChanges(), (std::vector<std::string>{"SetVolume 0"}));

    run(trackers->leave(tv, std::string(ListeningTrackers::thisComputer)));
    EXPECT_EQ(listeners(tv), 0u);
    EXPECT_EQ(den->level(), 35);
}

TEST_F(ListeningTrackersTest, APausedTelevisionHasNoPositionAndItsClockStartsAgainWhenItPlays) {
    den->play(videoURL(1), 100);
    ask("phone");
    den->setTransport("PAUSED_PLAYBACK");
    // The transport state is read in every fourth cycle.
    advance(1s);
    auto answer = ask("phone");
    EXPECT_EQ(answer.state, ListeningState::paused);
    // A paused television still names its content; only the position and its uncertainty are
    // withheld.
    EXPECT_EQ(answer.content, ListeningTrackers::contentTag(listenURL(1) + "#first"));
    EXPECT_EQ(answer.position, std::nullopt);
    EXPECT_EQ(answer.uncertainty, std::nullopt);

    // The new start at 40 lies behind the old position near 100. An estimate carried over from
    // before the pause would miss the expected 41.5, which is 40 plus one second plus the
    // half-second midpoint.
    den->play(videoURL(1), 40);
    advance(1s);
    answer = ask("phone");
    EXPECT_EQ(answer.state, ListeningState::playing);
    ASSERT_TRUE(answer.position);
    EXPECT_NEAR(*answer.position, 41.5, 0.6);
}

TEST_F(ListeningTrackersTest, AnotherVideoChangesTheTagAndRestartsTheClock) {
    den->play(videoURL(1), 100);
    ask("phone");
    advance(2s);
    const auto before = ask("phone");
    ASSERT_TRUE(before.position);
    EXPECT_NEAR(*before.position, 102.5, 0.6);

    den->play(videoURL(2), 5);
    // A changed URI has to be noticed within this quarter second, without waiting for the slower
    // transport-state check.
    advance(250ms);
    const auto after = ask("phone");
    EXPECT_EQ(after.state, ListeningState::playing);
    EXPECT_EQ(after.content, ListeningTrackers::contentTag(listenURL(2) + "#first"));
    EXPECT_NE(after.content, before.content);
    ASSERT_TRUE(after.position);
    // Positions of the first video were above 100, so a clock that was not restarted would be far
    // outside this range.
    EXPECT_NEAR(*after.position, 5.5, 0.6);
}

TEST_F(ListeningTrackersTest, StopAllCancelsTheTrackersAndGivesEveryTelevisionItsSoundBack) {
    // A second host gives a second control URL, so the same phone name is a separate listener with
    // its own tracker there.
    auto hall = std::make_shared<test::ListeningTelevision>(clock, "127.0.0.3");
    const auto hallTV = hall->television(hall);
    hall->setVolume(60, false);
    den->play(videoURL(1));
    hall->play(videoURL(2));
    ask("phone", tv);
    ask("phone", hallTV);
    EXPECT_EQ(run(trackers->trackerCount()), 2u);
    EXPECT_EQ(den->level(), 0);
    EXPECT_EQ(hall->level(), 0);

    run(trackers->stopAll());
    EXPECT_EQ(run(trackers->trackerCount()), 0u);
    EXPECT_EQ(listeners(tv) + listeners(hallTV), 0u);
    EXPECT_EQ(den->soundChanges(), (std::vector<std::string>{"SetVolume 0", "SetVolume 35"}));
    // Each television gets back its own level, 60 here and 35 for the other, so remembered levels
    // must not be shared.
    EXPECT_EQ(hall->soundChanges(), (std::vector<std::string>{"SetVolume 0", "SetVolume 60"}));
    const auto polls = den->count("GetPositionInfo");
    // Five seconds would be enough for many cycles; an unchanged poll count shows that no
    // cancelled tracker is still running.
    clock.advance(5s);
    test::settle(io);
    EXPECT_EQ(den->count("GetPositionInfo"), polls);
}

TEST_F(ListeningTrackersTest, LeavingWithoutBeingAMemberChangesNothing) {
    logging::LogCapture capture;
    // The stranger leaves once before anyone has joined and once while a phone listens. Neither
    // call may write a log line, remove the phone or restore the sound.
    run(trackers->leave(tv, "stranger"));
    run(trackers->join(tv, "phone", false));
    run(trackers->leave(tv, "stranger"));
    EXPECT_EQ(listeners(tv), 1u);
    EXPECT_EQ(listeningLines(capture), (std::vector<std::string>{"A listener joined; 1 listen to the TV"}));
    EXPECT_EQ(den->soundChanges(), (std::vector<std::string>{"SetVolume 0"}));
}

TEST(ListeningTrackersTags, AreTheFirstFourBytesOfTheSHA256) {
    // The SHA-256 of "abc" begins ba7816bf: four bytes make eight hex digits, placed after "c-".
    EXPECT_EQ(ListeningTrackers::contentTag("abc"), "c-ba7816bf");
    EXPECT_EQ(ListeningTrackers::contentTag(""), "c-e3b0c442");
    const auto now = Clock::Instant(std::chrono::seconds(100));
    // A listener without a request time never counts as silent. With one, the limit is inclusive:
    // 9.9 seconds is still in time, ten is not.
    EXPECT_FALSE(ListeningTrackers::hasStoppedAsking(std::nullopt, now));
    EXPECT_FALSE(ListeningTrackers::hasStoppedAsking(now - 9900ms, now));
    EXPECT_TRUE(ListeningTrackers::hasStoppedAsking(now - 10s, now));
}

// ---- The TV's sound ----

class TelevisionSoundTest : public test::ListeningTest {};

TEST_F(TelevisionSoundTest, TheFirstListenerSilencesTheTelevisionAndTheLastGivesItsSoundBack) {
    struct Case {
        const char* name;
        std::int64_t level;
        bool muted;
        std::set<std::string> refused;
        bool withVolume;
        std::vector<std::string> changes;
    };
    // Volume is tried first, and mute is the fallback when the level cannot be read or set. A
    // television that is already silent is left alone, so leaving cannot unmute it or raise its
    // level. Refused actions are missing from the expected changes because the fake records only
    // those that took effect.
    const Case cases[] = {
        {"loud", 35, false, {}, true, {"SetVolume 0", "SetVolume 35"}},
        {"muted", 35, true, {}, true, {}},
        {"at zero", 0, false, {}, true, {}},
        {"volume unreadable", 35, false, {"GetVolume"}, true, {"SetMute 1", "SetMute 0"}},
        {"volume not settable", 35, false, {"SetVolume"}, true, {"SetMute 1", "SetMute 0"}},
        {"no sound control", 35, false, {"GetVolume", "SetMute"}, true, {}},
        {"no RenderingControl", 35, false, {}, false, {}},
    };
    // A new address for each case means a new control URL, so nothing remembered for one
    // television can reach the next case.
    int host = 10;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto television = std::make_shared<test::ListeningTelevision>(clock, "127.0.0." + std::to_string(host++));
        television->setVolume(c.level, c.muted);
        television->refuse(c.refused);
        const auto target = television->television(television, c.withVolume);

        run(trackers->join(target, "phone", false));
        // Joining succeeds even where the sound cannot be controlled; silence is not a condition
        // for listening.
        EXPECT_EQ(listeners(target), 1u);
        run(trackers->leave(target, "phone"));
        EXPECT_EQ(television->soundChanges(), c.changes);
        EXPECT_EQ(television->level(), c.level);
        EXPECT_EQ(television->muted(), c.muted);
        // A TV that refuses everything is asked once, not again while listeners stay.
        EXPECT_LE(television->count("SetMute"), 2u);
    }
}

TEST_F(TelevisionSoundTest, ALeaveDuringTheSetToZeroIsPutRightByTheSameReconciliation) {
    den->hold("SetVolume", 1s);
    run(trackers->join(tv, "phone", false));
    // The join has returned although its SetVolume is still held, so joining does not wait for the
    // television to fall silent.
    EXPECT_EQ(den->soundChanges(), std::vector<std::string>{});

    bool left = false;
    // Spawned instead of passed to run(), because this leave cannot finish until the clock moves,
    // and run() would wait for it with the clock standing still.
    boost::asio::co_spawn(io, trackers->leave(tv, "phone"), [&](std::exception_ptr) { left = true; });
    test::settle(io);
    clock.advance(500ms);
    test::settle(io);
    EXPECT_FALSE(left);
    // Up to 50 steps of 20 ms add a second to the 500 ms already passed, which goes beyond the
    // one-second hold. Small steps also let further waits on the clock be set up and run out in
    // between.
    for (int poll = 0; poll < 50 && !left; ++poll) {
        clock.advance(20ms);
        test::settle(io);
    }
    EXPECT_TRUE(left);
    EXPECT_EQ(den->soundChanges(), (std::vector<std::string>{"SetVolume 0", "SetVolume 35"}));
    // The level is read once, before silencing. A second read after the set to zero would have
    // returned 0 and lost the 35.
    EXPECT_EQ(den->count("GetVolume"), 1u);
    EXPECT_EQ(listeners(tv), 0u);
}

TEST_F(TelevisionSoundTest, AJoinDuringTheRestoreSilencesTheTelevisionAgain) {
    run(trackers->join(tv, "phone", false));
    // Set after the join, so the hold catches the restore to 35 and not the first set to zero.
    den->hold("SetVolume", 1s);
    bool left = false;
    boost::asio::co_spawn(io, trackers->leave(tv, "phone"), [&](std::exception_ptr) { left = true; });
    test::settle(io);
    // The new listener arrives while the restore is still waiting for its answer, and is accepted
    // without waiting for it.
    EXPECT_TRUE(run(trackers->join(tv, "other", false)));
    clock.advance(1s);
    for (int poll = 0; poll < 10 && !left; ++poll) {
        clock.advance(20ms);
        test::settle(io);
    }
    EXPECT_TRUE(left);
    // The restore already sent still takes effect, so a further set to zero has to follow it;
    // otherwise the new listener would hear the television at 35.
    EXPECT_EQ(den->soundChanges(), (std::vector<std::string>{"SetVolume 0", "SetVolume 35", "SetVolume 0"}));
    EXPECT_EQ(den->level(), 0);
}

TEST_F(TelevisionSoundTest, ThisComputerAndAPhoneSilenceTheTelevisionOnce) {
    const std::string computer(ListeningTrackers::thisComputer);
    EXPECT_TRUE(run(trackers->join(tv, computer, true)));
    run(trackers->track(tv.controlURL));
    run(trackers->join(tv, "phone", false));
    EXPECT_EQ(den->soundChanges(), (std::vector<std::string>{"SetVolume 0"}));

    // One listener remains, so this leave must not touch the sound; only the last one restores it.
    run(trackers->leave(tv, "phone"));
    EXPECT_EQ(den->soundChanges(), (std::vector<std::string>{"SetVolume 0"}));
    run(trackers->leave(tv, computer));
    EXPECT_EQ(den->soundChanges(), (std::vector<std::string>{"SetVolume 0", "SetVolume 35"}));
    // One reading of the level serves the whole silent period, however many listeners come and go.
    EXPECT_EQ(den->count("GetVolume"), 1u);
}

TEST_F(TelevisionSoundTest, ATelevisionGoneWhileSilencedStartsTheNextListenerClean) {
    run(trackers->join(tv, "phone", false));
    // Restoring fails by volume and by mute alike, but the listener must still be removed.
    den->refuse({"SetVolume", "SetMute", "GetVolume"});
    run(trackers->leave(tv, "phone"));
    EXPECT_EQ(listeners(tv), 0u);

    // Back at level 20, set by hand meanwhile: the remembered 35 was let go with the failed restore.
    den->refuse({});
    den->setVolume(20, false);
    run(trackers->join(tv, "phone", false));
    run(trackers->leave(tv, "phone"));
    // The refused restore to 35 leaves no entry. The second listener reads the level afresh, so
    // the television returns to 20; a 35 kept from before would appear here in its place.
    EXPECT_EQ(den->soundChanges(), (std::vector<std::string>{"SetVolume 0", "SetVolume 0", "SetVolume 20"}));
}

TEST_F(TelevisionSoundTest, TheRememberedLevelIsPutBackEvenAfterAChangeWhileSilenced) {
    run(trackers->join(tv, "phone", false));
    // Changed behind the tracker's back, as by a remote control. Leaving puts back the 35 read
    // before silencing and does not look at the present 50.
    den->setVolume(50, false);
    run(trackers->leave(tv, "phone"));
    EXPECT_EQ(den->level(), 35);
}

}  // namespace
}  // namespace vistagon
