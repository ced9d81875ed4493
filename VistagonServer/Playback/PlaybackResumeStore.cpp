#include "VistagonServer/Playback/PlaybackResumeStore.h"

#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <system_error>

#include "Platform/AtomicFile.h"
#include "Platform/Crypto.h"
#include "Platform/FileLock.h"
#include "Platform/FileVersion.h"
#include "Platform/JsonCoding.h"
#include "Platform/JsonStoreFile.h"
#include "Platform/Paths.h"
#include "VistagonServer/Media/DVDVideo.h"

namespace vistagon {

namespace {

using JsonCoding::Json;

/// A record file is a few dozen bytes; anything near this is not one.
constexpr std::size_t recordReadLimit = 64 * 1024;
/// Another process holds the folder's lock for one small write.
constexpr auto lockTimeout = std::chrono::seconds(5);

/// A date as a record keeps it: through its stored number, so a stamp taken now equals the one read back.
ResumePosition::Date storedDate(ResumePosition::Date date) {
    return JsonCoding::requireReferenceDate(JsonCoding::encodeReferenceDate(date));
}

bool atEnd(std::int64_t seconds, std::optional<std::int64_t> duration) {
    return duration && *duration >= 1 && seconds >= *duration - endMargin(*duration);
}

ResumePosition::Date modificationDate(const struct stat& status) {
    return ResumePosition::Date(std::chrono::duration_cast<ResumePosition::Date::duration>(
        std::chrono::seconds(status.st_mtim.tv_sec) + std::chrono::nanoseconds(status.st_mtim.tv_nsec)));
}

/// Whether a record still belongs to the video's stamp. Links were once stamped with the reference date itself
/// ("modified":0) instead of 1970-01-01; a link's stamp never changes, so such a record still holds.
bool stampHolds(const ResumePosition& record, const FileStamp& stamp, const VideoURL& video) {
    if (record.size != stamp.size)
        return false;
    return record.modified == stamp.modified
           || (!video.isFile() && record.modified == ResumePosition::Date(referenceDateOffset));
}

}  // namespace

std::int64_t endMargin(std::int64_t duration) { return duration < 150 ? 3 : std::min<std::int64_t>(duration / 50, 30); }

std::string ResumePosition::encoded() const {
    Json object = Json::object();
    object["seconds"] = seconds;
    if (duration)
        object["duration"] = *duration;
    object["size"] = size;
    object["modified"] = JsonCoding::encodeReferenceDate(modified);
    if (watched)
        object["watched"] = *watched;
    if (updated)
        object["updated"] = JsonCoding::encodeReferenceDate(*updated);
    return JsonCoding::encode(object);
}

std::optional<ResumePosition> ResumePosition::decoded(std::string_view bytes) {
    try {
        const auto json = JsonCoding::decode(bytes);
        JsonCoding::requireObject(json);
        ResumePosition record;
        record.seconds = JsonCoding::requireInt(json, "seconds");
        record.duration = JsonCoding::requireIntIfPresent(json, "duration");
        record.size = JsonCoding::requireInt(json, "size");
        record.modified = JsonCoding::requireReferenceDate(JsonCoding::requireMember(json, "modified"));
        record.watched = JsonCoding::requireBoolIfPresent(json, "watched");
        if (json.contains("updated") && !json["updated"].is_null())
            record.updated = JsonCoding::requireReferenceDate(json["updated"]);
        return record;
    } catch (const std::exception&) {
        return std::nullopt;
    }
}

PlaybackResumeStore::PlaybackResumeStore(std::filesystem::path directory, Clock& clock)
    : directory_(std::move(directory)), clock_(clock) {
    // Every file of the folder is a record of this store, so any temporary file of ours there is one of its writes.
    AtomicFile::removeLeftoversIn(directory_);
}

std::filesystem::path PlaybackResumeStore::standardDirectory() {
    return Paths::dataHome() / "Vistagon" / "PlaybackHistory";
}

std::filesystem::path PlaybackResumeStore::fileURL(const VideoURL& video) const {
    return directory_ / (crypto::sha256Hex(video.key()) + ".json");
}

std::optional<FileStamp> PlaybackResumeStore::fileStamp(const VideoURL& video) {
    const auto* path = video.filePath();
    if (!path)
        return FileStamp{0, storedDate(ResumePosition::Date{})};
    struct stat status {};
    if (::stat(path->c_str(), &status) != 0)
        return std::nullopt;
    // A copied DVD is stamped by its video manager file: a cover or a desktop.ini added to the disc's folder changes
    // the folder, not the disc.
    if (S_ISDIR(status.st_mode))
        if (const auto information = DVDVideo::ifoFile(*path);
            information && ::stat(information->c_str(), &status) != 0)
            return std::nullopt;
    return FileStamp{static_cast<std::int64_t>(status.st_size), storedDate(modificationDate(status))};
}

// A record file is only ever replaced whole, so a read needs no lock.
std::optional<ResumePosition> PlaybackResumeStore::load(const VideoURL& video) const {
    std::optional<std::string> bytes;
    try {
        bytes = AtomicFile::readIfPresent(fileURL(video), recordReadLimit);
    } catch (const std::exception&) {
        return std::nullopt;
    }
    if (!bytes)
        return std::nullopt;
    auto record = ResumePosition::decoded(*bytes);
    if (!record)
        return std::nullopt;
    const auto stamp = fileStamp(video);
    if (!stamp || !stampHolds(*record, *stamp, video))
        return std::nullopt;
    return record;
}

std::map<VideoURL, WatchProgress> PlaybackResumeStore::progress(const std::vector<VideoURL>& videos) const {
    std::map<VideoURL, WatchProgress> result;
    for (const auto& video : videos) {
        const auto record = load(video);
        if (!record)
            continue;
        const bool watched = record->watched.value_or(false) || atEnd(record->seconds, record->duration);
        if (!watched && record->seconds < 10)
            continue;
        result[video] =
            WatchProgress{record->seconds, record->duration, watched, record->updated.value_or(record->modified)};
    }
    return result;
}

std::map<std::filesystem::path, WatchProgress>
PlaybackResumeStore::progress(const std::vector<std::filesystem::path>& files) const {
    std::vector<VideoURL> videos;
    videos.reserve(files.size());
    for (const auto& file : files)
        videos.push_back(VideoURL::file(file));
    std::map<std::filesystem::path, WatchProgress> result;
    for (auto& [video, progress] : progress(videos))
        result.emplace(*video.filePath(), progress);
    return result;
}

std::optional<ResumePosition> PlaybackResumeStore::resumePosition(const VideoURL& video) const {
    auto record = load(video);
    if (!record || record->seconds <= 9 || record->watched.value_or(false) || atEnd(record->seconds, record->duration))
        return std::nullopt;
    return record;
}

void PlaybackResumeStore::record(const TelevisionPlayback& sample, const VideoURL& video,
                                 std::int64_t minimumPosition) {
    if (!sample.positionSeconds || *sample.positionSeconds < minimumPosition)
        return;
    const auto position = *sample.positionSeconds;
    auto duration = sample.durationSeconds;
    if (duration && *duration <= 0)
        duration.reset();
    switch (sample.state) {
    case TelevisionPlaybackState::playing:
    case TelevisionPlaybackState::paused: break;
    case TelevisionPlaybackState::stopped:
        if (!atEnd(position, duration))
            return;
        break;
    default: return;
    }
    const std::lock_guard guard(mutex_);
    if (duration && atEnd(position, duration)) {
        saveLocked(duration, video);
        return;
    }
    if (position < 10)
        return;
    const auto stamp = fileStamp(video);
    if (!stamp)
        return;
    writeLocked({position, duration, stamp->size, stamp->modified, std::nullopt, clock_.wallNow()}, video);
}

void PlaybackResumeStore::save(std::optional<std::int64_t> duration, const VideoURL& video) {
    const std::lock_guard guard(mutex_);
    saveLocked(duration, video);
}

void PlaybackResumeStore::saveLocked(std::optional<std::int64_t> duration, const VideoURL& video) {
    const auto stamp = fileStamp(video);
    if (!stamp)
        return;
    writeLocked({duration.value_or(0), duration, stamp->size, stamp->modified, true, clock_.wallNow()}, video);
}

void PlaybackResumeStore::setWatched(bool watched, const VideoURL& video) {
    if (!watched) {
        remove(video);
        return;
    }
    const std::lock_guard guard(mutex_);
    const auto record = load(video);
    saveLocked(record ? record->duration : std::nullopt, video);
}

void PlaybackResumeStore::write(const ResumePosition& record, const VideoURL& video) {
    const std::lock_guard guard(mutex_);
    writeLocked(record, video);
}

void PlaybackResumeStore::writeLocked(const ResumePosition& record, const VideoURL& video) {
    Paths::createPrivateFolder(directory_);
    const auto file = fileURL(video);
    const auto bytes = record.encoded();
    // Another process (the application beside an MCP session) writes the same folder.
    const FileLock held(directory_ / "records", lockTimeout);
    // A record that cannot be read is kept for a person to look at, never overwritten unseen.
    std::optional<std::string> existing;
    try {
        existing = AtomicFile::readIfPresent(file, recordReadLimit);
    } catch (const std::exception&) {
        existing = std::string();
    }
    if (existing && !ResumePosition::decoded(*existing))
        keepDamagedFile(file, JsonStoreFile::damagedBeside(file));
    AtomicFile::write(file, bytes);
}

void PlaybackResumeStore::move(const VideoURL& from, const VideoURL& to) {
    const std::lock_guard guard(mutex_);
    const auto source = fileURL(from);
    const auto target = fileURL(to);
    if (source == target || !std::filesystem::exists(source))
        return;
    const FileLock held(directory_ / "records", lockTimeout);
    std::filesystem::remove(target);
    std::filesystem::rename(source, target);
}

void PlaybackResumeStore::remove(const VideoURL& video) {
    const std::lock_guard guard(mutex_);
    std::filesystem::remove(fileURL(video));
}

}  // namespace vistagon
