#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

namespace vistagon {

/// How the tools read their arguments: a value counts only with the expected JSON type, anything else (null, a
/// string of digits, a fraction, a number too large for 64 bits) counts as absent. Nothing is ever converted.
namespace MCPArguments {

using Json = nlohmann::json;

/// The value under `key`, or null when the object has none.
const Json* argument(std::string_view key, const Json& arguments);

/// A JSON number with a whole value that fits in 64 bits (3.0 counts as 3).
std::optional<std::int64_t> integer(const Json& arguments, std::string_view key);
std::optional<std::string> string(const Json& arguments, std::string_view key);
std::optional<bool> boolean(const Json& arguments, std::string_view key);
/// An array of integers only; any other element makes the whole list absent.
std::optional<std::vector<std::int64_t>> integerList(const Json& arguments, std::string_view key);
/// An array of strings only; any other element makes the whole list absent.
std::optional<std::vector<std::string>> stringList(const Json& arguments, std::string_view key);

/// The search terms of "search_episodes": the trimmed "query" cut at every character that is neither a letter nor a
/// number. Throws `MCPError` for an empty query and for one without terms.
std::vector<std::string> searchTerms(const Json& arguments);

/// The "action" of "control_playback": one of the five, exactly. Throws `MCPError` otherwise.
std::string playbackAction(const Json& arguments);

/// The "url" of "play_stream": an HTTP or HTTPS link with a host whose path ends in ".m3u8" (any letter case).
/// Throws `MCPError` otherwise.
std::string streamLink(const Json& arguments);

/// The title of a stream: the link's last path component without its extension ("/live/index.m3u8": "index").
std::string streamTitle(std::string_view link);

}  // namespace MCPArguments
}  // namespace vistagon
