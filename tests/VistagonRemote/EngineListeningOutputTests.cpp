#include "RemoteProtocol/EngineListeningOutput.h"

#include <boost/asio/io_context.hpp>
#include <gtest/gtest.h>

#include "Platform/Log.h"
#include "RemoteProtocol/TelevisionClock.h"
#include "tests/fakes/ManualClock.h"
#include "tests/fakes/MemoryAudioPlayer.h"
#include "tests/support/ListeningSoundServer.h"

namespace vistagon::remote {
namespace {

using namespace std::chrono_literals;

class EngineListeningOutputTest : public ::testing::Test {
protected:
    EngineListeningOutputTest()
        : player_(std::make_shared<vistagon::test::MemoryAudioPlayer>(clock_)),
          output_(EngineListeningOutput::make(player_, clock_, io_.get_executor())) {}

    // Runs the output's queued audio work.
    void drain() {
        io_.restart();
        io_.poll();
    }
    // Plays on for `duration` in steps of 10 ms, letting the output refill the player after each step as the
    // engine's pull would.
    void play(Clock::Duration duration) {
        for (Clock::Duration played{}; played < duration; played += 10ms) {
            clock_.advance(std::min<Clock::Duration>(10ms, duration - played));
            player_->render(clock_.now());
            drain();
        }
    }

    static std::string seconds(double value) {
        return vistagon::test::rampSound(0, static_cast<std::int64_t>(value * 48000));
    }

