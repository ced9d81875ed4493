/*
 * Converts playback states to their texts and back through one table, so a text that one direction
 * writes is read by the other as the same state.
 */
#include "VistagonServer/Media/TelevisionPlaybackState.h"

#include <array>
#include <utility>

namespace vistagon {

namespace {

// A state added to the enumeration needs a row here; without one it would be written as "unknown"
// and read back as that state.
constexpr std::array<std::pair<TelevisionPlaybackState, std::string_view>, 7> rawValues{{
    {TelevisionPlaybackState::playing, "PLAYING"},
    {TelevisionPlaybackState::paused, "PAUSED_PLAYBACK"},
    {TelevisionPlaybackState::stopped, "STOPPED"},
    {TelevisionPlaybackState::loading, "TRANSITIONING"},
    {TelevisionPlaybackState::idle, "NO_MEDIA_PRESENT"},
    {TelevisionPlaybackState::unknown, "unknown"},
    {TelevisionPlaybackState::unavailable, "unavailable"},
}};

}  // namespace

std::string_view rawValue(TelevisionPlaybackState state) {
    for (const auto& [candidate, text] : rawValues)
        if (candidate == state)
            return text;
    return "unknown";
}

std::optional<TelevisionPlaybackState> televisionPlaybackState(std::string_view text) {
    for (const auto& [state, raw] : rawValues)
        if (raw == text)
            return state;
    return std::nullopt;
}

}  // namespace vistagon
