#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "RemoteProtocol/TelevisionClock.h"

namespace vistagon {

/// The commands a front end gives a TV; what each sends is with `Television::control`.
enum class TelevisionControl { pause, resume, stop };

/// A TV's volume on the scale 0 to 100 (a UPnP renderer's level as it reports it) and its mute.
struct TelevisionVolume {
    std::int64_t level = 0;
    bool muted = false;
    bool operator==(const TelevisionVolume&) const = default;
};

/// A timed position: what the TV plays and where it was between asking and hearing back; no sample when the TV
/// reported no position.
struct TelevisionPosition {
    std::optional<std::string> mediaURL;
    std::optional<remote::TelevisionClock::Sample> sample;
};

/// The transport states in which a renderer counts as stopped.
inline constexpr std::string_view stoppedTransportStates[] = {"STOPPED", "NO_MEDIA_PRESENT"};

}  // namespace vistagon
