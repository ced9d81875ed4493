#pragma once

#include <cstddef>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <boost/asio/awaitable.hpp>

#include "VistagonServer/Library/WatchProgress.h"

namespace vistagon {

class ThreadPool;

namespace detail {
struct LibraryGroupContents;
}

/// A series title and episode code read from a file name ("Show.Name.S01E02.720p.mkv": "Show Name", "S01E02").
struct Episode {
    std::string title;
    /// Upper-cased, digits as written ("S1E5").
    std::optional<std::string> code;

    bool operator==(const Episode&) const = default;
};

/// The files before and after one file in its group; a side is absent at the group's start or end.
struct Neighbours {
    std::optional<std::filesystem::path> previous;
    std::optional<std::filesystem::path> next;

    bool operator==(const Neighbours&) const = default;
};

/// One entry of the continue-watching list: the file to play and its path relative to its library folder.
struct ContinueWatchingItem {
    std::filesystem::path file;
    std::string relativePath;

    bool operator==(const ContinueWatchingItem&) const = default;
};

/// Watch progress by file location, as the groups list the files.
using WatchProgressMap = std::map<std::filesystem::path, WatchProgress>;

/// One library folder as the application shows it: the folder as listed, its display name, and its playable
/// items in Finder order of their paths relative to the folder. An immutable value, cheap to copy and safe to
/// hand between threads.
class LibraryGroup {
public:
    /// A group of `files` found under `root` in any order: works out each relative path (the file's name when
    /// its canonical path is not under the root's) and sorts the files by it, keeping the given order for ties.
    LibraryGroup(std::filesystem::path root, std::string name, std::vector<std::filesystem::path> files);

    /// The folder exactly as the folder list gives it.
    const std::filesystem::path& root() const;
    /// Its display name (`LibraryFolders::displayNames`).
    const std::string& name() const;
    /// The playable items: video files, ISO images and copied-DVD folders.
    const std::vector<std::filesystem::path>& files() const;
    /// "/"-separated paths relative to the folder, one per entry of `files`.
    const std::vector<std::string>& paths() const;

    bool operator==(const LibraryGroup& other) const;

    /// One group per folder, in the folders' order, from a walk of each folder's canonical location; a folder
    /// that cannot be walked gives an empty group. The walk runs on `pool` and resumes the caller on its own
    /// executor. Cancelling the caller before the walk has started drops it (`operation_aborted`); a walk that has
    /// started finishes and the caller gets the whole list. Fails otherwise only as `ThreadPool::run` does.
    static boost::asio::awaitable<std::vector<LibraryGroup>> load(std::vector<std::filesystem::path> folders,
                                                                  ThreadPool& pool);

    /// The same scan on the calling thread, blocking on the file system.
    static std::vector<LibraryGroup> scan(const std::vector<std::filesystem::path>& folders);

    // Episodes and what plays next.

    /// The episode of a file name, by the first code of the form S01E02 that stands at the start of the name or
    /// after a character other than an ASCII letter or digit, and is not followed by a digit.
    static Episode episode(const std::filesystem::path& file);

    /// The neighbours of a file in the first group that holds it (found by location, else by canonical path);
    /// nothing when no group holds it. Never crosses from one group to another.
    static std::optional<Neighbours> neighbours(const std::filesystem::path& file,
                                                const std::vector<LibraryGroup>& groups);

    /// The next file of the group when it continues the series: in the same folder, or both with episode codes
    /// and titles equal ignoring case and accents.
    static std::optional<std::filesystem::path> nextEpisode(const std::filesystem::path& file,
                                                            const std::vector<LibraryGroup>& groups);

    /// What to go on watching, newest first and one per folder: started videos that are not finished, and the
    /// unstarted file right after a finished one in the same sub-folder (dated by the finished one). Pure.
    static std::vector<ContinueWatchingItem> continueWatching(const std::vector<LibraryGroup>& groups,
                                                              const WatchProgressMap& progress, std::size_t limit);

private:
    struct Walked {};

    /// Files from the folder walk, which already lie under the root's canonical path and are their own
    /// canonical paths (the walk follows no links).
    LibraryGroup(Walked, std::filesystem::path root, std::string name, const std::string& canonicalRoot,
                 std::vector<std::filesystem::path> files);

    /// The first position of `file` in this group, by location, else by canonical path against the ones kept
    /// with the group. `canonicalFile` is resolved on first need and kept for the caller's next group.
    std::optional<std::size_t> position(const std::filesystem::path& file,
                                        std::optional<std::string>& canonicalFile) const;

    std::shared_ptr<const detail::LibraryGroupContents> contents_;
};

}  // namespace vistagon
