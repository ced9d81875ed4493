#include "VistagonServer/Library/MovieCatalog.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <optional>
#include <string_view>
#include <unordered_set>
#include <utility>

#include "Platform/Regex.h"
#include "Platform/Text.h"
#include "VistagonServer/Library/LibraryFolders.h"
#include "VistagonServer/Media/MovieFiles.h"
#include "VistagonServer/Media/PackageFolders.h"

namespace vistagon {

FolderNotFoundError::FolderNotFoundError(const std::filesystem::path& folder)
    : UserError("The folder “" + text::repairedUTF8(folder.filename().string())
                + "” couldn’t be opened because there is no such file.") {}

namespace MovieCatalog {

namespace {

struct CatalogEntry {
    std::string name;
    bool isFolder = false;
    /// A regular file, not a symbolic link, as the listing says.
    bool isPlainFile = false;
};

bool equalsUpperCased(std::string_view name, std::string_view upper) {
    return std::equal(name.begin(), name.end(), upper.begin(), upper.end(), [](char left, char right) {
        return (left >= 'a' && left <= 'z' ? static_cast<char>(left - 'a' + 'A') : left) == right;
    });
}

std::string_view lastComponent(std::string_view path) {
    const auto slash = path.rfind('/');
    return slash == std::string_view::npos ? path : path.substr(slash + 1);
}

std::string joined(std::string_view folder, std::string_view name) {
    std::string path;
    path.reserve(folder.size() + 1 + name.size());
    path.append(folder);
    if (path.empty() || path.back() != '/')
        path += '/';
    path.append(name);
    return path;
}

/// Folders deeper than this in one walk are listed by path rather than kept open, so a deep tree cannot use up
/// the process's file descriptors.
constexpr int maximumOpenDepth = 64;

/// A folder's entries in the file system's order, and the folder itself kept open for looking at them.
struct Listing {
    Listing() = default;
    Listing(Listing&& other) noexcept
        : descriptor(std::exchange(other.descriptor, -1)), entries(std::move(other.entries)) {}
    Listing& operator=(Listing&&) = delete;
    ~Listing() { close(); }

    void close() {
        if (descriptor >= 0)
            ::close(std::exchange(descriptor, -1));
    }
    /// The folder to resolve an entry's name in, and that name: the open folder, or the entry's whole path.
    int base() const { return descriptor >= 0 ? descriptor : AT_FDCWD; }

    int descriptor = -1;
    std::vector<CatalogEntry> entries;
};

/// Lists a folder, named relative to an open folder `parent` or by path (`AT_FDCWD`); nothing when it cannot be
/// listed. A symbolic link counts as a file, so linked folders are never entered.
std::optional<Listing> list(int parent, const char* name, bool followLink) {
    const int descriptor = ::openat(parent, name, O_RDONLY | O_DIRECTORY | O_CLOEXEC | (followLink ? 0 : O_NOFOLLOW));
    if (descriptor < 0)
        return std::nullopt;
    const int listed = ::dup(descriptor);
    DIR* directory = listed < 0 ? nullptr : ::fdopendir(listed);
    if (!directory) {
        if (listed >= 0)
            ::close(listed);
        ::close(descriptor);
        return std::nullopt;
    }
    Listing listing;
    listing.descriptor = descriptor;
    while (const dirent* item = ::readdir(directory)) {
        const std::string_view entryName = item->d_name;
        if (entryName == "." || entryName == "..")
            continue;
        bool isFolder = item->d_type == DT_DIR;
        bool isPlainFile = item->d_type == DT_REG;
        if (item->d_type == DT_UNKNOWN) {
            struct stat status {};
            const bool known = ::fstatat(descriptor, item->d_name, &status, AT_SYMLINK_NOFOLLOW) == 0;
            isFolder = known && S_ISDIR(status.st_mode);
            isPlainFile = known && S_ISREG(status.st_mode);
        }
        listing.entries.push_back({std::string(entryName), isFolder, isPlainFile});
    }
    ::closedir(directory);
    return listing;
}

bool hasVideoManager(const std::vector<CatalogEntry>& entries) {
    return std::any_of(entries.begin(), entries.end(),
                       [](const CatalogEntry& entry) { return equalsUpperCased(entry.name, "VIDEO_TS.IFO"); });
}

/// Whether a listed folder is a copied DVD: it is a VIDEO_TS folder with a video manager file, or its first entry
/// named VIDEO_TS (any case) is such a folder. Decided from the listing the walk has anyway.
bool isDiscFolder(const std::string& path, const Listing& folder) {
    if (equalsUpperCased(lastComponent(path), "VIDEO_TS") && hasVideoManager(folder.entries))
        return true;
    const auto videoTS = std::find_if(folder.entries.begin(), folder.entries.end(), [](const CatalogEntry& entry) {
        return equalsUpperCased(entry.name, "VIDEO_TS");
    });
    if (videoTS == folder.entries.end())
        return false;
    const auto inside = folder.descriptor >= 0 ? list(folder.descriptor, videoTS->name.c_str(), true)
                                               : list(AT_FDCWD, joined(path, videoTS->name).c_str(), true);
    return inside && hasVideoManager(inside->entries);
}

bool isImage(std::string_view name) {
    const auto dot = name.rfind('.');
    return dot != std::string_view::npos && dot > 0 && equalsUpperCased(name.substr(dot + 1), "ISO");
}

/// The subtitle names a folder lists, so a video's subtitle is looked up only when it can be there.
std::unordered_set<std::string_view> subtitleNames(const std::vector<CatalogEntry>& entries) {
    std::unordered_set<std::string_view> names;
    for (const auto& entry : entries)
        if (entry.name.ends_with(".srt"))
            names.insert(entry.name);
    return names;
}

/// The letters and digits of a relative path, runs joined by single spaces: "Show/Show.S01E02.mkv" reads
/// "Show Show S01E02 mkv", so a word never matches across a separator.
std::string searchableText(std::string_view relativePath) {
    static const Regex runs(R"([\p{L}\p{N}]+)");
    std::string result;
    for (const auto& match : runs.searchAll(relativePath)) {
        if (!result.empty())
            result += ' ';
        result += match.whole().text;
    }
    return result;
}

bool containsEveryWord(std::string_view text, const std::vector<std::string>& words) {
    return std::all_of(words.begin(), words.end(),
                       [&](const std::string& word) { return text::containsIgnoringCaseAndDiacritics(text, word); });
}

class Walk {
public:
    /// Without `details`, video files are taken by what the listing says, and have no size, MIME type or subtitle.
    Walk(const std::vector<std::string>& words, std::int64_t limit, bool details)
        : words_(words), limit_(limit), details_(details) {}

