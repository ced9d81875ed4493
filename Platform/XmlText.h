#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace vistagon {

/// Text safe for XML character data and attribute values: control characters other than tab, line feed and
/// carriage return dropped (XML 1.0 cannot carry them), then & < > " ' replaced by their entities.
/// Bytes that are not UTF-8 (a Linux file name may hold any) become U+FFFD, so a TV's parser never meets them.
std::string xmlEscaped(std::string_view text);

/// The name without its namespace prefix: "u:Browse" → "Browse".
inline std::string_view xmlLocalName(std::string_view name) {
    const auto colon = name.rfind(':');
    return colon == std::string_view::npos ? name : name.substr(colon + 1);
}

/// The DIDL-Lite res attribute " duration=\"H:MM:SS.fff\"", or empty for no duration, not-a-number or one of
/// 10,000,000 s or more. Formatted from whole milliseconds, so 3599.9999 s is "1:00:00.000", never "0:59:60.000".
std::string durationAttribute(std::optional<double> seconds);

}  // namespace vistagon
