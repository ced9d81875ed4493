#pragma once

#include <filesystem>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <utility>

#include "VistagonServer/Media/TrackChoice.h"
#include "VistagonServer/Media/VideoTracks.h"

namespace vistagon {

/// The user's track choices per file or folder, kept in one JSON file that the application and MCP sessions share.
/// Every lookup and save first re-reads the file when another process changed it; a save merges under the file
/// lock, so neither process loses the other's entries. Thread-safe.
class TrackChoices {
public:
    /// The process-wide store on "Vistagon/TrackChoices.json" in the user's data folder.
    static TrackChoices& shared();

    /// A store on `file`, loaded at once when it exists.
    explicit TrackChoices(std::filesystem::path file);

    /// The stored choice and where it was found: the file's own entry wins over its folder's.
    std::optional<std::pair<TrackChoice, TrackScope>> choice(const std::filesystem::path& video);

    /// Stores `choice` for the video's file or folder and writes the file; a folder choice also removes the file's
    /// own entry. Throws `UserError` when the choice cannot be written (the change stays in effect in memory).
    void save(const TrackChoice& choice, TrackScope scope, const std::filesystem::path& video);

    /// The stored choice resolved against the video's tracks.
    TrackSelection selection(const std::filesystem::path& video, const VideoTracks& tracks);

    /// "file:/Movies/Series/Episode 1.mkv" or "folder:/Movies/Series", from the resolved, standardized path.
    static std::string key(const std::filesystem::path& video, TrackScope scope);

    const std::filesystem::path& file() const { return file_; }

private:
    struct Stamp;
    void reloadIfChanged();  // with mutex_ held

    std::filesystem::path file_;
    std::mutex mutex_;
    std::map<std::string, TrackChoice> choices_;
    std::optional<std::string> loadedStamp_;  // (mtime, size, inode) of the file last read or written
};

}  // namespace vistagon