    boost::asio::io_context io_;
    vistagon::test::ManualClock clock_;
    std::shared_ptr<vistagon::test::MemoryAudioPlayer> player_;
    std::shared_ptr<EngineListeningOutput> output_;
};

TEST_F(EngineListeningOutputTest, CountsSoundAtOnceAndHandsThePlayerAtMostThreeTenths) {
    output_->enqueue(seconds(0.1));
    EXPECT_DOUBLE_EQ(output_->bufferedSeconds(), 0.1);  // before the audio strand ran
    EXPECT_EQ(player_->scheduledBlocks(), 0u);

    output_->reset();
    drain();
    output_->enqueue(seconds(1));
    drain();
    EXPECT_EQ(player_->scheduledBlockFrames(), std::vector<std::size_t>(6, 2400));
    output_->start(clock_.now());
    drain();
    play(50ms);
    // One block consumed, one more handed on.
    EXPECT_EQ(player_->scheduledBlockFrames(), std::vector<std::size_t>(6, 2400));
    EXPECT_DOUBLE_EQ(output_->bufferedSeconds(), 0.95);
    play(1s);
    EXPECT_DOUBLE_EQ(output_->bufferedSeconds(), 0);
    EXPECT_EQ(player_->scheduledBlocks(), 0u);
}

TEST_F(EngineListeningOutputTest, SamplesReachThePlayerUnchanged) {
    // Little-endian bytes: −32 768 and 32 767, then 1 and −1.
    output_->enqueue(std::string("\x00\x80\xff\x7f\x01\x00\xff\xff", 8));
    output_->start(clock_.now());
    drain();
    play(10ms);
    const auto first = player_->heard(clock_.now() - 10ms + 20ms);
    ASSERT_TRUE(first);
    EXPECT_EQ(*first, std::make_pair(std::int16_t{-32768}, std::int16_t{32767}));
}

TEST_F(EngineListeningOutputTest, ShiftsSkipOrPadOnlyWhatIsStillPending) {
    struct Case {
        const char* name;
        double queued;
        double shift;
        double buffered;
        // Frames the player gets before the first sound frame (silence), or sound frames skipped.
        std::int64_t firstFrame;
    };
    const std::vector<Case> cases{
        // 0.3 s sit in the player; a forward shift can only drop the 0.05 s still pending, but counts all of it.
        {"skip more than pending", 0.35, 0.1, 0.25, 0},
        {"pad", 0.5, -0.02, 0.52, -960},
        {"below half a frame", 0.5, 0.00001, 0.5, 0},
        {"just over half a frame", 0.5, -0.000011, 0.5 + 1.0 / 48000, -1},
        {"skip within pending", 1.0, 0.2, 0.8, 0},
    };
    for (const auto& test : cases) {
        output_->reset();
        drain();
        output_->enqueue(seconds(test.queued));
        drain();
        output_->shift(test.shift);
        EXPECT_NEAR(output_->bufferedSeconds(), test.buffered, 1e-9) << test.name;
        drain();
        std::int64_t frames = 0;
        for (const auto block : player_->scheduledBlockFrames())
            frames += static_cast<std::int64_t>(block);
        EXPECT_EQ(frames, 14400) << test.name;
    }

    // Padding goes in front of the pending sound: it is heard after what the player already holds.
    output_->reset();
    drain();
    output_->enqueue(seconds(1));
    drain();
    output_->shift(-0.02);
    output_->start(clock_.now());
    drain();
    const auto started = clock_.now();
    play(1500ms);
    const auto at = [&](double second) {
        return player_->heard(started + 20ms + std::chrono::microseconds(std::llround(second * 1e6)));
    };
    ASSERT_TRUE(at(0.29));
    EXPECT_NEAR(vistagon::test::rampPosition(at(0.29)->first, at(0.29)->second), 0.29, 1e-4);
    EXPECT_EQ(*at(0.31), std::make_pair(std::int16_t{0}, std::int16_t{0}));
    ASSERT_TRUE(at(0.33));
    EXPECT_NEAR(vistagon::test::rampPosition(at(0.33)->first, at(0.33)->second), 0.31, 1e-4);
}

TEST_F(EngineListeningOutputTest, ResetDropsEverythingAndIgnoresLateCompletions) {
    output_->enqueue(seconds(1));
    output_->start(clock_.now());
    drain();
    play(100ms);
    output_->reset();
    EXPECT_DOUBLE_EQ(output_->bufferedSeconds(), 0);
    // The player's stop releases its blocks; their completions belong to the old stream.
    drain();
    EXPECT_DOUBLE_EQ(output_->bufferedSeconds(), 0);
    EXPECT_EQ(player_->scheduledBlocks(), 0u);
    output_->enqueue(seconds(0.1));
    drain();
    EXPECT_EQ(player_->scheduledBlockFrames(), std::vector<std::size_t>(2, 2400));
    EXPECT_DOUBLE_EQ(output_->bufferedSeconds(), 0.1);
}

TEST_F(EngineListeningOutputTest, StartsSoThatTheFirstFrameIsHeardAtTheInstant) {
    output_->enqueue(seconds(0.5));
    output_->start(clock_.now() + 500ms);
    drain();
    // The player's latency is 0.02 s: it is told to start 0.48 s from now.
    EXPECT_EQ(player_->playRequestedAt(), clock_.now() + 480ms);
    const auto target = clock_.now() + 500ms;
    play(700ms);
    ASSERT_TRUE(player_->heard(target));
    EXPECT_EQ(vistagon::test::rampPosition(player_->heard(target)->first, player_->heard(target)->second), 0);
    EXPECT_FALSE(player_->heard(target - 1ms));

    output_->reset();
    drain();
    output_->enqueue(seconds(0.5));
    output_->start(clock_.now() - 2s);
    drain();
    EXPECT_EQ(player_->playRequestedAt(), clock_.now());
}

TEST_F(EngineListeningOutputTest, ALostDeviceStopsTheOutputUntilReset) {
    logging::LogCapture capture;
    // Not started yet: not stopped, even without a running engine.
    player_->setStartable(false);
    player_->loseDevice();
    EXPECT_FALSE(output_->running());
    output_->reset();
    drain();
    EXPECT_FALSE(output_->stopped());
    EXPECT_FALSE(output_->running());

    // A later call finds the engine started again.
    player_->setStartable(true);
    EXPECT_FALSE(output_->running());
    drain();
    EXPECT_TRUE(output_->running());

    output_->start(clock_.now());
    drain();
    EXPECT_FALSE(output_->stopped());
    player_->loseDevice();
    EXPECT_TRUE(output_->stopped());
    drain();  // the engine runs again, but the stream it played is gone
    EXPECT_TRUE(output_->running());
    EXPECT_TRUE(output_->stopped());
    output_->reset();
    EXPECT_FALSE(output_->stopped());

    bool changed = false;
    bool failed = false;
    for (const auto& record : capture.records("Listening")) {
        changed = changed || record.message == "The audio output changed";
        failed = failed || record.message.starts_with("The audio engine didn’t start: ");
    }
    EXPECT_TRUE(changed);
    EXPECT_TRUE(failed);
}

TEST_F(EngineListeningOutputTest, AStartThatFindsNoEngineInterruptsTheOutput) {
    player_->setStartable(false);
    player_->loseDevice();
    output_->reset();
    drain();
    output_->enqueue(seconds(0.5));
    output_->start(clock_.now() + 1s);
    drain();
    EXPECT_TRUE(output_->stopped());
}

TEST(EngineListeningOutputCreationTests, AnEngineThatCannotStartIsAClearError) {
    vistagon::test::ManualClock clock;
    boost::asio::io_context io;
    auto player = std::make_shared<vistagon::test::MemoryAudioPlayer>(clock);
    player->setStartable(false);
    try {
        EngineListeningOutput::make(player, clock, io.get_executor());
        FAIL() << "made an output without an engine";
    } catch (const AudioOutputError& error) {
        EXPECT_STREQ(error.what(), "The sound output could not start because it has no device.");
    }
}

}  // namespace
}  // namespace vistagon::remote
