/*
 * Lists the VIDEO_TS files of a copied DVD: an image is handed to ISO9660::files(), while a folder
 * is read here through the file system, and both ways give the same kind of listing.
 */
#include "VistagonServer/Media/DiscFile.h"

#include <system_error>

#include "Platform/Text.h"
#include "VistagonServer/Media/DVDVideo.h"
#include "VistagonServer/Media/ISO9660.h"

namespace vistagon {

namespace fs = std::filesystem;

std::optional<DiscListing> DiscFiles::files(const fs::path& url) {
    if (DVDVideo::isImage(url))
        return ISO9660::files(url);
    const auto folder = DVDVideo::videoTSFolder(url);
    if (!folder)
        return std::nullopt;
    std::error_code error;
    fs::directory_iterator names(*folder, error);
    if (error)
        return std::nullopt;
    DiscListing listing;
    for (; names != fs::directory_iterator(); names.increment(error)) {
        if (error)
            return std::nullopt;
        const auto& entry = *names;
        std::error_code entryError;
        if (!entry.is_regular_file(entryError) || entryError)
            continue;
        const auto size = entry.file_size(entryError);
        if (entryError)
            continue;
        // The upper-case key lets a file stored as "video_ts.ifo" be found as "VIDEO_TS.IFO";
        // names that differ only in case share a key, and the last one read wins.
        listing.insert_or_assign(text::uppercased(entry.path().filename().string()),
                                 DiscFile{entry.path(), 0, static_cast<std::int64_t>(size)});
    }
    if (listing.empty())
        return std::nullopt;
    return listing;
}

}  // namespace vistagon
