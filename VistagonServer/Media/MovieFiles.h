#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "VistagonServer/Media/Movie.h"

// The video-file half of Movie::make on plain strings, for the folder walk.
namespace vistagon::detail {

/// The MIME type of a file name's extension (any case), when it is a video extension.
std::optional<std::string_view> videoMimeType(std::string_view fileName);

/// Where the walk finds a file: the name inside an open folder, so the kernel need not look up the whole path.
struct FileInFolder {
    int folderDescriptor;
    const char* name;
};

/// The movie of a video file at `path` with that MIME type: a regular file, not a link. The subtitle beside it is
/// looked for only when `subtitleMayExist` (the walk knows whether its folder lists the name). With `inFolder`
/// the file is examined there instead of at `path`, which it names.
std::optional<Movie> makeVideoFile(const std::string& path, std::string_view mime, bool subtitleMayExist = true,
                                   std::optional<FileInFolder> inFolder = std::nullopt);

/// The path of the subtitle file beside a video file: its extension replaced by "srt".
std::string subtitlePath(std::string_view videoPath);

}  // namespace vistagon::detail
