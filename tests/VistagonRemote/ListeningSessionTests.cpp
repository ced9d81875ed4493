#include "RemoteProtocol/ListeningSession.h"

#include <cmath>
#include <limits>

#include <boost/asio/co_spawn.hpp>
#include <gtest/gtest.h>

#include "tests/support/Eventually.h"

#include "tests/VistagonRemote/ListeningSessionTestSupport.h"

namespace vistagon::remote {
namespace {

using namespace std::chrono_literals;
using test::ListeningSessionHarness;
using Status = ListeningSession::Status;
using Behaviour = vistagon::test::ListeningSoundServer::Behaviour;

// Runs a harness until the sound plays and returns the instant of the poll that asked for it.
Clock::Instant startListening(ListeningSessionHarness& harness) {
    const auto asked = harness.clock.now();
    harness.start();
    harness.advance(250ms);
    EXPECT_EQ(harness.session->status(), Status::listening);
    return asked;
}

// The largest difference between the sound heard and the sound due over a stretch of time, in steps of 0.1 s.
double worstOffset(ListeningSessionHarness& harness, Clock::Instant from, Clock::Instant to, double delay) {
    double worst = 0;
    for (auto at = from; at <= to; at += 100ms) {
        const auto offset = harness.offsetHeard(at, delay);
        if (!offset)
            return std::numeric_limits<double>::infinity();
        worst = std::max(worst, std::abs(*offset));
    }
    return worst;
}

TEST(ListeningSessionTests, SoundIsScheduledAtTheTelevisionsPositionPlusTheLead) {
    ListeningSessionHarness harness;
    const auto asked = startListening(harness);

    ASSERT_EQ(harness.requestCount(1), 1u);
    const auto requests = harness.server.requests();
    // The TV was at 100 s when the first poll asked for sound one lead (1 s) ahead.
    EXPECT_DOUBLE_EQ(*requests[0].from, 101.0);
    EXPECT_EQ(requests[0].target, "/listen/tv1?from=101.000");
    EXPECT_EQ(requests[0].authorization, "Bearer listening-test");
    // The in-memory player has 0.02 s of latency: it is told to start that much before the instant.
    EXPECT_EQ(harness.player->playRequestedAt(), asked + 1s - 20ms);

    harness.advance(5s);
    EXPECT_FALSE(harness.offsetHeard(asked + 1s - 1ms, 0));
    EXPECT_LT(worstOffset(harness, asked + 1s, harness.clock.now(), 0), 0.001);
    EXPECT_EQ(harness.statuses(), (std::vector<Status>{Status::syncing, Status::listening}));
    EXPECT_EQ(harness.countLines("Sound starts at 101.00 s, the TV known to ±0.07 s"), 1);
}

TEST(ListeningSessionTests, TheUserDelayMovesTheSoundByExactlyItsAmount) {
    struct Case {
        double delay;
        double televisionAt;
        const char* from;  // asked for at the poll after the change, when the TV is 2.5 s further
    };
    for (const auto& [delay, televisionAt, from] :
         {Case{0.3, 100, "103.200"}, Case{-0.25, 100, "103.750"}, Case{4.0, 0, "0.000"}}) {
        ListeningSessionHarness harness;
        harness.source->play(televisionAt);
        startListening(harness);
        harness.advance(2s);

        harness.setDelay(delay);
        EXPECT_FALSE(harness.session->hasStream()) << delay;
        harness.advance(250ms);  // the next poll asks again
        ASSERT_EQ(harness.requestCount(2), 2u) << delay;
        EXPECT_EQ(harness.server.requests()[1].target, std::string("/listen/tv1?from=") + from) << delay;
        // With nothing before the video's start to play, the sound starts half a second early and the session moves
        // it by silence.
        harness.advance(6s);
        EXPECT_LT(worstOffset(harness, harness.clock.now() - 1s, harness.clock.now(), delay), 0.001) << delay;
        // Setting the same delay again keeps the stream.
        harness.setDelay(delay);
        EXPECT_TRUE(harness.session->hasStream()) << delay;
        EXPECT_DOUBLE_EQ(harness.session->delay(), delay);
    }
}

TEST(ListeningSessionTests, ADriftBeyondTheToleranceIsCorrectedByShifting) {
    ListeningSessionHarness harness;
    startListening(harness);
    harness.advance(2s);
    // The TV's clock runs 0.5 % fast: the picture pulls ahead of the sound by 5 ms a second.
    harness.source->setRate(1.005);
    harness.advance(40s);

    EXPECT_GE(harness.countLines("Sound moves by 0.0"), 2);
    EXPECT_EQ(harness.countLines("Sound starts again"), 0);
    EXPECT_EQ(harness.requestCount(2), 1u);
    EXPECT_EQ(harness.session->status(), Status::listening);
    // Without corrections the sound would lag 0.2 s by now. The clock's estimate itself trails a drifting TV by up
    // to half the drift over its 30 s window, so the bound is loose.
    EXPECT_LT(worstOffset(harness, harness.clock.now() - 3s, harness.clock.now(), 0), 0.15);
}

TEST(ListeningSessionTests, ALargerOffsetStartsTheSoundAgain) {
    ListeningSessionHarness harness;
    startListening(harness);
    harness.advance(2s);
    // The TV skips 2 s ahead in the same video.
    harness.source->play(harness.source->position() + 2);
    harness.advance(250ms);
    EXPECT_EQ(harness.countLines("The TV's position moved on its own; the TV is playing"), 1);
    EXPECT_EQ(harness.countLines("Sound starts again: -2.0"), 1);
    harness.advance(3s);
    EXPECT_EQ(harness.requestCount(2), 2u);
    EXPECT_LT(worstOffset(harness, harness.clock.now() - 1s, harness.clock.now(), 0), 0.001);
    EXPECT_EQ(harness.session->status(), Status::listening);
}

TEST(ListeningSessionTests, ASoundThatRunsDryStartsAgain) {
    struct Case {
        bool stall;
        const char* line;
    };
    for (const auto& [stall, line] : {Case{true, "Sound ran out; it starts again"},
                                      Case{false, "Sound ran out after its download ended; it starts again"}}) {
        ListeningSessionHarness harness;
        harness.server.setBehaviour(Behaviour{.seconds = 2.0, .stallAfter = stall});
        startListening(harness);
        ASSERT_TRUE(vistagon::test::eventually([&] {
            harness.drain();
            return harness.output->bufferedSeconds() >= 2.0;
        }));
        // The 2 s of sound are heard from 1 s after the first poll; the poll 3 s after it finds the output dry.
        harness.advance(3750ms, false);
        // Dry for exactly a second keeps the stream; past that it goes.
        EXPECT_EQ(harness.countLines(line), 0) << line;
        harness.advance(250ms, false);
        EXPECT_EQ(harness.countLines(line), 1) << line;
        harness.advance(250ms, false);
        EXPECT_EQ(harness.requestCount(2), 2u);
    }
}

TEST(ListeningSessionTests, PauseStopAndPlayGiveTheirStatuses) {
    ListeningSessionHarness harness;
    startListening(harness);
    harness.advance(1s);

    harness.source->setState(ListeningState::paused);
    harness.advance(500ms);
    EXPECT_EQ(harness.session->status(), Status::paused);
    EXPECT_FALSE(harness.session->hasStream());
    EXPECT_FALSE(harness.session->clock().range());

    harness.source->setState(ListeningState::opening);
    harness.advance(250ms);
    EXPECT_EQ(harness.session->status(), Status::syncing);

    harness.source->play();
    harness.advance(1s);
    EXPECT_EQ(harness.session->status(), Status::listening);

    // Stopped for 5 s twice with play between: the session waits.
    for (int round = 0; round < 2; ++round) {
        harness.source->setState(ListeningState::stopped);
        harness.advance(5s);
        EXPECT_EQ(harness.session->status(), Status::syncing);
        harness.source->play();
        harness.advance(500ms);
    }
    harness.source->setState(ListeningState::stopped);
    harness.advance(8s);
    EXPECT_EQ(harness.session->status(), Status::syncing);
    harness.advance(1s);
    EXPECT_EQ(harness.session->status(), Status::ended);
    EXPECT_EQ(harness.source->stops, 1);
    EXPECT_EQ(harness.statuses(),
              (std::vector<Status>{Status::syncing, Status::listening, Status::paused, Status::syncing,
                                   Status::listening, Status::syncing, Status::listening, Status::syncing,
                                   Status::listening, Status::syncing, Status::ended}));
    EXPECT_TRUE(harness.session->statuses().isClosed());

    // Stopping an ended session changes nothing.
    harness.stop();
    EXPECT_EQ(harness.source->stops, 1);
}

TEST(ListeningSessionTests, PlayingWithoutListenableContentEndsTheSession) {
    ListeningSessionHarness harness;
    harness.source->startAnswer = false;
    startListening(harness);
    harness.source->content.reset();
    harness.advance(250ms);
    EXPECT_EQ(harness.session->status(), Status::ended);
    EXPECT_EQ(harness.source->stops, 0);  // its start did nothing to undo
}

TEST(ListeningSessionTests, AnotherContentDropsTheStreamAndTheClock) {
    ListeningSessionHarness harness;
    startListening(harness);
    harness.advance(1s);
    harness.source->content = ListeningContent{"movie.mkv#2", harness.server.url("/listen/tv1")};
    harness.advance(250ms);
    EXPECT_FALSE(harness.session->hasStream());
    EXPECT_FALSE(harness.session->clock().range());
    EXPECT_EQ(harness.session->status(), Status::syncing);
    // The next poll starts the new content's sound from a clock of one sample.
    harness.advance(250ms);
    EXPECT_EQ(harness.session->clock().sampleCount(), 1u);
    EXPECT_EQ(harness.requestCount(2), 2u);
}

TEST(ListeningSessionTests, StartsOnlyWithAPreciseClock) {
    struct Case {
        double halfWidth;  // each report's; the clock adds 0.05 s of slack
        int pollsBeforeSound;
    };
    // u = 0.2 s needs 8 samples; u = 0.15 s one; u = 0.35 s never.
    for (const auto& [halfWidth, pollsBeforeSound] : {Case{0.15, 7}, Case{0.1, 0}, Case{0.3, -1}}) {
        ListeningSessionHarness harness;
        harness.source->halfWidth = halfWidth;
        harness.start();
        harness.drain();
        int polls = 0;
        for (; polls < 12 && !harness.session->hasStream(); ++polls)
            harness.advance(250ms);
        harness.advance(250ms);
        if (pollsBeforeSound < 0) {
            EXPECT_FALSE(harness.session->hasStream()) << halfWidth;
        } else {
            EXPECT_EQ(polls, pollsBeforeSound) << halfWidth;
        }
        EXPECT_EQ(harness.session->status(), pollsBeforeSound < 0 ? Status::syncing : Status::listening);
    }
}

TEST(ListeningSessionTests, LooksAtTheWholeStateEveryFourthPollAndAfterADisagreement) {
    ListeningSessionHarness harness;
    harness.start();
    harness.advance(1s);  // polls 0 to 4
    EXPECT_EQ(harness.source->fullLooks, (std::vector<bool>{true, false, false, false, true}));
    harness.source->play(500);
    harness.advance(500ms);  // poll 5 disagrees and looks again in full; poll 6
    EXPECT_EQ(harness.source->fullLooks, (std::vector<bool>{true, false, false, false, true, false, true, false}));
    harness.advance(500ms);  // polls 7 and 8: the count went on unchanged
    EXPECT_EQ(harness.source->fullLooks.back(), true);
    EXPECT_EQ(harness.source->fullLooks.size(), 10u);
}

TEST(ListeningSessionTests, SoundThatComesTooLateRaisesTheLead) {
    ListeningSessionHarness harness;
    harness.server.holdSound(true);
    harness.start();
    harness.advance(1s, false);  // polls 0 to 4; the last is the sound's instant
    EXPECT_DOUBLE_EQ(harness.session->lead(), 1.0);
    harness.server.holdSound(false);
    harness.advance(250ms);
    EXPECT_EQ(harness.countLines("Sound came too late; it now gets 1.75 s"), 1);
    EXPECT_DOUBLE_EQ(harness.session->lead(), 1.75);
    // The next stream comes in time after waiting 0.25 s: the lead shrinks back to its floor.
    harness.advance(500ms);
    EXPECT_DOUBLE_EQ(harness.session->lead(), 1.0);
    EXPECT_EQ(harness.session->status(), Status::listening);
}

TEST(ListeningSessionTests, RefusedSoundIsAskedForAgainAfterFiveSeconds) {
    for (const unsigned status : {404u, 500u}) {
        ListeningSessionHarness harness;
        harness.server.setBehaviour(Behaviour{.status = status});
        harness.start();
        harness.advance(250ms, false);
        ASSERT_TRUE(vistagon::test::eventually([&] {
            harness.advance(0ms, false);
            return harness.countLines("The sound's download ended: HTTP") == 1;
        }));
        harness.advance(250ms, false);
        EXPECT_EQ(harness.countLines("No sound came, its download ended; it is asked for again shortly"), 1);
        harness.advance(4500ms, false);
        EXPECT_FALSE(harness.session->hasStream()) << status;
        harness.advance(500ms, false);
        EXPECT_TRUE(harness.session->hasStream()) << status;
        EXPECT_EQ(harness.requestCount(2), 2u) << status;
        EXPECT_EQ(harness.session->status(), Status::syncing);
    }
}

TEST(ListeningSessionTests, BadReportsAndAFailingSourceAreSkipped) {
    const double nan = std::numeric_limits<double>::quiet_NaN();
    struct Case {
        const char* name;
        std::optional<TelevisionClock::Sample> sample;
        bool throwing;
    };
    const Clock::Instant someInstant{1000s};
    const std::vector<Case> cases{
        {"NaN", TelevisionClock::Sample{someInstant, someInstant, nan, nan}, false},
        {"negative", TelevisionClock::Sample::around(someInstant, someInstant, -30, 0.5), false},
        {"far future", TelevisionClock::Sample::around(someInstant, someInstant, 1e300, 0.5), false},
        {"throws", std::nullopt, true},
    };
    for (const auto& test : cases) {
        ListeningSessionHarness harness;
        harness.source->reportedSample = test.sample;
        harness.source->throwing = test.throwing;
        harness.start();
        harness.advance(2s, false);
        EXPECT_FALSE(harness.session->hasStream()) << test.name;
        EXPECT_EQ(harness.session->status(), Status::syncing) << test.name;
        EXPECT_EQ(harness.countLines("The TV reported a position that cannot be"), test.sample ? 1 : 0) << test.name;
        // The TV comes to its senses: the session carries on.
        harness.source->reportedSample.reset();
        harness.source->throwing = false;
        harness.advance(500ms);
        EXPECT_EQ(harness.session->status(), Status::listening) << test.name;
    }
}

TEST(ListeningSessionTests, AStopDuringTheSourcesStartLeavesNothingRunning) {
    ListeningSessionHarness harness;
    AsyncChannel<bool> gate;
    harness.source->startGate = &gate;
    bool started = false;
    boost::asio::co_spawn(harness.io, harness.session->start(), [&](std::exception_ptr) { started = true; });
    harness.drain();
    EXPECT_EQ(harness.source->starts, 1);
    // A second start while the first waits does nothing.
    harness.start();
    EXPECT_EQ(harness.source->starts, 1);
    harness.stop();
    EXPECT_EQ(harness.session->status(), Status::ended);
    EXPECT_EQ(harness.source->stops, 0);
    gate.send(true);
    harness.drain();
    EXPECT_TRUE(started);
    // The source's start is undone once it answers, and no loop polls.
    EXPECT_EQ(harness.source->stops, 1);
    harness.advance(1s);
    EXPECT_TRUE(harness.source->fullLooks.empty());
}

}  // namespace
}  // namespace vistagon::remote
