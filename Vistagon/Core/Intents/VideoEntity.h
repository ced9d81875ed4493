#pragma once

#include <filesystem>
#include <string>
#include <string_view>

namespace vistagon {

/// One video of the library as the intents name it (a "Video"): shown with its title and, below it, its folder.
struct VideoEntity {
    /// The video's file as the library lists it (links not resolved), in the lossless text of `Paths::storedText`:
    /// a name that is not UTF-8 is still named exactly.
    std::string id;
    /// `videoTitle` of the file.
    std::string title;
    /// The folder part of the file's path relative to its library folder; empty for a file directly in one.
    std::string detail;

    bool operator==(const VideoEntity&) const = default;

    /// The entity of a library file and its "/"-separated path relative to its library folder.
    static VideoEntity make(const std::filesystem::path& file, std::string_view relativePath);

    /// The file an id names, as written (`Paths::fromStoredText`); a relative or empty id gives a relative path,
    /// which names no library file.
    static std::filesystem::path file(std::string_view id);
};

/// The title a video is shown by: its series title, a space and its episode code ("Show S01E02"), or without a code
/// the file's name without its extension. Bytes that are not UTF-8 are shown as U+FFFD.
std::string videoTitle(const std::filesystem::path& file);

}  // namespace vistagon
