#include "VistagonServer/Playback/PlaybackMonitor.h"

#include <gtest/gtest.h>

#include "tests/VistagonServer/Playback/PlaybackFixture.h"

namespace vistagon {
namespace {

using namespace std::chrono_literals;
using State = TelevisionPlaybackState;
using test::FakeRenderer;

TelevisionPlayback sampleAt(State state, std::optional<std::int64_t> position, std::optional<std::int64_t> duration) {
    return TelevisionPlayback{state, "http://media/video/1", position, duration, std::nullopt};
}

// The end of a video for the 5-second interval lies at d - max(10, end margin).
TEST(PlaybackMonitorEnd, LastOrCurrentSampleWithinTheToleranceOfTheEnd) {
    struct Case {
        std::int64_t duration;
        std::int64_t last;
        bool finished;
    };
    const Case cases[] = {{100, 90, true},    {100, 89, false},   {300, 290, true},
                          {300, 289, false},  {400, 390, true},   {1000, 980, true},
                          {1000, 979, false}, {7200, 7170, true}, {7200, 7169, false}};
    const auto stopped = sampleAt(State::stopped, std::nullopt, std::nullopt);
    for (const auto& c : cases)
        EXPECT_EQ(PlaybackMonitor::isFinished(sampleAt(State::playing, c.last, c.duration), stopped, 5.0), c.finished)
            << c.duration << " " << c.last;
    EXPECT_TRUE(PlaybackMonitor::isFinished(std::nullopt, sampleAt(State::idle, 95, 100), 5.0));
    EXPECT_FALSE(PlaybackMonitor::isFinished(std::nullopt, sampleAt(State::stopped, 95, 0), 5.0));
    EXPECT_FALSE(PlaybackMonitor::isFinished(sampleAt(State::playing, 95, 100), sampleAt(State::paused, 95, 100), 5.0));
}

class PlaybackMonitorSessions : public testing::Test, public test::PlaybackFixture {
protected:
    PlaybackMonitorSessions() {
        renderer.change([this](auto& state) {
            state.transport = "PLAYING";
            state.uri = media;
            state.position = 600;
            state.duration = 1200;
        });
    }

    void start(std::int64_t minimum = 0) {
        run(monitor->monitor(renderer.television(), VideoURL::file(video("A.mkv")), media, minimum));
        test::settle(io);
    }
    /// Lets one interval pass and the sample that follows run.
    void nextSample() {
        clock.advance(5s);
        test::settle(io);
    }
    bool monitoring() { return run(monitor->isMonitoring(renderer.television().controlURL)); }
    std::optional<std::int64_t> saved() {
        const auto record = history->load(VideoURL::file(video("A.mkv")));
        return record ? std::optional(record->seconds) : std::nullopt;
    }
    std::size_t polls() const { return renderer.actions(true).size(); }

