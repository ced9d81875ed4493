#pragma once

#include <optional>
#include <string_view>

namespace vistagon {

/// What a TV is doing, as one sample of its playback reports it. The first five are the UPnP AVTransport states;
/// `unknown` is any other state a TV reports and `unavailable` a TV that could not be read.
enum class TelevisionPlaybackState { playing, paused, stopped, loading, idle, unknown, unavailable };

/// "PLAYING", "PAUSED_PLAYBACK", "STOPPED", "TRANSITIONING", "NO_MEDIA_PRESENT", "unknown" or "unavailable".
std::string_view rawValue(TelevisionPlaybackState state);

/// The state whose raw value is exactly `text` (case and spaces count); nothing for any other text.
std::optional<TelevisionPlaybackState> televisionPlaybackState(std::string_view text);

}  // namespace vistagon
