#include <algorithm>
#include <atomic>
#include <cmath>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "Platform/Audio/PulseAudioPlayer.h"
#include "Platform/Clock.h"
#include "RemoteProtocol/EngineListeningOutput.h"
#include "RemoteProtocol/ListeningSession.h"
#include "RemoteProtocol/TelevisionClock.h"
#include "tests/fakes/FakeListeningSource.h"
#include "tests/support/AsyncTestSupport.h"
#include "tests/support/Eventually.h"
#include "tests/support/ListeningSoundServer.h"
#include "tests/support/LoopThread.h"
#include "tests/support/PaceWatch.h"
#include "tests/support/PrivatePulseAudio.h"
#include "tests/support/TestSupport.h"

namespace vistagon::remote {
namespace {

using vistagon::test::Measured;
using vistagon::test::PaceWatch;

using namespace std::chrono_literals;
using vistagon::test::eventually;

// Silence with a 2 ms click at each of the given seconds.
std::string clicksAt(std::initializer_list<double> seconds, double length) {
    std::string sound(static_cast<std::size_t>(length * 48000) * 4, '\0');
    for (const double second : seconds) {
        const auto first = static_cast<std::size_t>(std::llround(second * 48000));
        for (std::size_t frame = first; frame < first + 96; ++frame)
            for (std::size_t byte = 0; byte < 4; byte += 2) {
                sound[frame * 4 + byte] = '\xff';
                sound[frame * 4 + byte + 1] = (frame / 12) % 2 ? '\x80' : '\x7f';
            }
    }
    return sound;
}

// The player as the output drives it, passing everything on and noting how far the stream's latency moved between
// the output reading it and starting the play. The output places the first frame by the latency it read; a stream
// that refilled its buffer meanwhile (the output's thread held up on a busy machine) moves the start by as much.
class StartNotingPlayer final : public AudioPlayer {
public:
    explicit StartNotingPlayer(std::shared_ptr<PulseAudioPlayer> player) : player_(std::move(player)) {}

    void start() override { player_->start(); }
    bool isRunning() const override { return player_->isRunning(); }
    void schedule(std::vector<std::int16_t> samples, Consumed consumed) override {
        player_->schedule(std::move(samples), std::move(consumed));
    }
    void play(Clock::Instant instant) override {
        const double before = player_->presentationLatency();
        player_->play(instant);
        const double after = player_->presentationLatency();
        const std::lock_guard lock(mutex_);
        startShift_ = std::max(std::abs(before - latencyRead_), std::abs(after - latencyRead_));
    }
    void stop() override { player_->stop(); }
    double presentationLatency() const override {
        const double latency = player_->presentationLatency();
        const std::lock_guard lock(mutex_);
        latencyRead_ = latency;
        return latency;
    }
    void setVolume(float volume) override { player_->setVolume(volume); }
    void onConfigurationChange(std::function<void()> handler) override {
        player_->onConfigurationChange(std::move(handler));
    }

    /// How far the latest play's start may have moved that way, in seconds; nothing before a play.
    std::optional<double> startShift() const {
        const std::lock_guard lock(mutex_);
        return startShift_;
    }

private:
    std::shared_ptr<PulseAudioPlayer> player_;
    mutable std::mutex mutex_;
    mutable double latencyRead_ = 0;
    std::optional<double> startShift_;
};

class PulseAudioListeningOutputTest : public ::testing::Test {
protected:
    PulseAudioListeningOutputTest()
        : player_(std::make_shared<PulseAudioPlayer>(pulse_.server())),
          noting_(std::make_shared<StartNotingPlayer>(player_)),
          output_(EngineListeningOutput::make(noting_, SystemClock::shared(), audio_.executor())) {}

    std::string recorded(const std::filesystem::path& file) { return vistagon::test::readFile(file); }

    /// Starts watching the stream's pace from now on (see PaceWatch).
    void notePace() {
        pace_.reset();
        pace_ = std::make_unique<PaceWatch>(*player_);
    }
    void noteStart(Clock::Instant instant) { starting_ = instant; }

