#pragma once

#include <cstddef>
#include <memory>
#include <string>

#include "Platform/Audio/OutputVolume.h"

namespace vistagon {

/// The output volume on PulseAudio (or PipeWire's PulseAudio server): the default sink is the default output device,
/// its main volume the loudest channel over `PA_VOLUME_NORM` (above 100 % reads 1). Followed through one subscription
/// to the server's and the sinks' events; while followed, a lost server is looked for again every second.
///
/// Reads and writes run the request on libpulse's threaded main loop and wait for its answer, at most two seconds.
class PulseAudioOutputVolume final : public OutputVolume {
public:
    /// `server`: a PulseAudio server address ("unix:/run/user/1000/pulse/native"); empty for the user's default.
    explicit PulseAudioOutputVolume(std::string server = {});
    ~PulseAudioOutputVolume() override;
    PulseAudioOutputVolume(const PulseAudioOutputVolume&) = delete;
    PulseAudioOutputVolume& operator=(const PulseAudioOutputVolume&) = delete;

    std::optional<Reading> read() override;
    std::optional<double> write(std::uint32_t device, double level) override;
    void follow(std::function<void()> changed) override;

    /// How many times the events were subscribed to on a connection (once per connection while followed).
    std::size_t subscriptions() const;

    struct Impl;

private:
    std::unique_ptr<Impl> impl_;
};

}  // namespace vistagon
