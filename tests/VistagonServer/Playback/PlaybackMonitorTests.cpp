#include "VistagonServer/Playback/PlaybackMonitor.h"

#include <boost/asio/bind_cancellation_slot.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/use_future.hpp>
#include <gtest/gtest.h>

#include <sys/file.h>

#include <atomic>
#include <future>
#include <vector>

#include "Platform/FileDescriptor.h"
#include "Platform/FileLock.h"
#include "tests/VistagonServer/Playback/PlaybackFixture.h"
#include "tests/support/Eventually.h"
#include "tests/support/LoopThread.h"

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

/// A TV's transport whose chosen answer comes late: the request reaches the TV at once (the answer shows the TV as
/// it was then), and the answer arrives after a wait on the manual clock that cancelling the asker does not cut short,
/// like an answer already on the wire.
class LateAnswers final : public SOAPTransport {
public:
    LateAnswers(std::shared_ptr<SOAPTransport> inner, test::ManualClock& clock)
        : inner_(std::move(inner)), clock_(clock) {}

    /// The next request for `action` is answered after `delay`.
    void holdNext(std::string action, Clock::Duration delay) {
        action_ = std::move(action);
        delay_ = delay;
    }
    /// Answers waiting now.
    std::size_t held() const { return held_; }

    asio::awaitable<SOAPResponse> send(SOAPRequest request) override {
        const bool hold = action_ && FakeRenderer::actionOf(request) == *action_;
        auto answer = co_await inner_->send(std::move(request));
        if (hold) {
            action_.reset();
            ++held_;
            const auto executor = co_await asio::this_coro::executor;
            auto waiting = asio::co_spawn(executor, clock_.sleep(delay_),
                                          asio::bind_cancellation_slot(asio::cancellation_slot(), asio::use_awaitable));
            co_await std::move(waiting);
            --held_;
        }
        co_return answer;
    }

private:
    std::shared_ptr<SOAPTransport> inner_;
    test::ManualClock& clock_;
    std::optional<std::string> action_;
    Clock::Duration delay_{};
    std::size_t held_ = 0;
};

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

    /// A session for A on `tv`, with its first sample taken.
    void start(const Television& tv, std::int64_t minimum = 0) {
        run(monitor->monitor(tv, VideoURL::file(video("A.mkv")), media, minimum));
        settle();
    }
    void start(std::int64_t minimum = 0) { start(renderer.television(), minimum); }
    /// The renderer behind `late`, whose answers the test can hold back.
    Television lateTelevision() {
        auto tv = renderer.television();
        late = std::make_shared<LateAnswers>(tv.soap, clock);
        tv.soap = late;
        return tv;
    }
    /// Lets one interval pass and the sample that follows run.
    void nextSample() {
        clock.advance(5s);
        settle();
    }
    bool monitoring() { return run(monitor->isMonitoring(renderer.television().controlURL)); }
    std::optional<std::int64_t> saved() {
        const auto record = history->load(VideoURL::file(video("A.mkv")));
        return record ? std::optional(record->seconds) : std::nullopt;
    }
    std::size_t polls() const { return renderer.actions(true).size(); }

    const std::string media = "http://127.0.0.1:8200/video/1";
    std::shared_ptr<LateAnswers> late;
};

