#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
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

/// The FFmpeg at `executable`, run through `ChildProcess`; absent when that is not an executable file. Without
/// `executable`, the program that `FFmpeg::executable()` names when the run starts (Helpers/ffmpeg beside our
/// executable). `clock` must outlive the function.
FFmpegRun executableFFmpegRun(Clock& clock, std::optional<std::filesystem::path> executable = std::nullopt);

/// Takes embedded text subtitles out of video files as SRT, one FFmpeg run per call; `TrackServing` shares the
/// runs and keeps their results.
class SubtitleExtraction {
public:
    /// The SRT of the track (UTF-8, as FFmpeg writes it). Throws `SubtitleError`, or the launch error of the runner.
    static asio::awaitable<std::string> extractSubtitles(FFmpegRun run, std::filesystem::path file, MediaTrack track);

    /// The arguments that write the track (its ordinal among the file's subtitle streams) as SRT to standard output.
    static std::vector<std::string> arguments(const std::filesystem::path& file, const MediaTrack& track);

    /// 10 minutes, or 1 s per 50 MB of file when that is longer: generous, yet a hung FFmpeg cannot hold up
    /// every later request for the track.
    static Clock::Duration timeout(std::uintmax_t fileSize);

    /// The cache key of a file's present state: "resolved path|size|modification time" ("…|0|0.0" when unreadable).
    static std::string fileStamp(const std::filesystem::path& file);

    /// A modification time as the stamps write it: seconds since 1970, the shortest text that reads back as the
    /// same double, always with a fraction ("12.25", "12.0"); "0.0" when the file's status cannot be read.
    static std::string modificationTimeText(const std::filesystem::path& file);
};

}  // namespace vistagon
