/*
 * Decides whether a path is a servable movie and describes it. The extension is looked up first: a
 * known one must belong to a regular file, which may bring a subtitle beside it. Other paths are
 * tried as a DVD, where the main title supplies the size.
 */
#include "VistagonServer/Server/Movie.h"

#include <sys/stat.h>

#include "Platform/Text.h"
#include "VistagonServer/Conversion/DVDVideo.h"

namespace vistagon {

namespace {

std::string lowercasedExtension(const std::filesystem::path& file) {
    std::string extension = file.extension().string();
    if (extension.empty())
        return extension;
    extension.erase(0, 1);
    bool ascii = true;
    for (char& character : extension) {
        if (static_cast<unsigned char>(character) >= 0x80)
            ascii = false;
        else if (character >= 'A' && character <= 'Z')
            character = static_cast<char>(character - 'A' + 'a');
    }
    // Full case mapping only when needed: the Kelvin sign lower-cases to "k" as the platform's own would.
    return ascii ? extension : text::lowercased(extension);
}

std::optional<struct stat> linkStatus(const std::filesystem::path& file) {
    struct stat status {};
    if (::lstat(file.c_str(), &status) != 0)
        return std::nullopt;
    return status;
}

bool isPlainFile(const std::optional<struct stat>& status) { return status && S_ISREG(status->st_mode); }

}  // namespace

// Keys are lower case without a dot, the form `lowercasedExtension` produces. The table lives
// until the program ends, so the views `mimeType` returns stay valid.
const std::map<std::string, std::string, std::less<>>& Movie::mimeTypes() {
    static const std::map<std::string, std::string, std::less<>> table = {
        {"mkv", "video/x-matroska"}, {"mp4", "video/mp4"},       {"m4v", "video/mp4"},
        {"mov", "video/quicktime"},  {"avi", "video/x-msvideo"}, {"ts", "video/mpeg"},
    };
    return table;
}

std::optional<std::string_view> Movie::mimeType(const std::filesystem::path& file) {
    const auto found = mimeTypes().find(lowercasedExtension(file));
    if (found == mimeTypes().end())
        return std::nullopt;
    return found->second;
}

std::optional<Movie> Movie::make(const std::filesystem::path& file) {
    if (file.empty())
        return std::nullopt;
    // lstat: a symbolic link is never a regular file here, so links are refused whatever they point to.
    const auto status = linkStatus(file);
    // A known extension settles the matter: a folder named "x.mp4" is refused here and not tried
    // as a disc.
    if (const auto mime = mimeType(file)) {
        if (!isPlainFile(status))
            return std::nullopt;
        Movie movie{file, std::nullopt, std::string(*mime), static_cast<std::int64_t>(status->st_size)};
        auto subtitle = file;
        // "Alien.mkv" looks for "Alien.srt" in the same folder. A linked subtitle is ignored, and
        // the movie is kept without it.
        subtitle.replace_extension("srt");
        if (isPlainFile(linkStatus(subtitle)))
            movie.subtitle = std::move(subtitle);
        return movie;
    }
    if (status && S_ISLNK(status->st_mode))
        return std::nullopt;
    const auto root = DVDVideo::discRoot(file);
    if (!root)
        return std::nullopt;
    const auto disc = DVDVideo::load(*root);
    const auto title = disc ? disc->mainTitle() : std::nullopt;
    if (!title)
        return std::nullopt;
    // The movie's file is the disc root, not the path passed in, and its size covers the main
    // title only.
    return Movie{*root, std::nullopt, "video/mpeg", title->byteLength()};
}

}  // namespace vistagon
