#pragma once

#include <compare>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <boost/asio/awaitable.hpp>

#include "Platform/Clock.h"

namespace vistagon {

class ThreadPool;
class TrackChoices;

/// Still pictures of videos as JPEG bytes: a frame of a library video, a copied DVD or a link at a second and a
/// width, for previews, the phone remote and the Now Playing artwork. Requests are rounded down to 5 s, the
/// last 120 frames stay in memory, and requests for a frame being made wait for that one production. Thread-safe.
///
/// A source is a file path, a "file:" URL or another URL (a link, read by FFmpeg over HTTP or HTTPS only).
class VideoFrames {
public:
    static constexpr std::int64_t bucketLength = 5;
    static constexpr std::size_t maximumCount = 120;
    /// Seconds an FFmpeg run may take.
    static constexpr double ffmpegTimeout = 8;
    /// Of the in-process JPEG, 0 to 100.
    static constexpr int jpegQuality = 75;
    /// Bytes of a DVD title fed to FFmpeg from the frame's position.
    static constexpr std::int64_t discFeedLength = 4'194'304;
    /// Widths outside 1…8192 give no frame: nobody shows a larger one, and FFmpeg would enlarge to it.
    static constexpr std::int64_t maximumWidth = 8192;

    /// Requests for one source and width whose seconds share a bucket share a frame, taken at bucket × 5 s.
    struct Key {
        std::string source;
        std::int64_t bucket = 0;
        std::int64_t width = 0;

        auto operator<=>(const Key&) const = default;
        bool operator==(const Key&) const = default;

        /// Negative seconds count as 0.
        static Key make(std::string source, std::int64_t seconds, std::int64_t width);
        double time() const { return static_cast<double>(bucket * bucketLength); }
    };

    /// Makes the frame of a key; nothing when it cannot. Runs on the awaiting coroutine's executor.
    using Producer = std::function<asio::awaitable<std::optional<std::string>>(Key)>;

    /// Frames made by `produce` on `clock`, with DVD titles chosen by `choices`, on a pool of two workers of their
    /// own, which ends with the last production after these frames are gone. Both must outlive the frames.
    VideoFrames(Clock& clock, TrackChoices& choices);
    /// Frames made by `producer` instead.
    explicit VideoFrames(Producer producer);
    ~VideoFrames();
    VideoFrames(const VideoFrames&) = delete;
    VideoFrames& operator=(const VideoFrames&) = delete;

    /// The JPEG bytes of `source` at `seconds` (rounded down to 5 s) at `width`; nothing when no frame can be made.
    /// Never throws but for cancellation. A cached frame comes back at once; otherwise one production per key
    /// runs as a task of its own on the awaiting coroutine's executor, and cancelling a waiter leaves it running
    /// for the others and the cache. Failures are not kept, so the next request tries again.
    asio::awaitable<std::optional<std::string>> frame(std::string source, std::int64_t seconds, std::int64_t width);

    bool isCached(const Key& key) const;
    std::size_t cachedCount() const;

    // Production.

    /// The frame of `key`: decoded in process for a local MP4, M4V or MOV file, otherwise (or when that fails) by
    /// FFmpeg within 8 s, from the chosen title's stream on standard input for a copied DVD. Nothing on any
    /// failure, FFmpeg missing included. Decoding and disc reads run on `pool`, FFmpeg on the awaiting coroutine's
    /// executor, where it resumes. Cancelling it throws `operation_aborted` (see `ThreadPool::run`).
    static asio::awaitable<std::optional<std::string>> produce(Key key, Clock& clock, TrackChoices& choices,
                                                               ThreadPool& pool);

    /// The in-process JPEG of a frame, no larger than `width` × `width`. Blocks.
    static std::optional<std::string> decodedFrame(const std::filesystem::path& file, double seconds,
                                                   std::int64_t width);

    /// FFmpeg's command line for a frame of a file or link at `seconds` (a whole number) scaled to `width`.
    static std::vector<std::string> arguments(const std::string& source, std::int64_t seconds, std::int64_t width);
    /// The same for a DVD title's program stream on standard input.
    static std::vector<std::string> discArguments(std::int64_t width);

    /// The file a source names: a path, or the path of a "file:" URL; nothing for another link.
    static std::optional<std::filesystem::path> localFile(const std::string& source);
    /// The source's path extension in lower case, without the dot ("" when none).
    static std::string extension(const std::string& source);

    struct State;

private:
    std::shared_ptr<State> state_;
};

}  // namespace vistagon
