/*
 * Decides whether a path is something that can be served, and describes it as a `Movie`. A name
 * with a video extension goes to `makeVideoFile`, which needs a regular file; any other path is
 * tried as a copied DVD. The helpers in `detail` work on plain strings and can look a file up by
 * name in an open folder, so a folder walk can use them without building paths.
 */
#include "VistagonServer/Media/Movie.h"

#include <fcntl.h>
#include <sys/stat.h>

#include "Platform/Text.h"
#include "VistagonServer/Media/DVDVideo.h"
#include "VistagonServer/Media/MovieFiles.h"

namespace vistagon {

namespace {

// "a.b.mkv" gives "mkv"; ".mkv" and a name without a dot give an empty view.
std::string_view extensionOf(std::string_view fileName) {
    const auto dot = fileName.rfind('.');
    // A leading dot starts a hidden name, not an extension.
    return dot == std::string_view::npos || dot == 0 ? std::string_view() : fileName.substr(dot + 1);
}

// Describes a symbolic link itself, not its target. Empty on any failure, which callers treat like
// a missing file.
std::optional<struct stat> linkStatus(const char* path, int folderDescriptor = AT_FDCWD) {
    struct stat status {};
    if (::fstatat(folderDescriptor, path, &status, AT_SYMLINK_NOFOLLOW) != 0)
        return std::nullopt;
    return status;
}

bool isPlainFile(const std::optional<struct stat>& status) { return status && S_ISREG(status->st_mode); }

}  // namespace

namespace detail {

std::optional<std::string_view> videoMimeType(std::string_view fileName) {
    const auto extension = extensionOf(fileName);
    // The table's longest key has three letters, so a long extension is dropped before it is
    // copied to lower case.
    if (extension.empty() || extension.size() > 8)
        return std::nullopt;
    const auto found = Movie::mimeTypes().find(text::lowercased(extension));
    if (found == Movie::mimeTypes().end())
        return std::nullopt;
    // The view points into the static table, so it outlives `fileName`.
    return found->second;
}

// Only the part after the last slash is searched for a dot, so a dot in a folder's name cuts
// nothing off. "/a.b/film.mkv" gives "/a.b/film.srt", and "/a.b/film" gives the same.
std::string subtitlePath(std::string_view videoPath) {
    const auto slash = videoPath.rfind('/');
    const auto name = slash == std::string_view::npos ? videoPath : videoPath.substr(slash + 1);
    const auto extension = extensionOf(name);
    std::string path(videoPath.substr(0, videoPath.size() - (extension.empty() ? 0 : extension.size() + 1)));
    return path + ".srt";
}

std::optional<Movie> makeVideoFile(const std::string& path, std::string_view mime, bool subtitleMayExist,
                                   std::optional<FileInFolder> inFolder) {
    // Both lookups use this folder and name, while the movie itself stores the full `path`.
    const int folder = inFolder ? inFolder->folderDescriptor : AT_FDCWD;
    const char* name = inFolder ? inFolder->name : path.c_str();
    // No link is followed: a symbolic link is never a regular file here, whatever it points to.
    const auto status = linkStatus(name, folder);
    if (!isPlainFile(status))
        return std::nullopt;
    Movie movie{path, std::nullopt, std::string(mime), static_cast<std::int64_t>(status->st_size)};
    // A subtitle must be a regular file as well; a link or a folder of that name is ignored.
    if (subtitleMayExist && isPlainFile(linkStatus(subtitlePath(name).c_str(), folder)))
        movie.subtitle = subtitlePath(path);
    return movie;
}

}  // namespace detail

const std::map<std::string, std::string, std::less<>>& Movie::mimeTypes() {
    static const std::map<std::string, std::string, std::less<>> table = {
        {"mkv", "video/x-matroska"}, {"mp4", "video/mp4"},       {"m4v", "video/mp4"},
        {"mov", "video/quicktime"},  {"avi", "video/x-msvideo"}, {"ts", "video/mpeg"},
    };
    return table;
}

std::optional<std::string_view> Movie::mimeType(const std::filesystem::path& file) {
    // The name after the last "/", as `filename()` has it without making a path: every Browse item asks.
    const std::string_view text = file.native();
    const auto slash = text.rfind('/');
    return detail::videoMimeType(slash == std::string_view::npos ? text : text.substr(slash + 1));
}

std::optional<Movie> Movie::make(const std::filesystem::path& file) {
    if (file.empty())
        return std::nullopt;
    // The extension settles it: a folder named "film.mkv" is refused here and not tried as a disc.
    if (const auto mime = mimeType(file))
        return detail::makeVideoFile(file.native(), *mime);
    if (const auto status = linkStatus(file.c_str()); status && S_ISLNK(status->st_mode))
        return std::nullopt;
    const auto root = DVDVideo::discRoot(file);
    if (!root)
        return std::nullopt;
    const auto disc = DVDVideo::load(*root);
    const auto title = disc ? disc->mainTitle() : std::nullopt;
    if (!title)
        return std::nullopt;
    // The movie points at the disc root that was found, which need not be the path given.
    return Movie{*root, std::nullopt, "video/mpeg", title->byteLength()};
}

}  // namespace vistagon
