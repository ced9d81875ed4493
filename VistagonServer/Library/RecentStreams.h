#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "Platform/JsonStoreFile.h"
#include "VistagonServer/Library/RecentStream.h"

namespace vistagon {

/// The recently played HLS links, newest first, kept in memory and in a JSON file that the application and
/// MCP sessions share. Every change takes the store's mutex and the file's lock, re-reads the file when another
/// process changed it, applies the change to that list and writes the result atomically; nothing changed,
/// nothing written. No operation reports an error: a failed write keeps the change in memory for the next save.
///
/// An entry of the file that cannot be decoded is skipped, never the whole list; before the next write the
/// damaged file is kept beside it as "<name>.damaged".
class RecentStreams {
public:
    using Date = RecentStream::Date;

    /// A record leaves at most this many entries.
    static constexpr std::size_t maximumCount = 50;

    /// Where the user's store lives: "Vistagon/RecentStreams.json" in Application Support.
    static std::filesystem::path standardFile();

    /// A store on `file`, read now. A missing, empty or unreadable file is an empty list.
    explicit RecentStreams(std::filesystem::path file);
    RecentStreams(const RecentStreams&) = delete;
    RecentStreams& operator=(const RecentStreams&) = delete;

    const std::filesystem::path& file() const { return file_.path(); }
    /// Where a file that could not be decoded whole is kept before it is overwritten.
    std::filesystem::path damagedFile() const { return file_.damagedFile(); }

    /// A copy of the list, re-read first when another process has written the file since.
    std::vector<RecentStream> entries() const;

    /// Moves `link` to the front played at `played`, with `title`, else the title it had, else its default
    /// title; keeps the newest `maximumCount` entries. An invalid link changes nothing.
    void record(const std::string& link, std::optional<std::string> title, Date played);
    /// Replaces the entry of `link` in place by `newLink` with `title` and the old time, and drops the other
    /// entries of `newLink`. Nothing when `link` is not listed or `newLink` is invalid.
    void rename(const std::string& link, const std::string& newLink, const std::string& title);
    /// Removes the entries of these links.
    void remove(std::span<const std::string> links);

private:
    using Entries = std::vector<RecentStream>;
    using Edit = std::function<void(Entries&)>;

    void update(const Edit& edit);
    /// Re-reads the file when another process replaced it and replays the unsaved edits on it.
    void refresh() const;
    bool save();

    mutable std::mutex lock_;
    mutable JsonStoreFile file_;
    mutable Entries entries_;
    /// Changes in memory that no write has reached the file with yet, in order.
    std::vector<Edit> unsaved_;
};

}  // namespace vistagon
