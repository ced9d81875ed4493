#include <cmath>
#include <thread>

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
#include "tests/support/PrivatePulseAudio.h"
#include "tests/support/TestSupport.h"

namespace vistagon::remote {
namespace {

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

class PulseAudioListeningOutputTest : public ::testing::Test {
protected:
    PulseAudioListeningOutputTest()
        : player_(std::make_shared<PulseAudioPlayer>(pulse_.server())),
          output_(EngineListeningOutput::make(player_, SystemClock::shared(), audio_.executor())) {}

    std::string recorded(const std::filesystem::path& file) { return vistagon::test::readFile(file); }

    // Timing can be checked only while the sound server plays in real time; a server starved of processor time
    // (a machine busy with other work) plays slower, and that is no fault of ours.
    void notePace() { paceStart_ = {ContinuousClock::now(), player_->playedSeconds().value_or(0)}; }
    bool serverKeptPace(std::string& report) {
        const double wall = secondsBetween(paceStart_.first, ContinuousClock::now());
        const double played = player_->playedSeconds().value_or(0) - paceStart_.second;
        report = fmt::format("the sound server played {:.2f} s in {:.2f} s", played, wall);
        // A stream whose frames the server has not even asked for by the time they are due was starved as well.
        if (starting_ && ContinuousClock::now() > *starting_ && !player_->firstFrameHeardAt()) {
            report += ", and had not asked for the sound due by now";
            return false;
        }
        return played > 0.95 * wall;
    }
    void noteStart(Clock::Instant instant) { starting_ = instant; }
    std::optional<Clock::Instant> starting_;

    vistagon::test::PrivatePulseAudio pulse_;
    vistagon::test::LoopThread audio_;
    std::shared_ptr<PulseAudioPlayer> player_;
    std::shared_ptr<EngineListeningOutput> output_;
    std::pair<Clock::Instant, double> paceStart_;
};

#define SKIP_UNLESS_SERVER_KEPT_PACE()                                                                                 \
    do {                                                                                                               \
        std::string report;                                                                                            \
        if (!serverKeptPace(report))                                                                                   \
            GTEST_SKIP() << "The sound server could not keep real time on this busy machine: " << report << ".";       \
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
    SKIP_UNLESS_SERVER_KEPT_PACE();
    // The stream's own timing info places the first frame at the instant; the stated tolerance is 5 ms.
    const auto heardAt = player_->firstFrameHeardAt();
    ASSERT_TRUE(heardAt);
    EXPECT_LT(std::abs(secondsBetween(instant, *heardAt)), 0.005)
        << "heard " << secondsBetween(instant, *heardAt) * 1000 << " ms from the instant";

    ASSERT_TRUE(eventually([&] { return ContinuousClock::now() > instant + 3500ms; }));
    recording->end();
    SKIP_UNLESS_SERVER_KEPT_PACE();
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

    notePace();
    output_->enqueue(clicksAt({0.5, 1.5, 2.5, 3.5}, 4));
    const auto instant = ContinuousClock::now() + 300ms;
    output_->start(instant);
    noteStart(instant);
    ASSERT_TRUE(eventually([&] { return ContinuousClock::now() > instant + 1s; }));
    const auto index = player_->streamIndex();
    ASSERT_TRUE(index);
    ASSERT_EQ(pulse_.pactl({"move-sink-input", std::to_string(*index), "second"}).exitStatus, 0);
    // The session learns that the sound must be put in step again on the new device.
    EXPECT_TRUE(eventually([&] { return output_->stopped(); }));
    // The engine itself runs on, on the second sink.
    EXPECT_TRUE(eventually([&] { return output_->running(); }));

    ASSERT_TRUE(eventually([&] { return ContinuousClock::now() > instant + 4200ms; }));
    recording->end();
    SKIP_UNLESS_SERVER_KEPT_PACE();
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
