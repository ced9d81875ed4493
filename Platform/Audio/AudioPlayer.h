#pragma once

#include <cstdint>
#include <functional>
#include <vector>

#include "Platform/Clock.h"
#include "Platform/UserError.h"

namespace vistagon {

/// The sound output could not start (no sound server, no device).
class AudioOutputError : public UserError {
public:
    using UserError::UserError;
};

/// The system's audio engine with one player, in one format: 48 000 Hz, stereo, 16-bit signed interleaved samples.
/// Blocks are played one after the other from an instant of the continuous clock. Calls come from one thread (or
/// strand) at a time; the callbacks come from the engine's own thread and must only hand work on.
class AudioPlayer {
public:
    static constexpr int sampleRate = 48000;
    static constexpr int channels = 2;

    /// Called once the engine has taken a block's data.
    using Consumed = std::function<void()>;

    virtual ~AudioPlayer() = default;

    /// Starts the engine, or starts it again after it stopped. Throws `AudioOutputError` when it cannot; waits a
    /// few seconds at most.
    virtual void start() = 0;
    virtual bool isRunning() const = 0;

    /// Appends a block of interleaved samples; `consumed` runs once the engine has taken its data, or when `stop`
    /// releases it unplayed.
    virtual void schedule(std::vector<std::int16_t> samples, Consumed consumed) = 0;
    /// Plays the scheduled blocks, and those scheduled later, so that the first frame leaves the player at `instant`
    /// (at once when it has passed); it is heard `presentationLatency()` after that.
    virtual void play(Clock::Instant instant) = 0;
    /// Stops playing and releases every scheduled block.
    virtual void stop() = 0;
    /// Seconds from a frame leaving the player to its being heard.
    virtual double presentationLatency() const = 0;
    virtual void setVolume(float volume) = 0;

    /// Called when the output changed under the engine (another device, a restarted sound server): what was playing
    /// is gone. Set before `start`.
    virtual void onConfigurationChange(std::function<void()> handler) = 0;
};

}  // namespace vistagon
