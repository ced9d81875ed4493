#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include <boost/asio/awaitable.hpp>

#include "Platform/Clock.h"
#include "VistagonServer/Conversion/CastStream.h"

namespace vistagon {

class ConversionLimiter;
class HttpOpenFile;
class ThreadPool;

/// Why a Cast stream request failed; the Cast routes turn these into HTTP statuses. No user-facing text.
enum class CastStreamError {
    unknownDuration,
    noSuchSegment,
    missingFFmpeg,
    segmentFailed,
};

/// A `CastStreamError`, thrown.
class CastStreamFailure : public std::runtime_error {
public:
    explicit CastStreamFailure(CastStreamError error);
    CastStreamError error() const { return error_; }

private:
    CastStreamError error_;
};

/// The HLS plans and MPEG-TS segments of the videos Cast devices play; one per media server, shared by the Cast
/// routes. Plans are cached by file version for the object's life. Each segment is one short FFmpeg run whose
/// output goes to a file in the per-user work folder, never into memory, with its MPEG-TS continuity counters closed
/// (`detail::closeContinuityCounters`) so that a receiver sees no break between segments; the last `keptSegments`
/// finished segments stay (as open files), concurrent requests for one segment share its run, and the next segment
/// is prepared while the current one is sent. Safe to use from any thread.
class CastStreams {
public:
    static constexpr std::size_t keptSegments = 6;
    /// A segment run still going after this many seconds is ended and fails.
    static constexpr double segmentTimeout = 60;

    /// `blocking` reads headers and cues and handles the work folder; without it that happens on the caller's
    /// thread (tests). `clock` times the FFmpeg runs and must outlive the object and its running preparations.
    explicit CastStreams(std::shared_ptr<ThreadPool> blocking = nullptr, Clock& clock = SystemClock::shared());
    ~CastStreams();
    CastStreams(const CastStreams&) = delete;
    CastStreams& operator=(const CastStreams&) = delete;

    /// The plan of `file`, made once per file version (path, size, modification time). Throws `CastStreamFailure`
    /// `unknownDuration`; nothing is remembered then. Making a plan may probe the file with FFmpeg, so with `limiter`
    /// it takes a place for `client` while it runs and throws its `HttpError` 503 when there is none. Runs on the
    /// awaiting coroutine's executor.
    boost::asio::awaitable<CastStream> plan(std::filesystem::path file, ConversionLimiter* limiter = nullptr,
                                            std::string client = {});

    /// Segment `index` of `file`'s plan with the audio stream `audio` ("0:a:N", none: no sound), as an open file
    /// that stays readable for as long as it is held, even after it has left the cache. Throws `CastStreamFailure`
    /// (`unknownDuration`, `noSuchSegment` before any FFmpeg work, `missingFFmpeg`, `segmentFailed`), the work
    /// folder's `UserError` or `std::filesystem::filesystem_error`, or the runner's `ChildProcessError`. The run is
    /// started on the awaiting coroutine's executor and is not cancelled with the caller: it finishes for the
    /// other waiters and the cache. The next segment's run starts once this one is ready. With `limiter`, every run
    /// this call starts holds a place for `client` until it ends: without a place for the segment asked for, the
    /// limiter's `HttpError` 503 is thrown and nothing starts; without one for the next segment, it is not read ahead.
    /// Joining a run, or a segment kept, needs no place.
    boost::asio::awaitable<std::shared_ptr<HttpOpenFile>> segment(std::int64_t index, std::filesystem::path file,
                                                                  std::optional<int> audio,
                                                                  ConversionLimiter* limiter = nullptr,
                                                                  std::string client = {});

    /// FFmpeg's arguments (without the program name) for one segment, written as "0.ts" into `jobFolder`.
    static std::vector<std::string> segmentArguments(const std::filesystem::path& file, std::size_t index,
                                                     std::optional<int> audio, const std::filesystem::path& jobFolder,
                                                     const std::vector<CastStream::Segment>& segments,
                                                     CastStream::Video video);

    /// The folder that holds one work folder per running process: "Vistagon-cast" in the user's private runtime
    /// folder. Throws `UserError` when there is no safe runtime folder.
    static std::filesystem::path workRoot();
    /// Removes every entry of `root` named by a process identifier (an optional sign, then digits) of a process
    /// that no longer exists, other than `self`; symbolic links are removed, never followed. Errors are ignored.
    static void removeStaleFolders(const std::filesystem::path& root, long self);

    /// FFmpeg runs started so far, for tests and diagnostics.
    std::size_t preparationsStarted() const;

    struct State;  // opaque

private:
    std::shared_ptr<State> state_;
};

}  // namespace vistagon
