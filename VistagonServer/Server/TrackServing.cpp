#include "VistagonServer/Server/TrackServing.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <system_error>
#include <unordered_map>
#include <utility>
#include <variant>

#include <fmt/format.h>

#include "Platform/FileDescriptor.h"
#include "Platform/FolderWatch.h"
#include "Platform/Http/ResponseBodyWriter.h"
#include "Platform/KeyedJobs.h"
#include "Platform/ThreadPool.h"
#include "VistagonServer/Conversion/FFmpeg.h"
#include "VistagonServer/Media/MovieTracks.h"
#include "VistagonServer/Media/SubtitleText.h"
#include "VistagonServer/Media/TrackChoices.h"
#include "VistagonServer/Media/TransportStreamTracks.h"

namespace vistagon {

namespace fs = std::filesystem;

namespace {

// Entries by key, in shards with a lock each: a Browse page looks up and stores its videos on several threads at
// once, and behind one lock they spent more time waiting for each other than looking. Shared, so that a hit is used
// by its caller after the lock is let go.
template <typename Value>
class ShardedEntries {
public:
    using Entry = std::shared_ptr<const Value>;

    Entry find(const std::string& key) {
        auto& shard = shardOf(key);
        const std::lock_guard lock(shard.mutex);
        const auto found = shard.entries.find(key);
        return found == shard.entries.end() ? nullptr : found->second;
    }

    void store(const std::string& key, Entry entry) {
        auto& shard = shardOf(key);
        Entry replaced;  // freed after the lock is let go
        const std::lock_guard lock(shard.mutex);
        auto& slot = shard.entries[key];
        replaced = std::exchange(slot, std::move(entry));
    }

private:
    struct Shard {
        std::mutex mutex;
        std::unordered_map<std::string, Entry> entries;
    };

    Shard& shardOf(const std::string& key) { return shards_[std::hash<std::string>{}(key) % shards_.size()]; }

