#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <boost/asio/awaitable.hpp>

#include "Platform/FileDescriptor.h"
#include "Platform/FileVersion.h"
#include "Platform/UserError.h"
#include "VistagonServer/Conversion/SubtitleExtraction.h"
#include "VistagonServer/Media/MatroskaTrackOrder.h"
#include "VistagonServer/Media/MediaTracks.h"
#include "VistagonServer/Media/Movie.h"
#include "VistagonServer/Media/ServingPlan.h"
#include "VistagonServer/Media/TelevisionCapabilities.h"
#include "VistagonServer/Media/TrackChoice.h"
#include "VistagonServer/Media/VideoTracks.h"

namespace vistagon {

class ResponseBodyWriter;
class ThreadPool;
class TrackChoices;

/// A file that could not be opened, positioned or read while it was served.
class ServedFileError : public UserError {
public:
    ServedFileError(const std::filesystem::path& file, int error);
    int error() const { return error_; }

private:
    int error_;
};

/// The media server's one entry to what is known about a video while it is served: its parsed header, the
/// subtitle files beside it, its tracks, the user's resolved choice, the serving plan for a TV, the subtitle text,
/// and the file's bytes with a header patch laid over them. A file is probed once per version (path, size, date),
/// a folder listed once per change of its date (for all its videos), an embedded subtitle track extracted once per file
/// version.
///
/// Thread-safe: one mutex guards the caches and is held only to look up or store one entry, never while a file is
/// probed, a folder listed, a choice read or a subtitle extracted.
class TrackServing {
public:
    /// `choices` must outlive this object. `run` runs FFmpeg for subtitle extraction (by default the program that
    /// `FFmpeg::executable()` names at the time of each run).
    explicit TrackServing(TrackChoices& choices, FFmpegRun run = executableFFmpegRun(SystemClock::shared()));
    ~TrackServing();
    TrackServing(const TrackServing&) = delete;
    TrackServing& operator=(const TrackServing&) = delete;

    /// The parsed header of a video file, or of the chosen title of a copied DVD (a folder or an ISO image);
    /// absent when no reader understands it. Blocks while it probes.
    std::optional<MediaTracks> header(const std::filesystem::path& file);

    /// The subtitle files beside a video that belong to it.
    std::vector<VideoTracks::External> externalTracks(const std::filesystem::path& file);

    /// What the video offers to choose from: for a DVD its titles, otherwise its subtitle files too.
    VideoTracks tracks(const std::filesystem::path& file);

    /// How `movie` reaches a TV with these capabilities.
    ServingPlan plan(const Movie& movie, const TelevisionCapabilities& capabilities);

    /// One request's plans. What holds for the whole request is asked once, at its first need: whether FFmpeg is
    /// there, whether any track choice is stored, and each folder's version; a Browse page plans all its videos
    /// through one. Not thread-safe; must not outlive its `TrackServing`.
    class Request {
    public:
        explicit Request(TrackServing& serving) : serving_(serving) {}
        /// `opened`: the version of the movie's file as the caller opened it, which then needs no look of its own.
        ServingPlan plan(const Movie& movie, const TelevisionCapabilities& capabilities,
                         const std::optional<FileVersion>& opened = std::nullopt);
        /// The same from what is known already, never probing a file or listing a folder: nothing when the video's
        /// header or its folder's subtitle files are not known for their present versions, or the video may be a
        /// disc. Looks at the disk only for the folder's version once the kernel reported a change there.
        std::optional<ServingPlan> knownPlan(const Movie& movie, const TelevisionCapabilities& capabilities,
                                             const FileVersion& opened);

    private:
        friend class TrackServing;
        /// A folder as this request found it: its version and, once asked, its subtitle files and the folder opened
        /// for looking at its videos by name (shared by the copies of a request that plan a page's slices).
        struct Folder {
            std::filesystem::path path;
            std::string version;
            bool listed = false;
            std::shared_ptr<const std::vector<VideoTracks::SubtitleFileName>> subtitles;
            bool seen = false;
            bool openFailed = false;
            std::shared_ptr<const FileDescriptor> descriptor;
        };
        /// The folder of `file`, its version looked up on first need.
        Folder& folderOf(const std::filesystem::path& file);
        /// The version of the file there now; nothing when it cannot be examined.
        std::optional<FileVersion> versionOf(const std::filesystem::path& file);
        ServingPlan finish(const Movie& movie, const TelevisionCapabilities& capabilities,
                           const std::optional<MediaTracks>& header,
                           const std::vector<VideoTracks::External>& external);
        TrackServing& serving_;
        std::optional<bool> canConvert_;
        std::optional<bool> choicesStored_;
        /// By the text of the file's path through its last "/": the videos of a page share a few folders.
        std::map<std::string, Folder, std::less<>> folders_;
    };