TEST_F(PlaybackMonitorSessions, SavesEveryIntervalAndFollowsTheSleepGuard) {
    start();
    EXPECT_EQ(saved(), 600);
    EXPECT_TRUE(held);
    const auto before = polls();
    renderer.change([](auto& state) { state.position = 605; });
    clock.advance(4s);
    settle();
    EXPECT_EQ(polls(), before);  // nothing before the interval
    clock.advance(1s);
    settle();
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

// The state is read before the position: a sample taken as the video ends reads "playing" at position 0.
TEST_F(PlaybackMonitorSessions, ASampleTakenAsTheVideoEndsDoesNotHideTheEnd) {
    const auto endsAfter = [&](std::vector<std::int64_t> playingPositions) {
        renderer.change([](auto& state) {
            state.transport = "PLAYING";
            state.position = 1150;
        });
        start();
        for (const auto position : playingPositions) {
            renderer.change([position](auto& state) { state.position = position; });
            nextSample();
        }
        renderer.change([](auto& state) {
            state.transport = "STOPPED";
            state.position = 0;
        });
        nextSample();
        nextSample();
        EXPECT_FALSE(monitoring());
        return monitor->finishedVideos().size();
    };
    ASSERT_EQ(endsAfter({1190, 0}), 1u);
    run(monitor->finishedVideos().receive());
    // Started over from the beginning and stopped there: not finished.
    EXPECT_EQ(endsAfter({1190, 0, 30}), 0u);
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

// The old session's sample is still waiting for the TV when a new session replaces it; its answer comes after.
TEST_F(PlaybackMonitorSessions, ReplacedSessionsLateSampleChangesNothing) {
    const auto tv = lateTelevision();
    start(tv);
    ASSERT_EQ(saved(), 600);
    late->holdNext("GetPositionInfo", 3s);
    renderer.change([](auto& state) { state.position = 650; });
    nextSample();
    ASSERT_EQ(late->held(), 1u);
    run(monitor->monitor(tv, VideoURL::file(video("B.mkv")), media, 0));
    settle();
    clock.advance(3s);  // the late answer: A at 650
    settle();
    ASSERT_EQ(late->held(), 0u);
    EXPECT_EQ(saved(), 600);
    EXPECT_TRUE(monitoring());
    EXPECT_TRUE(held);
    // The new session samples on.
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
        settle();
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

// A play that confirms its TV after the server stopped (or while its last samples are taken) starts no session.
TEST_F(PlaybackMonitorSessions, NoSessionStartsOnceStopAllBegan) {
    const auto tv = lateTelevision();
    start(tv);
    late->holdNext("GetPositionInfo", 3s);
    bool stopped = false;
    asio::co_spawn(io, monitor->stopAll(), [&](std::exception_ptr) { stopped = true; });
    settle();
    ASSERT_EQ(late->held(), 1u);  // the last sample of A is under way

    // Another TV on the same renderer, showing the same media.
    const auto second = renderer.television("127.0.0.3");
    const auto requests = renderer.requestCount();
    run(monitor->monitor(second, VideoURL::file(video("B.mkv")), media, 0));
    settle();
    clock.advance(3s);
    settle();
    ASSERT_TRUE(stopped);
    EXPECT_FALSE(run(monitor->isMonitoring(second.controlURL)));

    run(monitor->monitor(second, VideoURL::file(video("C & D.mkv")), media, 0));
    clock.advance(30s);
    settle();
    EXPECT_FALSE(run(monitor->isMonitoring(second.controlURL)));
    EXPECT_EQ(renderer.requestCount(), requests);
    EXPECT_FALSE(held);
}

// The loop that samples TVs also serves videos and answers SSDP: while another process holds the records' lock, it
// stays free, and the positions land once the lock is free, in the order they were taken, the one of the stop last.
TEST(PlaybackMonitorStore, AHeldRecordsLockNeverStallsTheLoopAndLosesNoPosition) {
    test::TemporaryFolder folder;
    test::writeFile(folder / "A.mkv", "a video");
    const auto video = VideoURL::file(folder / "A.mkv");
    test::ManualClock clock;
    SleepGuard guard([](bool) {}, clock);
    const auto history = std::make_shared<PlaybackResumeStore>(folder / "history", clock);
    std::filesystem::create_directories(folder / "history");
    FileDescriptor otherProcess(
        ::open(FileLock::lockFileFor(folder / "history" / "records").c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600));
    ASSERT_EQ(::flock(otherProcess.get(), LOCK_EX), 0);

    test::LoopThread loop;
    const auto monitor = std::make_shared<PlaybackMonitor>(loop.executor(), history, 5.0, clock, &guard);
    test::FakeRenderer renderer;
    const std::string media = "http://127.0.0.1:8200/video/1";
    renderer.change([&](auto& state) {
        state.transport = "PLAYING";
        state.uri = media;
        state.position = 600;
        state.duration = 1200;
    });
    // Not awaited: on a loop that waits for the lock, even this would not come back.
    auto started =
        asio::co_spawn(loop.executor(), monitor->monitor(renderer.television(), video, media, 0), asio::use_future);
    ASSERT_TRUE(test::eventually([&] { return renderer.requestCount() >= 2; })) << "the first sample";
    ASSERT_TRUE(test::eventually([&] { return monitor->historyCallsPending() == 1; })) << "the first sample's write";
    std::atomic<bool> served = false;
    asio::post(loop.executor(), [&] { served = true; });
    EXPECT_TRUE(test::eventually([&] { return served.load(); })) << "the loop waited for the lock";

    renderer.change([](auto& state) { state.position = 700; });
    auto saved = asio::co_spawn(loop.executor(), monitor->savePosition(renderer.television()), asio::use_future);
    ASSERT_TRUE(test::eventually([&] { return monitor->historyCallsPending() == 2; }));
    renderer.change([](auto& state) { state.position = 777; });
    auto stopped = asio::co_spawn(loop.executor(), monitor->stopAll(), asio::use_future);
    ASSERT_TRUE(test::eventually([&] { return monitor->historyCallsPending() == 3; }));
    EXPECT_EQ(history->load(video), std::nullopt) << "nothing written while the lock is held";

    otherProcess.reset();
    started.get();
    saved.get();
    stopped.get();
    const auto record = history->load(video);
    ASSERT_TRUE(record);
    EXPECT_EQ(record->seconds, 777);
}

}  // namespace
}  // namespace vistagon
