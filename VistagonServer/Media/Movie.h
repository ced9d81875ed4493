#pragma once

#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>

namespace vistagon {

/// One servable video: a video file, or a copied DVD (its folder or ISO image).
struct Movie {
    /// The video file; for a copied DVD the disc root (the folder that holds VIDEO_TS, or the image).
    std::filesystem::path file;
    /// The SubRip file of the same name beside it.
    std::optional<std::filesystem::path> subtitle;
    std::string mime;
    /// Bytes; for a copied DVD the length of its main title stream.
    std::int64_t size = 0;

    bool operator==(const Movie&) const = default;

    /// Lower-case video file extensions and their MIME types, the video extensions of the whole system.
    /// "iso" is not among them: an image is a disc.
    static const std::map<std::string, std::string, std::less<>>& mimeTypes();

    /// The MIME type of a file name's extension (any case), when it is a video extension.
    static std::optional<std::string_view> mimeType(const std::filesystem::path& file);

    /// The movie of a video file (a regular file, not a symbolic link, by extension) or of a playable copied DVD
    /// (a folder or an image that is not a symbolic link); nothing otherwise. Never throws; blocks on the file system.
    static std::optional<Movie> make(const std::filesystem::path& file);
};

}  // namespace vistagon
