#include "VistagonServer/Playback/PlaybackResumeStore.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cmath>
#include <iterator>
#include <string_view>
#include <system_error>
#include <unordered_map>

#include "Platform/AtomicFile.h"
#include "Platform/Crypto.h"
#include "Platform/FileDescriptor.h"
#include "Platform/FileLock.h"
#include "Platform/FileVersion.h"
#include "Platform/JsonCoding.h"
#include "Platform/JsonStoreFile.h"
#include "Platform/Paths.h"
#include "VistagonServer/Media/DVDVideo.h"

namespace vistagon {

namespace {

namespace fs = std::filesystem;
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
bool stampHolds(const ResumePosition& record, const FileStamp& stamp, bool link) {
    if (record.size != stamp.size)
        return false;
    return record.modified == stamp.modified || (link && record.modified == ResumePosition::Date(referenceDateOffset));
}

/// A JSON number token at the start of `text` (the whole grammar: no leading zeros, digits after a point and in an
/// exponent); its length, or 0 when there is none. `whole`: digits and an optional minus sign only.
std::size_t numberLength(std::string_view text, bool& whole) {
    std::size_t at = 0;
    const auto digits = [&] {
        const auto first = at;
        while (at < text.size() && text[at] >= '0' && text[at] <= '9')
            ++at;
        return at - first;
    };
    if (at < text.size() && text[at] == '-')
        ++at;
    const auto leading = at;
    const auto integral = digits();
    if (integral == 0 || (integral > 1 && text[leading] == '0'))
        return 0;
    whole = true;
    if (at < text.size() && text[at] == '.') {
        ++at;
        whole = false;
        if (digits() == 0)
            return 0;
    }
    if (at < text.size() && (text[at] == 'e' || text[at] == 'E')) {
        ++at;
        whole = false;
        if (at < text.size() && (text[at] == '+' || text[at] == '-'))
            ++at;
        if (digits() == 0)
            return 0;
    }
    return at;
}

/// A record exactly as `encoded` writes it (no blanks, the known keys once each in the order they are written,
/// whole numbers where whole numbers belong), read without building a JSON tree: a library asks for thousands at
/// once. Nothing for any other text, which the JSON decoder then reads and decides on.
std::optional<ResumePosition> decodedCompact(std::string_view text) {
    static constexpr std::string_view keys[] = {"duration", "modified", "seconds", "size", "updated", "watched"};
    if (text.size() < 2 || text.front() != '{' || text.back() != '}')
        return std::nullopt;
    text.remove_prefix(1);
    ResumePosition record;
    bool seconds = false, size = false, modified = false;
    std::size_t next = 0;
    for (bool first = true;; first = false) {
        if (text == "}")
            break;
        if (!first && !text.starts_with(','))
            return std::nullopt;
        if (!first)
            text.remove_prefix(1);
        if (!text.starts_with('"'))
            return std::nullopt;
        const auto close = text.find('"', 1);
        if (close == std::string_view::npos || close + 1 >= text.size() || text[close + 1] != ':')
            return std::nullopt;
        const auto name = text.substr(1, close - 1);
        text.remove_prefix(close + 2);
        const auto* known = std::find(std::begin(keys) + static_cast<std::ptrdiff_t>(next), std::end(keys), name);
        if (known == std::end(keys))
            return std::nullopt;
        next = static_cast<std::size_t>(known - std::begin(keys)) + 1;
        if (*known == "watched") {
            const bool yes = text.starts_with("true");
            if (!yes && !text.starts_with("false"))
                return std::nullopt;
            record.watched = yes;
            text.remove_prefix(yes ? 4 : 5);
            continue;
        }
        bool whole = false;
        const auto length = numberLength(text, whole);
        if (length == 0)
            return std::nullopt;
        const auto token = text.substr(0, length);
        text.remove_prefix(length);
        if (*known == "modified" || *known == "updated") {
            double value = 0;
            if (std::from_chars(token.data(), token.data() + token.size(), value).ec != std::errc()
                || !std::isfinite(value))
                return std::nullopt;
            ResumePosition::Date date;
            try {
                date = JsonCoding::requireReferenceDate(Json(value));
            } catch (const std::exception&) {
                return std::nullopt;
            }
            (*known == "modified" ? record.modified : record.updated.emplace()) = date;
            modified = modified || *known == "modified";
            continue;
        }
        std::int64_t value = 0;
        if (!whole || std::from_chars(token.data(), token.data() + token.size(), value).ec != std::errc())
            return std::nullopt;
        if (*known == "duration")
            record.duration = value;
        else
            (*known == "seconds" ? record.seconds : record.size) = value;
        seconds = seconds || *known == "seconds";
        size = size || *known == "size";
    }
    if (!seconds || !size || !modified)
        return std::nullopt;
    return record;
}

/// What `progress` reports of a record, when anything.
std::optional<WatchProgress> reported(const std::optional<ResumePosition>& record) {
    if (!record)
        return std::nullopt;
    const bool watched = record->watched.value_or(false) || atEnd(record->seconds, record->duration);
    if (!watched && record->seconds < 10)
        return std::nullopt;
    return WatchProgress{record->seconds, record->duration, watched, record->updated.value_or(record->modified)};
}

/// The records of many files, each as `load` finds it, for a library's worth at once: the record folder and each
/// video's folder are opened and resolved once, so a plain file costs a look at its own name and one open of its
/// record instead of a walk over every component of both paths. A file it cannot vouch for the same way (a link, a
/// DVD folder, a relative or missing path) is left to `load`.
class RecordBatch {
public:
    explicit RecordBatch(const fs::path& directory)
        : records_(::open(directory.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC)),
          noRecords_(!records_ && (errno == ENOENT || errno == ENOTDIR)) {}

