#pragma once

#include <cstdint>
#include <memory>
#include <optional>

#include <boost/asio/any_io_executor.hpp>

#include "Vistagon/Core/Observed.h"

namespace vistagon {

class OutputVolume;

/// This computer's output volume as the tiles show and set it: the default output device's main volume, followed from
/// the first `startListening` on, whoever changes it. Knows nothing of TVs or sessions.
///
/// Lives on the main executor: `level` is read and written there, and the sound system's notices are posted there.
class SystemVolume {
    ChangeSignal changes_;

public:
    /// Reads the level once; follows nothing yet. `output` is asked on the main executor only.
    SystemVolume(boost::asio::any_io_executor main, std::shared_ptr<OutputVolume> output);
    ~SystemVolume();
    SystemVolume(const SystemVolume&) = delete;
    SystemVolume& operator=(const SystemVolume&) = delete;

    /// From 0 to 1; none without a device, a server or a volume to set.
    Observed<std::optional<double>> level{"level", changes_};

    /// Follows the default device and its volume from now on (one subscription however often it is called), and reads
    /// the level.
    void startListening();
    /// Sets the device's volume to `value` limited to 0…1 (nothing for NaN or without a known device); `level` shows
    /// what the device took at once, and stays when the write failed.
    void setLevel(double value);
    /// Reads the default device and its level again; a failed read makes the level none and keeps the device.
    void refresh();

    /// The last default device read, if any.
    const std::optional<std::uint32_t>& device() const { return device_; }

private:
    boost::asio::any_io_executor main_;
    std::shared_ptr<OutputVolume> output_;
    std::optional<std::uint32_t> device_;
    bool listening_ = false;
    std::shared_ptr<const bool> alive_ = std::make_shared<const bool>(true);
};

}  // namespace vistagon
