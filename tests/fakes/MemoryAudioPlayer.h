#pragma once

#include <deque>
#include <mutex>
#include <optional>
#include <utility>
#include <vector>

#include "Platform/Audio/AudioPlayer.h"

namespace vistagon::test {

/// An audio player in memory for tests: time is the given clock's (a `ManualClock`), and sound is "played" when the
/// test calls `render`, which keeps every played block so the test can ask what was heard at any instant.
class MemoryAudioPlayer final : public AudioPlayer {
public:
    explicit MemoryAudioPlayer(const Clock& clock, double presentationLatency = 0.02);

    void start() override;
    bool isRunning() const override;
    void schedule(std::vector<std::int16_t> samples, Consumed consumed) override;
    void play(Clock::Instant instant) override;
    void stop() override;
    double presentationLatency() const override;
    void setVolume(float volume) override;
    void onConfigurationChange(std::function<void()> handler) override;

    /// Plays up to `until`: blocks whose frames are due are taken (their `consumed` runs on this thread); a player
    /// that has nothing left plays silence, and later blocks follow from where it then is.
    void render(Clock::Instant until);
    /// The frame (left, right) heard at `instant`; nothing for silence.
    std::optional<std::pair<std::int16_t, std::int16_t>> heard(Clock::Instant instant) const;

    /// The engine loses its device: it stops running and reports a configuration change.
    void loseDevice();
    /// Whether `start` succeeds from now on.
    void setStartable(bool startable);
    std::size_t scheduledBlocks() const;
    /// Frames in each scheduled block, in order.
    std::vector<std::size_t> scheduledBlockFrames() const;
    /// The instant the latest `play` was asked for.
    std::optional<Clock::Instant> playRequestedAt() const;
    float volume() const;

private:
    struct Block {
        std::vector<std::int16_t> samples;
        Consumed consumed;
    };
    struct Played {
        Clock::Instant leftPlayer;  // when its first frame left the player
        std::vector<std::int16_t> samples;
    };

    const Clock& clock_;
    const double latency_;
    mutable std::mutex lock_;
    bool running_ = false;
    bool startable_ = true;
    bool playing_ = false;
    float volume_ = 1.0f;
    std::deque<Block> blocks_;
    std::size_t frontTaken_ = 0;  // frames of the front block already played
    Clock::Instant playStart_;
    std::int64_t playedFrames_ = 0;  // frames of time since `playStart_`, sound or silence
    std::optional<Clock::Instant> playRequestedAt_;
    std::vector<Played> played_;
    std::function<void()> changed_;
};

}  // namespace vistagon::test
