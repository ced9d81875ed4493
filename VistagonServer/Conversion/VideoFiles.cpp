/*
 * Decides which paths count as videos by combining the MIME table's extensions with a check for
 * copied DVDs.
 */
#include "VistagonServer/Conversion/VideoFiles.h"

#include "VistagonServer/Conversion/detail/FileLocation.h"
#include "VistagonServer/Media/DVDVideo.h"
#include "VistagonServer/Media/Movie.h"

namespace vistagon::VideoFiles {

std::set<std::string, std::less<>> extensions() {
    std::set<std::string, std::less<>> result;
    for (const auto& [extension, mime] : Movie::mimeTypes())
        result.insert(extension);
    return result;
}

bool isVideo(const std::filesystem::path& file) {
    const auto extension = detail::fileExtension(file);
    if (!extension)
        return false;
    // The table lookup comes first, so the disc check, which reads the file system, runs only for
    // extensions the table lacks.
    return Movie::mimeTypes().contains(*extension) || isDisc(file);
}

bool isDisc(const std::filesystem::path& file) {
    return detail::fileExtension(file) && DVDVideo::discRoot(file).has_value();
}

}  // namespace vistagon::VideoFiles