    void walkFolder(const std::string& path, std::string_view relativeFolder, Listing& folder, int depth) {
        if (depth >= maximumOpenDepth)
            folder.close();
        std::optional<std::unordered_set<std::string_view>> subtitles;
        for (const auto& entry : folder.entries) {
            if (full())
                return;
            if (entry.name.front() == '.')
                continue;
            const auto mime = entry.isFolder ? std::nullopt : detail::videoMimeType(entry.name);
            if (!entry.isFolder && !mime && !isImage(entry.name))
                continue;
            auto location = joined(path, entry.name);
            const auto relativePath = relativeFolder.empty() ? entry.name : joined(relativeFolder, entry.name);
            const char* nameInBase = folder.descriptor >= 0 ? entry.name.c_str() : location.c_str();
            if (entry.isFolder) {
                // A sub-folder that cannot be listed is skipped, as a listing error of one item.
                auto inside = list(folder.base(), nameInBase, false);
                if (!inside)
                    continue;
                if (isDiscFolder(location, *inside))
                    candidate(location, relativePath);
                else if (!PackageFolders::isPackage(entry.name))
                    walkFolder(location, relativePath, *inside, depth + 1);
            } else if (mime) {
                if (!matches(relativePath))
                    continue;
                if (!details_) {
                    // The listing already tells a regular file from a link; sizes are not needed.
                    if (entry.isPlainFile)
                        movies_.push_back(Movie{std::move(location), std::nullopt, {}, 0});
                    continue;
                }
                if (!subtitles)
                    subtitles = subtitleNames(folder.entries);
                const bool subtitleListed = subtitles->contains(detail::subtitlePath(entry.name));
                if (auto movie = detail::makeVideoFile(location, *mime, subtitleListed,
                                                       detail::FileInFolder{folder.base(), nameInBase}))
                    movies_.push_back(std::move(*movie));
            } else {
                candidate(location, relativePath);
            }
        }
    }

    bool full() const { return static_cast<std::int64_t>(movies_.size()) >= limit_; }
    std::vector<Movie> take() { return std::move(movies_); }

private:
    bool matches(std::string_view relativePath) const {
        return words_.empty() || containsEveryWord(searchableText(relativePath), words_);
    }

    void candidate(const std::string& location, std::string_view relativePath) {
        if (!matches(relativePath))
            return;
        if (auto movie = Movie::make(location))
            movies_.push_back(std::move(*movie));
    }

    const std::vector<std::string>& words_;
    const std::int64_t limit_;
    const bool details_;
    std::vector<Movie> movies_;
};

}  // namespace

namespace {

std::vector<Movie> walk(const std::filesystem::path& folder, const std::vector<std::string>& words, std::int64_t limit,
                        bool details) {
    if (limit < 1)
        throw FolderNotFoundError(folder);
    auto listing = list(AT_FDCWD, folder.c_str(), true);
    if (!listing)
        throw FolderNotFoundError(folder);
    if (isDiscFolder(folder.native(), *listing)) {
        if (auto movie = Movie::make(folder)) {
            if (!containsEveryWord(folder.filename().native(), words))
                return {};
            return {std::move(*movie)};
        }
    }
    Walk walk(words, limit, details);
    walk.walkFolder(folder.native(), {}, *listing, 0);
    return walk.take();
}

}  // namespace

std::vector<Movie> collectMovies(const std::filesystem::path& folder, const std::vector<std::string>& words,
                                 std::int64_t limit) {
    return walk(folder, words, limit, true);
}

std::vector<std::filesystem::path> collectMovieFiles(const std::filesystem::path& folder,
                                                     const std::vector<std::string>& words, std::int64_t limit) {
    auto movies = walk(folder, words, limit, false);
    std::vector<std::filesystem::path> files;
    files.reserve(movies.size());
    for (auto& movie : movies)
        files.push_back(std::move(movie.file));
    return files;
}

std::vector<std::filesystem::path> scanMovies(const std::filesystem::path& folder,
                                              const std::vector<std::string>& words, std::int64_t limit) {
    return collectMovieFiles(LibraryFolders::canonicalPath(folder), words, limit);
}

}  // namespace MovieCatalog

}  // namespace vistagon
