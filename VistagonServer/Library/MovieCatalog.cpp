#include "VistagonServer/Library/MovieCatalog.h"

#include <dirent.h>
#include <fcntl.h>
#include <sched.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <condition_variable>
#include <exception>
#include <iterator>
#include <memory>
#include <mutex>
#include <optional>
#include <string_view>
#include <type_traits>
#include <unordered_set>
#include <utility>

#include "Platform/FileDescriptor.h"
#include "Platform/ForkJoin.h"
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
    /// In its listing's name buffer, followed by a zero byte.
    std::string_view name;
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
    // A moved vector keeps its buffer, so the entries' names stay valid.
    Listing(Listing&&) noexcept = default;
    Listing& operator=(Listing&&) = delete;

    void close() { descriptor.reset(); }
    /// The folder to resolve an entry's name in, and that name: the open folder, or the entry's whole path.
    int base() const { return descriptor ? descriptor.get() : AT_FDCWD; }

    FileDescriptor descriptor;
    /// The entries' names, each ended by a zero byte: one buffer instead of one string per entry.
    std::vector<char> names;
    std::vector<CatalogEntry> entries;
};

/// Lists a folder, named relative to an open folder `parent` or by path (`AT_FDCWD`); nothing when it cannot be
/// listed. A symbolic link counts as a file, so linked folders are never entered.
std::optional<Listing> list(int parent, const char* name, bool followLink) {
    FileDescriptor descriptor(
        ::openat(parent, name, O_RDONLY | O_DIRECTORY | O_CLOEXEC | (followLink ? 0 : O_NOFOLLOW)));
    if (!descriptor)
        return std::nullopt;
    FileDescriptor listed(::dup(descriptor.get()));
    DIR* directory = listed ? ::fdopendir(listed.get()) : nullptr;
    if (!directory)
        return std::nullopt;
    listed.release();  // the listing's own now, closed with it
    Listing listing;
    listing.descriptor = std::move(descriptor);
    std::vector<std::size_t> starts;
    while (const dirent* item = ::readdir(directory)) {
        const std::string_view entryName = item->d_name;
        if (entryName == "." || entryName == "..")
            continue;
        bool isFolder = item->d_type == DT_DIR;
        bool isPlainFile = item->d_type == DT_REG;
        if (item->d_type == DT_UNKNOWN) {
            struct stat status {};
            const bool known = ::fstatat(listing.descriptor.get(), item->d_name, &status, AT_SYMLINK_NOFOLLOW) == 0;
            isFolder = known && S_ISDIR(status.st_mode);
            isPlainFile = known && S_ISREG(status.st_mode);
        }
        starts.push_back(listing.names.size());
        listing.names.insert(listing.names.end(), entryName.data(), entryName.data() + entryName.size() + 1);
        listing.entries.push_back({{}, isFolder, isPlainFile});
    }
    ::closedir(directory);
    // The buffer has stopped growing: the names can point into it now.
    starts.push_back(listing.names.size());
    for (std::size_t index = 0; index < listing.entries.size(); ++index)
        listing.entries[index].name =
            std::string_view(listing.names.data() + starts[index], starts[index + 1] - starts[index] - 1);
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
    const auto inside = folder.descriptor ? list(folder.descriptor.get(), videoTS->name.data(), true)
                                          : list(AT_FDCWD, joined(path, videoTS->name).c_str(), true);
    return inside && hasVideoManager(inside->entries);
}

bool isImage(std::string_view name) {
    const auto dot = name.rfind('.');
    return dot != std::string_view::npos && dot > 0 && equalsUpperCased(name.substr(dot + 1), "ISO");
}

/// The subtitle names a folder lists, without their ".srt", so a video's subtitle is looked up only when it can be
/// there.
std::unordered_set<std::string_view> subtitleStems(const std::vector<CatalogEntry>& entries) {
    std::unordered_set<std::string_view> stems;
    for (const auto& entry : entries)
        if (entry.name.ends_with(".srt"))
            stems.insert(entry.name.substr(0, entry.name.size() - 4));
    return stems;
}

/// A video file's name without its extension (it has one: videos are known by it).
std::string_view stem(std::string_view videoName) { return videoName.substr(0, videoName.rfind('.')); }

bool containsEveryWord(std::string_view text, const std::vector<std::string>& words) {
    return std::all_of(words.begin(), words.end(),
                       [&](const std::string& word) { return text::containsIgnoringCaseAndDiacritics(text, word); });
}

/// The search words, each prepared once for the texts of one thread's walk.
class WordSearch {
public:
    explicit WordSearch(const std::vector<std::string>& words) {
        needles_.reserve(words.size());
        for (const auto& word : words)
            needles_.emplace_back(word);
    }

    /// Whether the letters and digits of a relative path (runs joined by single spaces: "Show/Show.S01E02.mkv" reads
    /// "Show Show S01E02 mkv", so a word never matches across a separator) contain every word.
    bool matches(std::string_view relativePath) {
        if (needles_.empty())
            return true;
        const auto searchable = text::letterAndNumberRuns(relativePath);
        return std::all_of(needles_.begin(), needles_.end(),
                           [&](text::NeedleIgnoringCaseAndDiacritics& needle) { return needle.foundIn(searchable); });
    }

private:
    std::vector<text::NeedleIgnoringCaseAndDiacritics> needles_;
};

