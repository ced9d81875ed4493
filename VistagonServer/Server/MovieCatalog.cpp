/*
 * Collects the movies below a folder by a depth-first walk. Each folder is listed completely
 * before its entries are judged, because the listing also tells whether it is a DVD copy, which
 * counts as one movie instead of being entered. Candidates pass the word filter and then
 * `Movie::make`, which has the last say. The walk stops once the limit of accepted movies is
 * reached.
 */
#include "VistagonServer/Server/MovieCatalog.h"

#include <fcntl.h>
#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <optional>
#include <string_view>

#include "Platform/Regex.h"
#include "Platform/Text.h"

namespace vistagon {

// File names are arbitrary bytes on disk, so the name is repaired before it goes into a message.
FolderNotFoundError::FolderNotFoundError(const std::filesystem::path& folder)
    : UserError("The folder “" + text::repairedUTF8(folder.filename().string()) +
                "” couldn’t be opened because there is no such file.") {}

namespace MovieCatalog {

namespace {

struct Entry {
    std::string name;
    bool isFolder = false;
};

// `upper` must already be upper-case ASCII. Other bytes are compared unchanged, and different
// lengths never match.
bool equalsUpperCased(std::string_view name, std::string_view upper) {
    return std::equal(name.begin(), name.end(), upper.begin(), upper.end(), [](char left, char right) {
        return (left >= 'a' && left <= 'z' ? static_cast<char>(left - 'a' + 'A') : left) == right;
    });
}

/// The entries of a folder in the file system's order, or nothing when it cannot be listed. A symbolic link
/// counts as a file, so linked folders are never entered.
std::optional<std::vector<Entry>> list(const std::filesystem::path& folder, bool followLink) {
    // The starting folder may be a link. For sub-folders O_NOFOLLOW makes the open fail if a link
    // has taken the folder's place since it was listed.
    const int descriptor =
        ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC | (followLink ? 0 : O_NOFOLLOW));
    if (descriptor < 0)
        return std::nullopt;
    // On success the stream owns the descriptor and closedir closes it, so it is closed by hand
    // only on failure.
    DIR* directory = ::fdopendir(descriptor);
    if (!directory) {
        ::close(descriptor);
        return std::nullopt;
    }
    std::vector<Entry> entries;
    while (const dirent* item = ::readdir(directory)) {
        const std::string_view name = item->d_name;
        if (name == "." || name == "..")
            continue;
        bool isFolder = item->d_type == DT_DIR;
        // Some file systems do not report a type, so it is asked for here, again without following
        // a link.
        if (item->d_type == DT_UNKNOWN) {
            struct stat status {};
            isFolder = ::fstatat(descriptor, item->d_name, &status, AT_SYMLINK_NOFOLLOW) == 0 &&
                       S_ISDIR(status.st_mode);
        }
        // The name is copied because a later readdir may overwrite the entry.
        entries.push_back({std::string(name), isFolder});
    }
    ::closedir(directory);
    return entries;
}

bool hasVideoManager(const std::vector<Entry>& entries) {
    return std::any_of(entries.begin(), entries.end(),
                       [](const Entry& entry) { return equalsUpperCased(entry.name, "VIDEO_TS.IFO"); });
}

/// Whether a folder is a copied DVD: it is a VIDEO_TS folder with a video manager file, or its first entry
/// named VIDEO_TS (any case) is such a folder.
bool isDiscFolder(const std::filesystem::path& folder, const std::vector<Entry>& entries) {
    if (equalsUpperCased(folder.filename().native(), "VIDEO_TS") && hasVideoManager(entries))
        return true;
    const auto videoTS = std::find_if(entries.begin(), entries.end(),
                                      [](const Entry& entry) { return equalsUpperCased(entry.name, "VIDEO_TS"); });
    if (videoTS == entries.end())
        return false;
    // Links are followed here, so a VIDEO_TS entry may be a link to the real folder. If it is a
    // plain file, the listing fails and the answer is no.
    const auto inside = list(folder / videoTS->name, true);
    return inside && hasVideoManager(*inside);
}

bool isCandidateFile(const std::filesystem::path& file) {
    if (Movie::mimeType(file))
        return true;
    const auto extension = file.extension().native();
    // The size of 4 counts the dot, which substr then drops: ".iso" is compared as "iso".
    return extension.size() == 4 && equalsUpperCased(std::string_view(extension).substr(1), "ISO");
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

// An empty word list matches everything.
bool containsEveryWord(std::string_view text, const std::vector<std::string>& words) {
    return std::all_of(words.begin(), words.end(),
                       [&](const std::string& word) { return text::containsIgnoringCaseAndDiacritics(text, word); });
}

class Walk {
public:
    // The words are held by reference and must outlive the walk.
    Walk(const std::vector<std::string>& words, std::int64_t limit) : words_(words), limit_(limit) {}

    void walkFolder(const std::filesystem::path& folder, const std::string& relativeFolder,
                const std::vector<Entry>& entries) {
        for (const auto& entry : entries) {
            // Tested before each entry at every depth, so a limit reached deep inside also ends
            // the loops of the outer folders.
            if (full())
                return;
            // Hidden files and folders are skipped together with everything below them.
            if (entry.name.front() == '.')
                continue;
            auto location = folder / entry.name;
            auto relativePath = relativeFolder.empty() ? entry.name : relativeFolder + '/' + entry.name;
            if (entry.isFolder) {
                // A sub-folder that cannot be listed is skipped, as a listing error of one item.
                const auto inside = list(location, false);
                if (!inside)
                    continue;
                // A disc is offered as a whole, so the files inside it do not appear as separate
                // movies.
                if (isDiscFolder(location, *inside))
                    candidate(location, relativePath);
                else
                    walkFolder(location, relativePath, *inside);
            } else if (isCandidateFile(location)) {
                candidate(location, relativePath);
            }
        }
    }

    void candidate(const std::filesystem::path& location, std::string_view relativePath) {
        // The filter comes first because `Movie::make` touches the disk. Folder names count too:
        // "show" and "s01e02" both match "Show/S01E02.mkv".
        if (!words_.empty() && !containsEveryWord(searchableText(relativePath), words_))
            return;
        if (auto movie = Movie::make(location))
            movies_.push_back(std::move(*movie));
    }

    bool full() const { return static_cast<std::int64_t>(movies_.size()) >= limit_; }
    std::vector<Movie> take() { return std::move(movies_); }

private:
    const std::vector<std::string>& words_;
    const std::int64_t limit_;
    std::vector<Movie> movies_;
};

}  // namespace

// Movies come in the order the file system lists them, so that order also decides which ones a
// limit keeps. Sorting is left to the caller.
std::vector<Movie> collectMovies(const std::filesystem::path& folder, const std::vector<std::string>& words,
                                 std::int64_t limit) {
    if (limit < 1)
        throw FolderNotFoundError(folder);
    const auto entries = list(folder, true);
    if (!entries)
        throw FolderNotFoundError(folder);
    if (isDiscFolder(folder, *entries)) {
        // If the disc yields no movie, control falls through to the ordinary walk, which can still
        // find plain video files inside.
        if (auto movie = Movie::make(folder)) {
            if (!containsEveryWord(folder.filename().native(), words))
                return {};
            return {std::move(*movie)};
        }
    }
    Walk walk(words, limit);
    // The empty relative path gives top-level entries just their name, without a leading slash.
    walk.walkFolder(folder, {}, *entries);
    return walk.take();
}

}  // namespace MovieCatalog

}  // namespace vistagon
