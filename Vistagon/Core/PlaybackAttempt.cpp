/*
 * Reduces a video's file or link to a short type word for reports, so that odd or long extensions
 * never appear in them verbatim.
 */
#include "Vistagon/Core/PlaybackAttempt.h"

#include <algorithm>
#include <cctype>

#include <boost/url/parse.hpp>

#include "Platform/Text.h"
#include "VistagonServer/Media/LogFileKind.h"

namespace vistagon {

std::string PlaybackAttempt::model() const { return television.model.value_or("unknown"); }

std::string reportedExtension(std::string extension) {
    if (extension.empty())
        return extension;
    // At most eight ASCII letters or digits pass: "mp4" stays, while "tar-gz" becomes "other".
    const bool plain = extension.size() <= 8 && std::all_of(extension.begin(), extension.end(), [](unsigned char c) {
                           return c < 0x80 && std::isalnum(c);
                       });
    return plain ? extension : std::string("other");
}

std::string reportedFileType(const std::optional<VideoURL>& file) {
    if (!file)
        return "none";
    if (const auto* path = file->filePath())
        return reportedExtension(logFileKind(*path));
    // A link: the extension of its path's last segment.
    const auto url = boost::urls::parse_uri(*file->linkText());
    if (!url)
        return "";
    const std::string path = url->path();
    // Without a slash, rfind gives npos, and adding 1 wraps to 0, which keeps the whole path.
    const std::string name = path.substr(path.rfind('/') + 1);
    const auto dot = name.rfind('.');
    // A leading dot marks a hidden name, not an extension: ".mp4" gives an empty result,
    // "Movie.MP4" gives "mp4".
    if (dot == std::string::npos || dot == 0)
        return "";
    return reportedExtension(text::asciiLowercased(name.substr(dot + 1)));
}

}  // namespace vistagon