/// What one folder holds, in listing order: its own items, and each walked sub-folder's findings at the place the
/// listing names it (before the item at that position).
struct Findings {
    /// A walk with details finds movies; one without, only their files (one of the two stays empty).
    std::vector<Movie> movies;
    std::vector<std::filesystem::path> files;
    std::vector<std::pair<std::size_t, std::unique_ptr<Findings>>> folders;

    std::size_t size() const { return movies.size() + files.size(); }

    template <typename Item>
    void appendTo(std::vector<Item> Findings::*items, std::vector<Item>& all) {
        auto& own = this->*items;
        std::size_t next = 0;
        for (auto& [position, inside] : folders) {
            std::move(own.begin() + static_cast<std::ptrdiff_t>(next),
                      own.begin() + static_cast<std::ptrdiff_t>(position), std::back_inserter(all));
            next = position;
            inside->appendTo(items, all);
        }
        std::move(own.begin() + static_cast<std::ptrdiff_t>(next), own.end(), std::back_inserter(all));
    }
};

/// A folder still to walk: listed already (its listing decided that it is no disc), its findings' place reserved.
struct FolderToWalk {
    std::string path;
    std::string relativePath;
    Listing listing;
    int depth = 0;
    Findings* findings = nullptr;
};

class Walk {
public:
    /// Without `details`, video files are taken by what the listing says, and have no size, MIME type or subtitle.
    /// Without `limit`, sub-folders are walked by `threads` threads at once.
    Walk(const std::vector<std::string>& words, std::int64_t limit, bool details, unsigned threads)
        : words_(words), limit_(limit), details_(details), threads_(threads) {}

    /// The findings of a folder and everything below it, in listing order: movies with details, else files.
    template <typename Item>
    std::vector<Item> walk(const std::string& path, Listing& folder) {
        Findings all;
        if (threads_ <= 1) {
            WordSearch search(words_);
            walkFolder(path, {}, folder, 0, all, search);
        } else {
            pending_.push_back({path, {}, std::move(folder), 0, &all});
            // A part without a thread of its own finds the walk done when it starts: fewer threads walk it.
            forkJoin(threads_, [this](std::size_t) { work(); });
            if (failure_)
                std::rethrow_exception(failure_);
        }
        std::vector<Item> items;
        items.reserve(found_);
        if constexpr (std::is_same_v<Item, Movie>)
            all.appendTo(&Findings::movies, items);
        else
            all.appendTo(&Findings::files, items);
        return items;
    }

private:
    bool parallel() const { return threads_ > 1; }
    bool full() const { return static_cast<std::int64_t>(found_) >= limit_; }

    /// One thread's share of a parallel walk: folders from the common stack until none is left or being walked.
    void work() {
        WordSearch search(words_);
        std::unique_lock lock(mutex_);
        for (;;) {
            changed_.wait(lock, [&] { return !pending_.empty() || walking_ == 0 || failure_; });
            if (pending_.empty() || failure_) {
                changed_.notify_all();
                return;
            }
            auto folder = std::move(pending_.back());
            pending_.pop_back();
            if (folder.listing.descriptor)
                --openPending_;
            ++walking_;
            lock.unlock();
            try {
                walkFolder(folder.path, folder.relativePath, folder.listing, folder.depth, *folder.findings, search);
            } catch (...) {
                lock.lock();
                failure_ = std::current_exception();
                --walking_;
                changed_.notify_all();
                return;
            }
            folder.listing.close();
            lock.lock();
            --walking_;
            found_ += folder.findings->size();
            changed_.notify_all();
        }
    }

    void walkFolder(const std::string& path, std::string_view relativeFolder, Listing& folder, int depth,
                    Findings& findings, WordSearch& search) {
        if (depth >= maximumOpenDepth)
            folder.close();
        std::optional<std::unordered_set<std::string_view>> subtitles;
        for (const auto& entry : folder.entries) {
            if (!parallel() && full())
                return;
            if (entry.name.front() == '.')
                continue;
            const auto mime = entry.isFolder ? std::nullopt : detail::videoMimeType(entry.name);
            if (!entry.isFolder && !mime && !isImage(entry.name))
                continue;
            // Relative paths serve only the search words.
            auto relativePath = words_.empty()           ? std::string()
                                : relativeFolder.empty() ? std::string(entry.name)
                                                         : joined(relativeFolder, entry.name);
            // A search looks at every video name and keeps few: the path is made for those it keeps.
            if (mime && !search.matches(relativePath))
                continue;
            auto location = joined(path, entry.name);
            const char* nameInBase = folder.descriptor ? entry.name.data() : location.c_str();
            if (entry.isFolder) {
                // A sub-folder that cannot be listed is skipped, as a listing error of one item.
                auto inside = list(folder.base(), nameInBase, false);
                if (!inside)
                    continue;
                if (isDiscFolder(location, *inside))
                    candidate(location, relativePath, findings, search);
                else if (PackageFolders::isPackage(entry.name))
                    continue;
                else if (parallel())
                    postpone({std::move(location), std::move(relativePath), std::move(*inside), depth + 1, nullptr},
                             findings);
                else
                    walkFolder(location, relativePath, *inside, depth + 1, findings, search);
            } else if (mime) {
                if (!details_) {
                    // The listing already tells a regular file from a link; sizes are not needed.
                    if (entry.isPlainFile)
                        addFile(std::move(location), findings);
                    continue;
                }
                if (!subtitles)
                    subtitles = subtitleStems(folder.entries);
                const bool subtitleListed = subtitles->contains(stem(entry.name));
                if (auto movie = detail::makeVideoFile(location, *mime, subtitleListed,
                                                       detail::FileInFolder{folder.base(), nameInBase}))
                    add(std::move(*movie), findings);
            } else {
                candidate(location, relativePath, findings, search);
            }
        }
    }

