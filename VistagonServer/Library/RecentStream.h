#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json_fwd.hpp>

namespace vistagon {

/// One recently played HLS link: its playlist address, the title shown for it and when it was last played.
struct RecentStream {
    using Date = std::chrono::system_clock::time_point;

    std::string link;
    /// May be empty when a caller gave an empty title.
    std::string title;
    Date played;

    RecentStream() = default;
    /// An entry titled `defaultTitle(link)` when no title is given.
    RecentStream(std::string link, std::optional<std::string> title, Date played);

    bool operator==(const RecentStream&) const = default;

    /// Whether `link` is a web address an entry can hold: a non-empty URI reference (RFC 3986).
    static bool isValidLink(std::string_view link);

    /// A readable title for a link: the last path component that says something (extension dropped, "_" as
    /// spaces: "/hls/news_channel/index.m3u8" gives "news channel"); else the host; else the whole link.
    static std::string defaultTitle(std::string_view link);

    /// Whether one path component says nothing as a title: a playlist word ("index", "master", …), a number
    /// or resolution ("720", "1080p", "4k"), anything with "=", or a token of ten or more ASCII letters and
    /// digits that mixes upper case, lower case and digits.
    static bool isNoiseComponent(std::string_view component);
};

/// The stored form: {"link":…,"title":…,"played":seconds since 2001-01-01 UTC}.
void to_json(nlohmann::json& json, const RecentStream& stream);
/// Throws `JsonCoding::DecodingError` for a missing key, a wrong type or a link that is not a web address;
/// other keys are ignored.
void from_json(const nlohmann::json& json, RecentStream& stream);

}  // namespace vistagon