    /// The same for a file that may not be a movie the library knows (then with no MIME type and size 0).
    ServingPlan planForFile(const std::filesystem::path& file, const TelevisionCapabilities& capabilities);

    /// The stored choice for the file resolved against its present tracks. Blocks while it probes.
    TrackSelection selection(const std::filesystem::path& file);

    /// The header and the audio track that plays: the chosen one, else the header's first, else none.
    std::pair<std::optional<MediaTracks>, std::optional<MediaTrack>> audioTrack(const std::filesystem::path& file);

    /// The movie's own subtitle file, else its first external subtitle file.
    std::optional<std::filesystem::path> subtitleFile(const Movie& movie);

    /// The subtitle bytes (UTF-8) for the movie's resolved selection: none when off or when nothing is found; an
    /// embedded text track is extracted (shared with other requests). Throws `ServedFileError` when a subtitle file
    /// cannot be read and the extraction's errors. Runs on the awaiting coroutine's executor; the probes and file
    /// reads run on `reads` when given (there otherwise).
    asio::awaitable<std::optional<std::string>> subtitles(Movie movie, ThreadPool* reads = nullptr);

    /// Starts (or joins) the extraction of the chosen embedded subtitle track and waits for it, so the text is
    /// ready when a TV asks; does nothing for other selections. Throws the extraction's errors.
    asio::awaitable<void> prepareSubtitles(std::filesystem::path file);

    /// The SRT of an embedded text track. One FFmpeg run per file version and track: concurrent callers wait for
    /// the same run, a success is kept, a failure is forgotten so the next request runs again. The run goes on
    /// (on the executor of the caller that started it) when its callers are cancelled; it keeps no strong
    /// reference to this object. Throws `SubtitleError` or the launch error.
    asio::awaitable<std::string> extractionTask(MediaTrack track, std::filesystem::path file);

    /// Writes bytes `first` through `last` (inclusive; clipped at the end of the file) of `file` to `writer`, with
    /// `patch` laid over them, in chunks of at most 1 MiB, each awaited before the next is read. `completion`
    /// runs exactly once on every path (also when the coroutine is destroyed unfinished), after the file is
    /// closed. Throws `ServedFileError`, the writer's error or the pool's `operation_aborted`. Runs on the
    /// awaiting coroutine's executor; the file is opened and read on `reads` (on that executor when null).
    /// `writer` must outlive the call.
    static asio::awaitable<void> streamFile(std::filesystem::path file, std::int64_t first, std::int64_t last,
                                            std::optional<MatroskaTrackOrder::Patch> patch, ResponseBodyWriter& writer,
                                            std::function<void()> completion, ThreadPool* reads = nullptr);

    static constexpr std::int64_t chunkSize = 1 << 20;

    /// Lays the part of `patch` that meets [offset, offset + chunk size) over `chunk`.
    static void applyPatch(std::string& chunk, std::int64_t offset, const MatroskaTrackOrder::Patch& patch);

    /// The video stream of every DVD title: number 224, "V_MPEG2".
    static MediaTrack dvdVideoTrack();

    /// The header of a DVD title: its video, then its audio tracks; its duration and picture.
    static MediaTracks dvdHeader(const DVDVideo::Title& title);

    /// "resolved path|size|modification time" of the file's present state.
    static std::string fileStamp(const std::filesystem::path& file) { return SubtitleExtraction::fileStamp(file); }

    /// The header cache's key: the file's device and inode, size and modification time (a link and its target
    /// share it); "missing|" and the path when there is no such file.
    static std::string headerKey(const std::filesystem::path& file);
    static std::string headerKey(const FileVersion& version);

    /// The folder's device and inode and modification time, and the file's name: changes when a file is added to,
    /// removed from or renamed in the folder.
    static std::string folderDatedKey(const std::filesystem::path& file);

    /// The folder's device and inode and modification time; empty when there is no such folder.
    static std::string folderVersion(const std::filesystem::path& folder);

    struct Caches;  // opaque

private:
    using SharedHeader = std::shared_ptr<const std::optional<MediaTracks>>;
    SharedHeader sharedHeader(const std::filesystem::path& file, const std::optional<FileVersion>& opened);
    std::optional<MediaTracks> discHeader(const std::filesystem::path& file, const DVDVideo& disc);
    std::vector<VideoTracks::External> externalFor(const std::optional<MediaTracks>& header,
                                                   const std::filesystem::path& file, Request* request = nullptr);
    std::vector<VideoTracks::External> externalTracks(const std::filesystem::path& file,
                                                      const std::string& folderVersion);
    std::shared_ptr<const std::vector<VideoTracks::SubtitleFileName>>
    folderSubtitles(const std::filesystem::path& folder, const std::string& version);

    TrackChoices& choices_;
    FFmpegRun run_;
    std::shared_ptr<Caches> caches_;
};

}  // namespace vistagon