    /// `load(VideoURL::file(file))`'s answer, or no answer when `load` has to give it.
    std::optional<std::optional<ResumePosition>> load(const fs::path& file) {
        const std::string& text = file.native();
        if (!text.starts_with('/') || (!records_ && !noRecords_))
            return std::nullopt;
        const auto slash = text.rfind('/');
        const char* name = text.c_str() + slash + 1;
        const std::string_view shown(name);
        if (shown.empty() || shown == "." || shown == "..")
            return std::nullopt;
        const auto* folder = folderOf(slash == 0 ? std::string("/") : text.substr(0, slash));
        if (!folder)
            return std::nullopt;
        struct stat status {};
        if (::fstatat(folder->descriptor.get(), name, &status, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISREG(status.st_mode))
            return std::nullopt;
        // What `VideoURL::key` gives: a file that is no link ends the canonical path of its folder.
        std::string key = folder->canonical;
        if (key.back() != '/')
            key += '/';
        key += shown;
        if (noRecords_)
            return std::optional<ResumePosition>();
        std::optional<std::string> bytes;
        try {
            bytes = AtomicFile::readIfPresentIn(records_.get(), crypto::sha256Hex(key) + ".json", recordReadLimit);
        } catch (const std::exception&) {
            return std::optional<ResumePosition>();
        }
        if (!bytes)
            return std::optional<ResumePosition>();
        auto record = ResumePosition::decoded(*bytes);
        if (!record || !stampHolds(*record, FileStamp{status.st_size, storedDate(modificationDate(status))}, false))
            return std::optional<ResumePosition>();
        return record;
    }

private:
    struct Folder {
        FileDescriptor descriptor;
        std::string canonical;
    };

    const Folder* folderOf(const std::string& path) {
        if (const auto found = folders_.find(path); found != folders_.end())
            return found->second.descriptor ? &found->second : nullptr;
        // A few folders' descriptors at a time: a list that jumps between many folders opens them again.
        if (folders_.size() >= keptFolders)
            folders_.clear();
        Folder folder{FileDescriptor(::open(path.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC)), {}};
        if (folder.descriptor)
            folder.canonical = Paths::canonicalPath(path);
        const auto& kept = folders_.emplace(path, std::move(folder)).first->second;
        return kept.descriptor ? &kept : nullptr;
    }

    static constexpr std::size_t keptFolders = 64;
    FileDescriptor records_;
    bool noRecords_;
    std::unordered_map<std::string, Folder> folders_;
};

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
    if (auto record = decodedCompact(bytes))
        return record;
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
    if (!stamp || !stampHolds(*record, *stamp, !video.isFile()))
        return std::nullopt;
    return record;
}

std::map<VideoURL, WatchProgress> PlaybackResumeStore::progress(const std::vector<VideoURL>& videos) const {
    std::map<VideoURL, WatchProgress> result;
    RecordBatch batch(directory_);
    for (const auto& video : videos) {
        const auto* file = video.filePath();
        auto found = file ? batch.load(*file) : std::nullopt;
        if (const auto progress = reported(found ? *found : load(video)))
            result.insert_or_assign(video, *progress);
    }
    return result;
}

std::map<std::filesystem::path, WatchProgress>
PlaybackResumeStore::progress(const std::vector<std::filesystem::path>& files) const {
    std::map<std::filesystem::path, WatchProgress> result;
    RecordBatch batch(directory_);
    for (const auto& file : files) {
        auto found = batch.load(file);
        // Lists come sorted more often than not: then each file goes straight to the end.
        if (const auto progress = reported(found ? *found : load(VideoURL::file(file))))
            result.insert_or_assign(result.end(), file, *progress);
    }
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