    /// Leaves a sub-folder to whichever thread is free, keeping its place among the folder's findings. Waiting
    /// folders keep their descriptors open only up to a bound, so a wide tree cannot use them all up.
    void postpone(FolderToWalk folder, Findings& findings) {
        findings.folders.emplace_back(findings.size(), std::make_unique<Findings>());
        folder.findings = findings.folders.back().second.get();
        const std::lock_guard lock(mutex_);
        if (folder.listing.descriptor) {
            if (openPending_ >= maximumOpenPending)
                folder.listing.close();
            else
                ++openPending_;
        }
        pending_.push_back(std::move(folder));
        changed_.notify_one();
    }

    void add(Movie movie, Findings& findings) {
        if (details_)
            findings.movies.push_back(std::move(movie));
        else
            findings.files.push_back(std::move(movie.file));
        if (!parallel())
            ++found_;
    }

    void addFile(std::string location, Findings& findings) {
        findings.files.emplace_back(std::move(location));
        if (!parallel())
            ++found_;
    }

    void candidate(const std::string& location, std::string_view relativePath, Findings& findings, WordSearch& search) {
        if (!search.matches(relativePath))
            return;
        if (auto movie = Movie::make(location))
            add(std::move(*movie), findings);
    }

    /// Descriptors kept open by folders waiting for a thread.
    static constexpr int maximumOpenPending = 64;

    const std::vector<std::string>& words_;
    const std::int64_t limit_;
    const bool details_;
    std::size_t found_ = 0;
    const unsigned threads_;

    std::mutex mutex_;
    std::condition_variable changed_;
    std::vector<FolderToWalk> pending_;
    int openPending_ = 0;
    int walking_ = 0;
    std::exception_ptr failure_;
};

/// Threads for a walk without a limit: one per processor this process may use, at most four (the disk and the
/// kernel's directory locks gain nothing from more).
unsigned walkThreads() {
    cpu_set_t allowed;
    CPU_ZERO(&allowed);
    if (::sched_getaffinity(0, sizeof allowed, &allowed) != 0)
        return 1;
    return static_cast<unsigned>(std::clamp(CPU_COUNT(&allowed), 1, 4));
}

/// The movies under a folder (`Item` = `Movie`), or only their files (`std::filesystem::path`), which spares the
/// walk a stat per video.
template <typename Item>
std::vector<Item> walk(const std::filesystem::path& folder, const std::vector<std::string>& words, std::int64_t limit) {
    constexpr bool details = std::is_same_v<Item, Movie>;
    if (limit < 1)
        throw FolderNotFoundError(folder);
    auto listing = list(AT_FDCWD, folder.c_str(), true);
    if (!listing)
        throw FolderNotFoundError(folder);
    if (isDiscFolder(folder.native(), *listing)) {
        if (auto movie = Movie::make(folder)) {
            if (!containsEveryWord(folder.filename().native(), words))
                return {};
            if constexpr (details)
                return {std::move(*movie)};
            else
                return {std::move(movie->file)};
        }
    }
    // A limited walk stops at the limit in listing order, which only one thread can see.
    const bool limited = limit < std::numeric_limits<std::int64_t>::max();
    Walk walk(words, limit, details, limited ? 1 : walkThreads());
    return walk.walk<Item>(folder.native(), *listing);
}

}  // namespace

std::vector<Movie> collectMovies(const std::filesystem::path& folder, const std::vector<std::string>& words,
                                 std::int64_t limit) {
    return walk<Movie>(folder, words, limit);
}

std::vector<std::filesystem::path> collectMovieFiles(const std::filesystem::path& folder,
                                                     const std::vector<std::string>& words, std::int64_t limit) {
    return walk<std::filesystem::path>(folder, words, limit);
}

std::vector<std::filesystem::path> scanMovies(const std::filesystem::path& folder,
                                              const std::vector<std::string>& words, std::int64_t limit) {
    return collectMovieFiles(LibraryFolders::canonicalPath(folder), words, limit);
}

}  // namespace MovieCatalog

}  // namespace vistagon
