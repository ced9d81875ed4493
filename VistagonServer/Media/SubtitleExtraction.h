#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <boost/asio/awaitable.hpp>

#include "Platform/ChildProcess.h"
#include "Platform/Clock.h"
#include "Platform/UserError.h"
#include "VistagonServer/Media/MediaTrack.h"

namespace vistagon {

/// An embedded subtitle track that cannot be extracted; the sentence says why.
class SubtitleError : public UserError {
public:
    using UserError::UserError;
};

/// Runs FFmpeg with these arguments to its end, or until the time limit passes. Nothing when there is no FFmpeg
/// executable; a launch failure is thrown as the runner's own error. The one place that decides which FFmpeg runs.
using FFmpegRun = std::function<asio::awaitable<std::optional<ChildProcessResult>>(std::vector<std::string> arguments,
                                                                                  Clock::Duration timeout)>;

/// The FFmpeg at `executable`, run through `ChildProcess`; absent when that is not an executable file.
/// `clock` must outlive the function.
FFmpegRun executableFFmpegRun(Clock& clock, std::filesystem::path executable = "/usr/bin/ffmpeg");

/// Takes embedded text subtitles out of video files as SRT. Concurrent requests for the same file version and
/// track share one FFmpeg run and its result; a failed run is forgotten, so the next request tries again.
/// Use from one executor (or strand): the shared state is not locked.
class SubtitleExtraction {
public:
    explicit SubtitleExtraction(FFmpegRun run);

    /// The track's subtitles as SRT (UTF-8, as FFmpeg writes it). The run continues on the awaiting coroutine's
    /// executor even when the request that started it is cancelled, so the requests that share it still get it.
    /// Throws `SubtitleError`, or the launch error of the runner.
    asio::awaitable<std::string> subtitles(std::filesystem::path file, MediaTrack track);

    /// One FFmpeg run without sharing: the SRT of the track, or the errors above.
    static asio::awaitable<std::string> extractSubtitles(FFmpegRun run, std::filesystem::path file, MediaTrack track);

    /// The arguments that write the track (its ordinal among the file's subtitle streams) as SRT to standard output.
    static std::vector<std::string> arguments(const std::filesystem::path& file, const MediaTrack& track);

    /// 10 minutes, or 1 s per 50 MB of file when that is longer: generous, yet a hung FFmpeg cannot hold up
    /// every later request for the track.
    static Clock::Duration timeout(std::uintmax_t fileSize);

    /// The cache key of a file's present state: "resolved path|size|modification time" ("…|0|0.0" when unreadable).
    static std::string fileStamp(const std::filesystem::path& file);

    struct Pending;  // opaque; shared with the run that fills it

private:
    FFmpegRun run_;
    std::shared_ptr<std::map<std::string, std::shared_ptr<Pending>>> extractions_;
};

}  // namespace vistagon