    std::array<Shard, 16> shards_;
};

}  // namespace

struct TrackServing::Caches {
    /// Guards `folders`.
    std::mutex mutex;
    ShardedEntries<std::optional<MediaTracks>> headers;
    ShardedEntries<std::vector<VideoTracks::External>> external;
    /// By folder path: the folder's version and its subtitle files then; a newer version replaces the entry.
    std::map<fs::path, std::pair<std::string, std::shared_ptr<const std::vector<VideoTracks::SubtitleFileName>>>>
        folders;
    /// By path and track number, versioned by the file's stamp.
    KeyedJobs<std::string, std::string> subtitles;
};

namespace {

// Subtitle files are text: anything larger is not one we can send to a TV.
constexpr std::uintmax_t largestSubtitleFile = 64 * 1024 * 1024;

// Calls the caller's completion when it goes. Held as a coroutine parameter, it goes with the coroutine's frame:
// after the body's locals (the open file), and on every path, even when the coroutine never started.
class Completion {
public:
    explicit Completion(std::function<void()> call) : call_(std::move(call)) {}
    Completion(Completion&& other) noexcept : call_(std::exchange(other.call_, nullptr)) {}
    Completion& operator=(Completion&&) = delete;
    ~Completion() {
        if (!call_)
            return;
        try {
            call_();
        } catch (...) {
            // Nothing can be reported from here; a completion that fails is its caller's business.
        }
    }

private:
    std::function<void()> call_;
};

// Reads up to `count` bytes, looping over short reads and interruptions; 0 at the end of the file.
std::size_t readChunk(int descriptor, const fs::path& file, char* into, std::size_t count) {
    std::size_t done = 0;
    while (done < count) {
        const auto got = ::read(descriptor, into + done, count - done);
        if (got < 0) {
            if (errno == EINTR)
                continue;
            throw ServedFileError(file, errno);
        }
        if (got == 0)
            break;
        done += static_cast<std::size_t>(got);
    }
    return done;
}

std::string readSubtitleFile(const fs::path& file) {
    // Non-blocking, so a FIFO named like a subtitle file cannot hold the caller at the open.
    const FileDescriptor opened(::open(file.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK));
    if (!opened)
        throw ServedFileError(file, errno);
    struct stat status {};
    if (::fstat(opened.get(), &status) != 0)
        throw ServedFileError(file, errno);
    if (!S_ISREG(status.st_mode))
        throw ServedFileError(file, EINVAL);
    if (static_cast<std::uintmax_t>(status.st_size) > largestSubtitleFile)
        throw ServedFileError(file, EFBIG);
    std::string bytes(static_cast<std::size_t>(status.st_size), '\0');
    bytes.resize(readChunk(opened.get(), file, bytes.data(), bytes.size()));
    return SubtitleText::utf8Data(bytes);
}

// `work()` on `reads`, or here when there is no pool.
template <typename Work>
asio::awaitable<std::invoke_result_t<Work&>> blocking(ThreadPool* reads, Work work) {
    if (!reads)
        co_return work();
    auto job = reads->run(std::move(work));
    co_return co_await std::move(job);
}

asio::awaitable<void> streamRange(fs::path file, std::int64_t first, std::int64_t last,
                                  std::optional<MatroskaTrackOrder::Patch> patch, ResponseBodyWriter& writer,
                                  ThreadPool* reads, [[maybe_unused]] Completion completion) {
    FileDescriptor opened;
    auto opening = blocking(reads, [&opened, &file, first] {
        // Non-blocking changes nothing for a regular file, and a FIFO cannot hold the thread.
        opened.reset(::open(file.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK));
        if (!opened)
            throw ServedFileError(file, errno);
        if (first < 0)
            throw ServedFileError(file, EINVAL);
        if (::lseek(opened.get(), static_cast<off_t>(first), SEEK_SET) < 0)
            throw ServedFileError(file, errno);
    });
    co_await std::move(opening);
    std::string chunk;
    for (auto offset = first; offset <= last;) {
        // Written so that a range up to the largest offset does not overflow.
        const auto remaining = last - offset;
        chunk.resize(
            static_cast<std::size_t>(remaining >= TrackServing::chunkSize ? TrackServing::chunkSize : remaining + 1));
        auto reading = blocking(
            reads, [&opened, &file, &chunk] { return readChunk(opened.get(), file, chunk.data(), chunk.size()); });
        chunk.resize(co_await std::move(reading));
        if (chunk.empty())
            break;
        if (patch)
            TrackServing::applyPatch(chunk, offset, *patch);
        auto writing = writer.write(chunk);
        co_await std::move(writing);
        offset += static_cast<std::int64_t>(chunk.size());
    }
}

}  // namespace

ServedFileError::ServedFileError(const fs::path& file, int error)
    : UserError(fmt::format("The file “{}” could not be read ({}).", file.filename().string(),
                            std::generic_category().message(error))),
      error_(error) {}

TrackServing::TrackServing(TrackChoices& choices, FFmpegRun run)
    : choices_(choices), run_(std::move(run)), caches_(std::make_shared<Caches>()) {}

TrackServing::~TrackServing() = default;

MediaTrack TrackServing::dvdVideoTrack() {
    MediaTrack track;
    track.number = 224;
    track.kind = MediaTrack::Kind::video;
    track.codec = "V_MPEG2";
    return track;
}

MediaTracks TrackServing::dvdHeader(const DVDVideo::Title& title) {
    MediaTracks header;
    header.tracks.push_back(dvdVideoTrack());
    header.tracks.insert(header.tracks.end(), title.audio.begin(), title.audio.end());
    header.duration = title.duration;
    header.videoFormat = title.videoFormat;
    header.dvdTitle = title;
    return header;
}

// Keys from one stat: identity (device and inode) and version. A TV's every request plans its video, and resolving
// the path's links each time cost several calls per path component.
std::string TrackServing::headerKey(const fs::path& file) {
    const auto version = FileVersion::of(file);
    if (!version)
        return "missing|" + file.lexically_normal().string();
    return headerKey(*version);
}

std::string TrackServing::headerKey(const FileVersion& version) {
    return fmt::format("{}:{}|{}|{}", version.device, version.inode, version.size, version.modified);
}

// Looked at again only when the kernel reported a change there: every request of a TV asks for its video's folder.
std::string TrackServing::folderVersion(const fs::path& folder) {
    const auto version = watchedVersion(folder);
    if (!version)
        return {};
    return fmt::format("{}:{}|{}", version->device, version->inode, version->modified);
}

namespace {

fs::path folderOf(const fs::path& file) { return file.has_parent_path() ? file.parent_path() : fs::path("."); }

std::string datedKey(const std::string& folderVersion, const fs::path& file) {
    if (folderVersion.empty())
        return "missing|" + file.lexically_normal().string();
    return folderVersion + "|" + file.filename().string();
}

}  // namespace

std::string TrackServing::folderDatedKey(const fs::path& file) { return datedKey(folderVersion(folderOf(file)), file); }

std::optional<MediaTracks> TrackServing::discHeader(const fs::path& file, const DVDVideo& disc) {
    // Only a choice stored for this very disc picks a title: a folder's choice means the other videos there.
    std::optional<std::int64_t> number;
    if (const auto stored = choices_.choice(file); stored && stored->second == TrackScope::file)
        number = stored->first.title;
    const auto title = disc.title(number);
    if (!title)
        return std::nullopt;
    return dvdHeader(*title);
}

std::optional<MediaTracks> TrackServing::header(const fs::path& file) { return *sharedHeader(file, std::nullopt); }

// Shared with the cache rather than copied: a Browse page plans every video from its header.
TrackServing::SharedHeader TrackServing::sharedHeader(const fs::path& file, const std::optional<FileVersion>& opened) {
    // Files with a video extension are never discs, even when no reader understands them.
    if (!Movie::mimeType(file)) {
        // Not cached here: the disc's structure is cached by its loader, and the chosen title may change.
        if (const auto disc = DVDVideo::load(file))
            return std::make_shared<const std::optional<MediaTracks>>(discHeader(file, *disc));
    }
    const auto stamp = opened ? headerKey(*opened) : headerKey(file);
    if (auto cached = caches_->headers.find(stamp))
        return cached;
    auto header = MediaTracks::load(file);
    if (!header)
        header = MovieTracks::load(file);
    if (!header)
        header = TransportStreamTracks::load(file);
    auto stored = std::make_shared<const std::optional<MediaTracks>>(std::move(header));
    caches_->headers.store(stamp, stored);
    return stored;
}

std::vector<VideoTracks::External> TrackServing::externalTracks(const fs::path& file) {
    return externalTracks(file, folderVersion(folderOf(file)));
}

std::vector<VideoTracks::External> TrackServing::externalTracks(const fs::path& file,
                                                                const std::string& folderVersion) {
    const auto key = datedKey(folderVersion, file);
    if (const auto cached = caches_->external.find(key))
        return *cached;
    if (folderVersion.empty())
        return {};
    const auto names = folderSubtitles(folderOf(file), folderVersion);
    auto external = names ? VideoTracks::externalSubtitles(file, *names) : std::vector<VideoTracks::External>{};
    caches_->external.store(key, std::make_shared<const std::vector<VideoTracks::External>>(external));
    return external;
}

// Every video of a folder looks for its subtitle files there: the folder is listed once per version, not once per
// video, which made a cold Browse of a large folder quadratic.
std::shared_ptr<const std::vector<VideoTracks::SubtitleFileName>>
TrackServing::folderSubtitles(const fs::path& folder, const std::string& version) {
    {
        const std::lock_guard lock(caches_->mutex);
        if (const auto found = caches_->folders.find(folder);
            found != caches_->folders.end() && found->second.first == version) {
            return found->second.second;
        }
    }
    auto listed = VideoTracks::subtitleFileNames(folder);
    if (!listed)
        return nullptr;
    auto names = std::make_shared<const std::vector<VideoTracks::SubtitleFileName>>(std::move(*listed));
    const std::lock_guard lock(caches_->mutex);
    caches_->folders[folder] = {version, names};
    return names;
}

std::vector<VideoTracks::External> TrackServing::externalFor(const std::optional<MediaTracks>& header,
                                                             const fs::path& file, Request* request) {
    // A DVD title has no subtitle files of its own.
    if (header && header->dvdTitle)
        return {};
    if (!request)
        return externalTracks(file);
    auto& folder = request->folderOf(file);
    // A folder without subtitle files has none for any of its videos: nothing to look up or keep per video.
    if (!folder.version.empty() && !folder.listed) {
        folder.subtitles = folderSubtitles(folder.path, folder.version);
        folder.listed = true;
    }
    if (folder.subtitles && folder.subtitles->empty())
        return {};
    return externalTracks(file, folder.version);
}

// From the second video of a folder on, by its name in the opened folder: the kernel then looks up one name, not every
// folder of the path, for each video of a page. A request for one video opens nothing.
std::optional<FileVersion> TrackServing::Request::versionOf(const fs::path& file) {
    const std::string_view text = file.native();
    const auto slash = text.rfind('/');
    const auto name = slash == std::string_view::npos ? text : text.substr(slash + 1);
    if (name.empty() || name == "." || name == "..")
        return FileVersion::of(file);
    auto& folder = folderOf(file);
    if (!folder.seen) {
        folder.seen = true;
        return FileVersion::of(file);
    }
    if (!folder.descriptor && !folder.openFailed) {
        FileDescriptor opened(::open(folder.path.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
        if (opened)
            folder.descriptor = std::make_shared<const FileDescriptor>(std::move(opened));
        else
            folder.openFailed = true;
    }
    if (!folder.descriptor)
        return FileVersion::of(file);
    return FileVersion::of(folder.descriptor->get(), file.c_str() + (text.size() - name.size()));
}

TrackServing::Request::Folder& TrackServing::Request::folderOf(const fs::path& file) {
    const std::string_view text = file.native();
    const auto slash = text.rfind('/');
    const auto prefix = slash == std::string_view::npos ? std::string_view() : text.substr(0, slash + 1);
    auto found = folders_.find(prefix);
    if (found == folders_.end())
        found = folders_
                    .emplace(std::string(prefix),
                             Folder{vistagon::folderOf(file), {}, false, nullptr, false, false, nullptr})
                    .first;
    auto& folder = found->second;
    if (folder.version.empty())
        folder.version = folderVersion(folder.path);
    return folder;
}

VideoTracks TrackServing::tracks(const fs::path& file) {
    auto parsed = header(file);
    if (!parsed || !parsed->dvdTitle) {
        auto external = externalFor(parsed, file);
        return VideoTracks(std::move(parsed), external, {});
    }
    auto disc = DVDVideo::load(file);
    return VideoTracks(std::move(parsed), {}, disc ? std::move(disc->titles) : std::vector<DVDVideo::Title>{});
}

ServingPlan TrackServing::plan(const Movie& movie, const TelevisionCapabilities& capabilities) {
    return Request(*this).plan(movie, capabilities);
}

ServingPlan TrackServing::Request::plan(const Movie& movie, const TelevisionCapabilities& capabilities,
                                        const std::optional<FileVersion>& opened) {
    // A disc's header needs no version of its path.
    const auto version = opened || !Movie::mimeType(movie.file) ? opened : versionOf(movie.file);
    const auto header = serving_.sharedHeader(movie.file, version);
    return finish(movie, capabilities, *header, serving_.externalFor(*header, movie.file, this));
}

std::optional<ServingPlan> TrackServing::Request::knownPlan(const Movie& movie,
                                                            const TelevisionCapabilities& capabilities,
                                                            const FileVersion& opened) {
    // A file without a video extension may be a disc image, which is loaded to be known.
    if (!Movie::mimeType(movie.file))
        return std::nullopt;
    auto& folder = folderOf(movie.file);
    auto& caches = *serving_.caches_;
    const auto header = caches.headers.find(headerKey(opened));
    if (!header)
        return std::nullopt;
    if (const auto external = caches.external.find(datedKey(folder.version, movie.file)))
        return finish(movie, capabilities, *header, *external);
    // A folder listed at this version without subtitle files has none for this video either.
    {
        const std::lock_guard lock(caches.mutex);
        const auto listed = caches.folders.find(folder.path);
        if (folder.version.empty() || listed == caches.folders.end() || listed->second.first != folder.version
            || !listed->second.second->empty()) {
            return std::nullopt;
        }
    }
    return finish(movie, capabilities, *header, {});
}

ServingPlan TrackServing::Request::finish(const Movie& movie, const TelevisionCapabilities& capabilities,
                                          const std::optional<MediaTracks>& header,
                                          const std::vector<VideoTracks::External>& external) {
    if (!choicesStored_)
        choicesStored_ = !serving_.choices_.empty();
    const auto selection =
        *choicesStored_ ? serving_.choices_.selection(movie.file, VideoTracks(header, external, {})) : TrackSelection{};
    if (!canConvert_)
        canConvert_ = FFmpeg::executable().has_value();
    const bool hasSubtitleFile = movie.subtitle.has_value() || !external.empty();
    return ServingPlan::make(header, selection, capabilities, *canConvert_, movie.mime, movie.size, hasSubtitleFile);
}

ServingPlan TrackServing::planForFile(const fs::path& file, const TelevisionCapabilities& capabilities) {
    auto movie = Movie::make(file);
    if (!movie)
        movie = Movie{file, std::nullopt, "", 0};
    return plan(*movie, capabilities);
}

std::pair<std::optional<MediaTracks>, std::optional<MediaTrack>> TrackServing::audioTrack(const fs::path& file) {
    auto videoTracks = tracks(file);
    auto audio = choices_.selection(file, videoTracks).audio;
    if (!audio && videoTracks.header) {
        const auto all = videoTracks.header->audioTracks();
        if (!all.empty())
            audio = all.front();
    }
    return {std::move(videoTracks.header), std::move(audio)};
}

TrackSelection TrackServing::selection(const fs::path& file) { return choices_.selection(file, tracks(file)); }

std::optional<fs::path> TrackServing::subtitleFile(const Movie& movie) {
    if (movie.subtitle)
        return movie.subtitle;
    const auto external = externalTracks(movie.file);
    if (external.empty())
        return std::nullopt;
    return external.front().file;
}

asio::awaitable<std::optional<std::string>> TrackServing::subtitles(Movie movie, ThreadPool* reads) {
    // What to send: a track to extract, or the text of a subtitle file read beside the probes.
    using Found = std::variant<std::monostate, MediaTrack, std::string>;
    auto finding = blocking(reads, [this, &movie]() -> Found {
        const auto videoTracks = tracks(movie.file);
        const auto selection = choices_.selection(movie.file, videoTracks);
        if (selection.subtitlesOff())
            return {};
        if (const auto* track = selection.subtitleTrack()) {
            if (!track->isExternal())
                return *track;
            // Looked up afresh: the folder may have changed since the selection was made.
            const auto file = tracks(movie.file).externalFile(*track);
            if (!file)
                return {};
            return readSubtitleFile(*file);
        }
        // Automatic: the subtitle files only, never a track inside the video.
        const auto file = subtitleFile(movie);
        if (!file)
            return {};
        return readSubtitleFile(*file);
    });
    auto found = co_await std::move(finding);
    if (auto* text = std::get_if<std::string>(&found))
        co_return std::move(*text);
    const auto* track = std::get_if<MediaTrack>(&found);
    if (!track)
        co_return std::nullopt;
    auto extraction = extractionTask(*track, movie.file);
    auto bytes = co_await std::move(extraction);
    co_return bytes;
}

asio::awaitable<void> TrackServing::prepareSubtitles(fs::path file) {
    const auto videoTracks = tracks(file);
    const auto selection = choices_.selection(file, videoTracks);
    const auto* track = selection.subtitleTrack();
    if (!track || track->isExternal())
        co_return;
    auto extraction = extractionTask(*track, file);
    co_await std::move(extraction);
}

asio::awaitable<std::string> TrackServing::extractionTask(MediaTrack track, fs::path file) {
    const auto stamp = fileStamp(file);
    // One entry per file and track: a new version of the file replaces the old one's, so the map does not grow
    // with every edit of a file.
    const auto pathEnd = stamp.rfind('|', stamp.rfind('|') - 1);
    const auto key = fmt::format("{}#{}", stamp.substr(0, pathEnd), track.number);
    auto extracting = caches_->subtitles.value(key, stamp, [this, &file, &track] {
        return std::optional(SubtitleExtraction::extractSubtitles(run_, file, track));
    });
    co_return co_await std::move(extracting);
}

void TrackServing::applyPatch(std::string& chunk, std::int64_t offset, const MatroskaTrackOrder::Patch& patch) {
    const auto patchEnd = patch.offset + static_cast<std::int64_t>(patch.data.size());
    const auto from = std::max(offset, patch.offset);
    const auto to = std::min(offset + static_cast<std::int64_t>(chunk.size()), patchEnd);
    if (from >= to)
        return;
    std::copy(patch.data.begin() + (from - patch.offset), patch.data.begin() + (to - patch.offset),
              chunk.begin() + (from - offset));
}

asio::awaitable<void> TrackServing::streamFile(fs::path file, std::int64_t first, std::int64_t last,
                                               std::optional<MatroskaTrackOrder::Patch> patch,
                                               ResponseBodyWriter& writer, std::function<void()> completion,
                                               ThreadPool* reads) {
    return streamRange(std::move(file), first, last, std::move(patch), writer, reads,
                       Completion(std::move(completion)));
}

}  // namespace vistagon
