#pragma once

#include <cstdint>
#include <functional>
#include <optional>

namespace vistagon {

/// The computer's default sound output and its main volume, as the system's sound settings show it.
class OutputVolume {
public:
    /// The default output device and its main volume from 0 to 1; no level when the device has no volume to set.
    struct Reading {
        std::uint32_t device = 0;
        std::optional<double> level;
        bool operator==(const Reading&) const = default;
    };

    virtual ~OutputVolume() = default;

    /// The default output now; nothing when there is no sound server or no default device. Waits for the sound server
    /// a short while at most.
    virtual std::optional<Reading> read() = 0;
    /// Sets the main volume of `device` to `level` (0 to 1), keeping the balance of its channels; the level the device
    /// took, or nothing when the write failed.
    virtual std::optional<double> write(std::uint32_t device, double level) = 0;
    /// From now on calls `changed` after every change of the default device, of a device's volume, and of the sound
    /// server's presence (lost, or back after a loss). Called from the sound system's own thread: it must only hand
    /// work on. One subscription for the object's life: a second call changes nothing.
    virtual void follow(std::function<void()> changed) = 0;
};

}  // namespace vistagon
