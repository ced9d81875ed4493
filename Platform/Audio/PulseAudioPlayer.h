#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "Platform/Audio/AudioPlayer.h"

namespace vistagon {

/// The audio player on PulseAudio (or PipeWire's PulseAudio server): one playback stream, 48 kHz stereo 16-bit, fed
/// from libpulse's threaded main loop. The stream runs all the time (silence when nothing plays), so its timing info
/// tells exactly when the next frame written will be heard: a play at an instant becomes that many frames of silence
/// before the first block, not a sleep. A moved stream or a lost server reports a configuration change.
class PulseAudioPlayer final : public AudioPlayer {
public:
    /// `server`: a PulseAudio server address ("unix:/run/user/1000/pulse/native"); empty for the user's default.
    explicit PulseAudioPlayer(std::string server = {});
    ~PulseAudioPlayer() override;
    PulseAudioPlayer(const PulseAudioPlayer&) = delete;
    PulseAudioPlayer& operator=(const PulseAudioPlayer&) = delete;

    void start() override;
    bool isRunning() const override;
    void schedule(std::vector<std::int16_t> samples, Consumed consumed) override;
    void play(Clock::Instant instant) override;
    void stop() override;
    double presentationLatency() const override;
    void setVolume(float volume) override;
    void onConfigurationChange(std::function<void()> handler) override;

    /// When the first frame of the latest play is (or was) heard, on the continuous clock, worked out now from the
    /// stream's own timing info; nothing before that frame has been written.
    std::optional<Clock::Instant> firstFrameHeardAt() const;
    /// Seconds of the stream the device has played so far, by the stream's timing info (the sound server's clock).
    std::optional<double> playedSeconds() const;
    /// The server's index of the stream (its sink input), for moving it; nothing while not running.
    std::optional<std::uint32_t> streamIndex() const;

    struct Impl;

private:
    std::unique_ptr<Impl> impl_;
};

}  // namespace vistagon