    const std::string media = "http://127.0.0.1:8200/video/1";
};

TEST_F(PlaybackMonitorSessions, SavesEveryIntervalAndFollowsTheSleepGuard) {
    start();
    EXPECT_EQ(saved(), 600);
    EXPECT_TRUE(held);
    const auto before = polls();
    renderer.change([](auto& state) { state.position = 605; });
    clock.advance(4s);
    test::settle(io);
    EXPECT_EQ(polls(), before);  // nothing before the interval
    clock.advance(1s);
    test::settle(io);
    EXPECT_EQ(polls(), before + 2);  // transport state and position
    EXPECT_EQ(saved(), 605);
}

TEST_F(PlaybackMonitorSessions, EndOfTheVideoReportsOneFinishedVideoAndMarksItWatched) {
    renderer.change([](auto& state) { state.position = 1150; });
    start();
    renderer.change([](auto& state) { state.position = 1190; });  // at or after 1200 - max(10, 24)
    nextSample();
    renderer.change([](auto& state) {
        state.transport = "STOPPED";
        state.uri.reset();
    });
    nextSample();
    EXPECT_FALSE(monitoring());
    auto& finished = monitor->finishedVideos();
    ASSERT_EQ(finished.size(), 1u);
    EXPECT_EQ(*run(finished.receive()),
              (FinishedVideo{renderer.television().controlURL, VideoURL::file(video("A.mkv"))}));
    const auto record = history->load(VideoURL::file(video("A.mkv")));
    ASSERT_TRUE(record);
    EXPECT_TRUE(record->watched.value_or(false));
    EXPECT_FALSE(held);
    nextSample();
    EXPECT_EQ(finished.size(), 0u);
}

TEST_F(PlaybackMonitorSessions, StoppedInTheMiddleIsForgivenOnceAfterTheVideoWasSeen) {
    start();
    renderer.change([](auto& state) { state.transport = "STOPPED"; });
    nextSample();
    EXPECT_TRUE(monitoring());
    nextSample();
    EXPECT_FALSE(monitoring());
    EXPECT_EQ(monitor->finishedVideos().size(), 0u);
    EXPECT_FALSE(history->load(VideoURL::file(video("A.mkv")))->watched.has_value());
}

TEST_F(PlaybackMonitorSessions, ATelevisionThatNeverShowedTheVideoGetsFiveIdleSamples) {
    renderer.change([](auto& state) {
        state.transport = "NO_MEDIA_PRESENT";
        state.uri.reset();
    });
    start();  // the first idle sample
    for (int sample = 2; sample <= 5; ++sample) {
        nextSample();
        EXPECT_TRUE(monitoring()) << sample;
    }
    nextSample();
    EXPECT_FALSE(monitoring());
}

TEST_F(PlaybackMonitorSessions, AnotherVideoEndsTheSessionWithoutSavingIt) {
    start();
    renderer.change([](auto& state) {
        state.uri = "http://elsewhere.invalid/other.mp4";
        state.position = 42;
    });
    nextSample();
    EXPECT_FALSE(monitoring());
    EXPECT_EQ(saved(), 600);
}

TEST_F(PlaybackMonitorSessions, FailedRequestsKeepTheSessionAndReleaseTheSleepGuardAtTheSixth) {
    start();
    ASSERT_TRUE(held);
    renderer.change([](auto& state) { state.unreachable = true; });
    for (int failure = 1; failure <= 5; ++failure) {
        nextSample();
        EXPECT_TRUE(held) << failure;
    }
    nextSample();
    EXPECT_FALSE(held);
    EXPECT_TRUE(monitoring());
    renderer.change([](auto& state) { state.unreachable = false; });
    nextSample();
    EXPECT_TRUE(held);
}

TEST_F(PlaybackMonitorSessions, MinimumPositionProtectsTheSavedProgressUntilItIsCleared) {
    history->record(sampleAt(State::playing, 900, 1200), VideoURL::file(video("A.mkv")), 0);
    start(900);  // the TV started at 600, not at the saved 900
    EXPECT_EQ(saved(), 900);
    run(monitor->clearMinimumPosition(renderer.television()));
    run(monitor->savePosition(renderer.television()));
    EXPECT_EQ(saved(), 600);
}

TEST_F(PlaybackMonitorSessions, ReplacedSessionsLateSampleChangesNothing) {
    start();
    run(monitor->monitor(renderer.television(), VideoURL::file(video("B.mkv")), media, 0));
    test::settle(io);
    renderer.change([](auto& state) { state.position = 700; });
    nextSample();
    EXPECT_EQ(saved(), 600);
    EXPECT_EQ(history->load(VideoURL::file(video("B.mkv")))->seconds, 700);
}

TEST_F(PlaybackMonitorSessions, StopMonitoringTakesOneLastSampleAndOnlyWithASession) {
    run(monitor->stopMonitoring(renderer.television()));
    EXPECT_EQ(renderer.requestCount(), 0u);
    start();
    renderer.change([](auto& state) { state.position = 650; });
    run(monitor->stopMonitoring(renderer.television()));
    EXPECT_EQ(saved(), 650);
    EXPECT_FALSE(monitoring());
}

TEST_F(PlaybackMonitorSessions, UnreadFinishedVideosKeepTheNewestEight) {
    std::vector<std::unique_ptr<FakeRenderer>> televisions;
    for (int index = 0; index < 10; ++index) {
        auto tv = std::make_unique<FakeRenderer>();
        tv->change([](auto& state) {
            state.transport = "STOPPED";
            state.position = 1200;
            state.duration = 1200;
        });
        run(monitor->monitor(tv->television("127.0.0." + std::to_string(10 + index)), VideoURL::file(video("A.mkv")),
                             media, 0));
        test::settle(io);
        televisions.push_back(std::move(tv));
    }
    auto& finished = monitor->finishedVideos();
    ASSERT_EQ(finished.size(), 8u);
    EXPECT_EQ(run(finished.receive())->televisionID, televisions[2]->television("127.0.0.12").controlURL);
}

TEST_F(PlaybackMonitorSessions, StopAllSavesLastPositionsAndEndsTheStream) {
    start();
    renderer.change([](auto& state) { state.position = 777; });
    run(monitor->stopAll());
    EXPECT_EQ(saved(), 777);
    EXPECT_FALSE(monitoring());
    EXPECT_EQ(run(monitor->finishedVideos().receive()), std::nullopt);
}

}  // namespace
}  // namespace vistagon