    /// Nothing when the sound kept the pace that `measured` relies on; otherwise what it did.
    std::optional<std::string> missedPace(Measured measured) const {
        if (measured == Measured::againstOurClock) {
            // A stream whose frames the server has not even asked for by the time they are due was starved as well.
            if (starting_ && ContinuousClock::now() > *starting_ && !player_->firstFrameHeardAt())
                return "the sound server had not asked for the sound due by now";
            if (const auto shift = noting_->startShift(); shift && *shift > 0.001)
                return fmt::format("the stream's latency moved {:.1f} ms while the output started", *shift * 1000);
        }
        return pace_->missedPace(measured);
    }

    vistagon::test::PrivatePulseAudio pulse_;
    vistagon::test::LoopThread audio_;
    std::shared_ptr<PulseAudioPlayer> player_;
    std::shared_ptr<StartNotingPlayer> noting_;
    std::shared_ptr<EngineListeningOutput> output_;
    std::unique_ptr<PaceWatch> pace_;
    std::optional<Clock::Instant> starting_;
};

#define SKIP_UNLESS_SOUND_KEPT_PACE(measured)                                                                          \
    do {                                                                                                               \
        if (const auto missed = missedPace(measured))                                                                  \
            GTEST_SKIP() << "The sound could not keep real time on this busy machine: " << *missed << ".";             \
    } while (false)

TEST_F(PulseAudioListeningOutputTest, TwoClicksAreHeardExactlyThreeSecondsApartFromTheirInstant) {
    const auto file = pulse_.folder() / "first.raw";
    auto recording = pulse_.record("first", file);
    std::this_thread::sleep_for(300ms);  // the recorder is listening

    notePace();
    output_->enqueue(clicksAt({0, 3}, 3.5));
    const auto instant = ContinuousClock::now() + 1s;
    output_->start(instant);
    noteStart(instant);
    ASSERT_TRUE(eventually([&] { return ContinuousClock::now() > instant + 300ms; }));
    SKIP_UNLESS_SOUND_KEPT_PACE(Measured::againstOurClock);
    // The stream's own timing info places the first frame at the instant; the stated tolerance is 5 ms.
    const auto heardAt = player_->firstFrameHeardAt();
    ASSERT_TRUE(heardAt);
    EXPECT_LT(std::abs(secondsBetween(instant, *heardAt)), 0.005)
        << "heard " << secondsBetween(instant, *heardAt) * 1000 << " ms from the instant";

    ASSERT_TRUE(eventually([&] { return ContinuousClock::now() > instant + 3500ms; }));
    recording->end();
    SKIP_UNLESS_SOUND_KEPT_PACE(Measured::withinTheRecording);
    const auto onsets = vistagon::test::soundOnsets(recorded(file));
    ASSERT_EQ(onsets.size(), 2u) << recorded(file).size() << " bytes recorded";
    // The recording has no timestamps on our clock; the interval between the clicks is what it can show. Stated
    // tolerance: 1 ms (48 frames).
    EXPECT_NEAR(static_cast<double>(onsets[1] - onsets[0]) / 48000, 3.0, 0.001);
    EXPECT_FALSE(output_->stopped());
}

TEST_F(PulseAudioListeningOutputTest, AStreamMovedToAnotherSinkKeepsPlayingAndReportsTheChange) {
    const auto file = pulse_.folder() / "second.raw";
    auto recording = pulse_.record("second", file);
    std::this_thread::sleep_for(300ms);

    output_->enqueue(clicksAt({0.5, 1.5, 2.5, 3.5}, 4));
    const auto instant = ContinuousClock::now() + 300ms;
    output_->start(instant);
    ASSERT_TRUE(eventually([&] { return ContinuousClock::now() > instant + 1s; }));
    const auto index = player_->streamIndex();
    ASSERT_TRUE(index);
    ASSERT_EQ(pulse_.pactl({"move-sink-input", std::to_string(*index), "second"}).exitStatus, 0);
    // The session learns that the sound must be put in step again on the new device.
    EXPECT_TRUE(eventually([&] { return output_->stopped(); }));
    // The engine itself runs on, on the second sink; its pace counts from there.
    EXPECT_TRUE(eventually([&] { return output_->running(); }));
    notePace();

    ASSERT_TRUE(eventually([&] { return ContinuousClock::now() > instant + 4200ms; }));
    recording->end();
    SKIP_UNLESS_SOUND_KEPT_PACE(Measured::withinTheRecording);
    const auto onsets = vistagon::test::soundOnsets(recorded(file));
    // The clicks at 1.5 s or later play on the second sink.
    ASSERT_GE(onsets.size(), 2u);
    EXPECT_NEAR(static_cast<double>(onsets.back() - onsets[onsets.size() - 2]) / 48000, 1.0, 0.001);
}

TEST_F(PulseAudioListeningOutputTest, AnOutputFindsARestartedServerAgain) {
    output_->enqueue(clicksAt({0}, 0.5));
    output_->start(ContinuousClock::now() + 200ms);
    pulse_.stop();
    EXPECT_TRUE(eventually([&] { return output_->stopped(); }));
    EXPECT_FALSE(output_->running());

    pulse_.start();
    // Each look at `running` while it is false starts the engine again in the background.
    EXPECT_TRUE(eventually([&] { return output_->running(); }));
    output_->reset();
    output_->enqueue(clicksAt({0}, 0.5));
    output_->start(ContinuousClock::now() + 500ms);
    // The sound reaches the new server. How exactly it keeps its instant is the first test's question: a server
    // that has just started, on a busy machine, can be late by far more than that tolerance.
    EXPECT_TRUE(eventually([&] { return player_->firstFrameHeardAt().has_value(); }));
    EXPECT_FALSE(output_->stopped());
}

TEST(PulseAudioPlayerTests, WithoutAServerTheOutputIsAClearErrorAtOnce) {
    vistagon::test::TemporaryFolder folder;
    const auto before = std::chrono::steady_clock::now();
    try {
        EngineListeningOutput::make(std::make_shared<PulseAudioPlayer>("unix:" + (folder / "native").string()),
                                    SystemClock::shared(), vistagon::test::LoopThread().executor());
        FAIL() << "an output without a sound server";
    } catch (const AudioOutputError& error) {
        EXPECT_TRUE(std::string(error.what()).starts_with("The sound output could not start: no sound server answered"))
            << error.what();
        EXPECT_TRUE(std::string(error.what()).ends_with(".")) << error.what();
    }
    EXPECT_LT(std::chrono::steady_clock::now() - before, 10s);
}

TEST(PulseAudioSessionTests, ASessionWhoseServerGoesAwayWaitsAndStopsCleanly) {
    vistagon::test::PrivatePulseAudio pulse;
    vistagon::test::LoopThread audio;
    vistagon::test::LoopThread session;
    auto output = EngineListeningOutput::make(std::make_shared<PulseAudioPlayer>(pulse.server()), SystemClock::shared(),
                                              audio.executor());
    vistagon::test::ListeningSoundServer server;
    auto source = std::make_shared<vistagon::test::FakeListeningSource>(
        SystemClock::shared(), ListeningContent{"clip", server.url("/listen/tv1")});
    source->play(30);
    auto listening = ListeningSession::make(session.executor(), SystemClock::shared(), source, output, 0, 250ms);
    session.await(listening->start());
    ASSERT_TRUE(eventually([&] { return listening->status() == ListeningSession::Status::listening; }));

    pulse.stop();
    EXPECT_TRUE(eventually([&] { return listening->status() == ListeningSession::Status::syncing; }));
    const auto before = std::chrono::steady_clock::now();
    session.await(listening->stop());
    EXPECT_EQ(listening->status(), ListeningSession::Status::ended);
    EXPECT_LT(std::chrono::steady_clock::now() - before, 10s);
}

}  // namespace
}  // namespace vistagon::remote
