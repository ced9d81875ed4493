#pragma once

#include <filesystem>
#include <string>
#include <variant>

namespace vistagon {

/// What plays on a TV as the resume store and the playback monitor name it: a local video file (or copied DVD)
/// or the link of a stream.
struct VideoURL {
    std::variant<std::filesystem::path, std::string> location;

    static VideoURL file(std::filesystem::path path) { return {std::move(path)}; }
    static VideoURL link(std::string link) { return {std::move(link)}; }

    bool isFile() const { return std::holds_alternative<std::filesystem::path>(location); }
    /// The file, or null for a link.
    const std::filesystem::path* filePath() const { return std::get_if<std::filesystem::path>(&location); }
    /// The link, or null for a file.
    const std::string* linkText() const { return std::get_if<std::string>(&location); }

    /// The text its resume record is keyed by: the file's path with links resolved and "." and ".." removed, or
    /// the link as it is.
    std::string key() const;
    /// For people and logs: the path (invalid bytes shown as U+FFFD) or the link.
    std::string description() const;

    bool operator==(const VideoURL&) const = default;
    /// Files before links, each in the order of their text; for maps keyed by videos.
    auto operator<=>(const VideoURL&) const = default;
};

}  // namespace vistagon
