#pragma once

#include <cstdint>
#include <filesystem>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "Platform/Clock.h"
#include "VistagonServer/Library/WatchProgress.h"
#include "VistagonServer/Playback/VideoURL.h"
#include "VistagonServer/Television/TelevisionPlayback.h"

namespace vistagon {

/// The seconds before the end of a video of `duration` seconds from which it counts as watched: 3 below 150 s,
/// otherwise a fiftieth, at most 30.
std::int64_t endMargin(std::int64_t duration);

/// One video's stored progress. A record holds only while the video file keeps the size and modification date it
/// had when the record was written.
struct ResumePosition {
    using Date = WallTime;

    /// Whole seconds reached; in a watched record the duration (0 when unknown).
    std::int64_t seconds = 0;
    std::optional<std::int64_t> duration;
    /// The file's size when written; 0 for a link.
    std::int64_t size = 0;
    Date modified;
    std::optional<bool> watched;
    std::optional<Date> updated;

    bool operator==(const ResumePosition&) const = default;

    /// The compact JSON of a record file.
    std::string encoded() const;
    /// A record file's content; nothing when it is not such a record.
    static std::optional<ResumePosition> decoded(std::string_view bytes);
};

/// A video file's size and modification date, as records are stamped.
struct FileStamp {
    std::int64_t size = 0;
    ResumePosition::Date modified;
    bool operator==(const FileStamp&) const = default;
};

/// How far each video was watched on a TV: one small JSON file per video in one folder, named by the SHA-256 of
/// the video's key. Shared by the application and MCP sessions: every write replaces one file atomically under
/// the folder's lock, and a record that cannot be read is kept aside ("<name>.damaged") before it is replaced.
/// Thread-safe; every operation does its file work at once, with no cache, so callers that serve others call it
/// from a worker (`PlaybackMonitor::withHistory`). Reads never wait for a write.
class PlaybackResumeStore {
public:
    /// `directory` is made with the first record. `clock` dates the records and must outlive the store. Removes what
    /// writes cut short by a killed process left in the folder.
    explicit PlaybackResumeStore(std::filesystem::path directory, Clock& clock = SystemClock::shared());

    /// Where the user's store lives: "Vistagon/PlaybackHistory" in the data home.
    static std::filesystem::path standardDirectory();

    const std::filesystem::path& directory() const { return directory_; }

    /// The record while the video is unchanged; nothing for a missing, damaged or stale record.
    std::optional<ResumePosition> load(const VideoURL& video) const;
    /// The progress of each video that has a valid record worth reporting (watched, or 10 s or more).
    std::map<VideoURL, WatchProgress> progress(const std::vector<VideoURL>& videos) const;
    /// The same for files.
    std::map<std::filesystem::path, WatchProgress> progress(const std::vector<std::filesystem::path>& files) const;
    /// The record when it is worth offering: above 9 s, not watched, not at the end.
    std::optional<ResumePosition> resumePosition(const VideoURL& video) const;

    /// One sample of a TV playing `video`; positions below `minimumPosition` do not count. At the end it marks the
    /// video watched. Throws the file error of a failed write.
    void record(const TelevisionPlayback& sample, const VideoURL& video, std::int64_t minimumPosition);
    /// Marks the video watched (`seconds` = the duration). Throws the file error of a failed write.
    void save(std::optional<std::int64_t> duration, const VideoURL& video);
    /// true marks it watched with the duration known so far; false removes its record.
    void setWatched(bool watched, const VideoURL& video);
    /// Replaces the video's record. Throws `UserError` when the folder or the file cannot be written.
    void write(const ResumePosition& record, const VideoURL& video);
    /// The record follows a moved file, replacing one the new place had.
    void move(const VideoURL& from, const VideoURL& to);
    /// Removes the record; a missing one is no error.
    void remove(const VideoURL& video);

    /// The record file of a video.
    std::filesystem::path fileURL(const VideoURL& video) const;
    /// The size and date of a file, normalised to what a record keeps; a copied DVD folder has those of its video
    /// manager file (VIDEO_TS.IFO), and a link size 0 and 1970-01-01. Nothing for a file that cannot be read.
    static std::optional<FileStamp> fileStamp(const VideoURL& video);

private:
    void writeLocked(const ResumePosition& record, const VideoURL& video);
    void saveLocked(std::optional<std::int64_t> duration, const VideoURL& video);

    const std::filesystem::path directory_;
    Clock& clock_;
    std::mutex mutex_;  // orders the writes of this process; reads take no lock
};

}  // namespace vistagon
