#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace vistagon {

/// Whole seconds as clock text and back: the times people see and type, and the AVTransport times of renderers.
namespace PlaybackTime {

/// "%02d:%02d:%02d"; hours are not wrapped or limited, negative seconds count as 0.
std::string format(std::int64_t seconds);

/// Typed times: "1:02:03", "1:2", "75"; pieces of 1–6 ASCII digits, every piece after the first at most 59.
std::optional<std::int64_t> parse(std::string_view text);

/// Renderer times "H+:MM:SS[.fff]" (hours 0–9999); the fraction is dropped.
std::optional<std::int64_t> upnpSeconds(std::optional<std::string_view> text);

}  // namespace PlaybackTime

inline std::string upnpTime(std::int64_t seconds) { return PlaybackTime::format(seconds); }

inline std::optional<std::int64_t> upnpSeconds(std::optional<std::string_view> text) {
    return PlaybackTime::upnpSeconds(text);
}

}  // namespace vistagon
