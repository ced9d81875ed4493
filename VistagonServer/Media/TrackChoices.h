#pragma once

#include <cstdint>
#include <filesystem>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <utility>

#include "Platform/JsonStoreFile.h"
#include "VistagonServer/Media/TrackChoice.h"
#include "VistagonServer/Media/VideoTracks.h"

namespace vistagon {

/// The user's track choices per file or folder, kept in one JSON file that the application and MCP sessions share.
/// Every lookup and save first re-reads the file when another process changed it; a save merges under the file
/// lock, so neither process loses the other's entries. Thread-safe.
///
/// An entry of the file that cannot be decoded is skipped, never the whole map; before the next save writes, such
/// a file (or one that is not a JSON object at all) is kept beside it as "<name>.damaged".
class TrackChoices {
public:
    /// Where the user's store lives: "Vistagon/TrackChoices.json" in the data folder.
    static std::filesystem::path standardFile();

    /// A store on `file`, loaded at once when it exists.
    explicit TrackChoices(std::filesystem::path file);

    /// The stored choice and where it was found: the file's own entry wins over its folder's.
    std::optional<std::pair<TrackChoice, TrackScope>> choice(const std::filesystem::path& video);

    /// Stores `choice` for the video's file or folder and writes the file; a folder choice also removes the file's
    /// own entry. Throws `UserError` when the choice cannot be written (the change stays in effect in memory), and
    /// before anything changes when the subtitle delay is not a finite number.
    void save(const TrackChoice& choice, TrackScope scope, const std::filesystem::path& video);

    /// Whether no choice at all is stored: one check that spares a request with many videos a lookup for each.
    bool empty();

    /// The stored choice resolved against the video's tracks.
    TrackSelection selection(const std::filesystem::path& video, const VideoTracks& tracks);

    /// "file:/Movies/Series/Episode 1.mkv" or "folder:/Movies/Series", from the resolved, standardized path in its
    /// stored form (`Paths::storedText`: a name that is not UTF-8 as a "file://" URL).
    static std::string key(const std::filesystem::path& video, TrackScope scope);

    const std::filesystem::path& file() const { return file_.path(); }
    /// Where a file that could not be decoded whole is kept before the next save replaces it: "<name>.damaged".
    std::filesystem::path damagedFile() const { return file_.damagedFile(); }

private:
    static std::string keyOfResolved(const std::filesystem::path& resolved, TrackScope scope);
    void reloadIfChanged();  // with mutex_ held

    std::mutex mutex_;
    JsonStoreFile file_;
    std::map<std::string, TrackChoice> choices_;
};

}  // namespace vistagon
