#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <boost/asio/awaitable.hpp>

#include "Platform/ChildProcess.h"
#include "Platform/Clock.h"
#include "VistagonServer/Media/MediaTrack.h"

namespace vistagon {

/// Where the FFmpeg program is, how long a file plays by its account, and running it to the end.
/// The program is `Helpers/ffmpeg` beside our own executable (the build links it to the system's ffmpeg);
/// it is never looked for anywhere else.
struct FFmpeg {
    /// How one run ended: all of standard output and the status.
    struct RunResult {
        std::string output;
        ExitStatus status;
    };

    /// Shown when the program is missing; features put a sentence of their own in front.
    static constexpr std::string_view missingSentence =
        "Vistagon\u2019s copy of FFmpeg is missing. Reinstall Vistagon.";

    /// The program, when the file is there and executable; checked again whenever its folder (or, for a link, its
    /// target's folder) changed since the last call.
    static std::optional<std::filesystem::path> executable();

    /// Points `executable()` at another file while it lives (tests hand in a script). Not for concurrent use.
    class ScopedLocation {
    public:
        explicit ScopedLocation(std::filesystem::path location);
        ~ScopedLocation();
        ScopedLocation(const ScopedLocation&) = delete;
        ScopedLocation& operator=(const ScopedLocation&) = delete;

    private:
        std::optional<std::filesystem::path> previous_;
    };

    /// The playing time in seconds that FFmpeg reports for `file`; nothing without the program, when it cannot
    /// start, or when its report has no usable duration. Runs on the awaiting coroutine's executor; cancelling it
    /// ends the probe.
    static asio::awaitable<std::optional<double>> duration(std::filesystem::path file,
                                                           Clock& clock = SystemClock::shared());

    /// FFmpeg's diagnostic text for `file` (standard error of a run without output), nothing when it cannot start.
    static asio::awaitable<std::optional<std::string>> probeOutput(std::filesystem::path file, Clock& clock);

    /// The duration in a probe's text: the first line with "Duration:", as hours:minutes:seconds before its first
    /// comma; nothing when that line does not hold three numbers or the time is not above zero.
    static std::optional<double> parseDuration(std::string_view probeText);

    /// Runs `executable` with `arguments` (without the program name) to its end, feeding `input` on standard input
    /// (the null device without it) and collecting standard output. A child still running after `timeout` is ended
    /// (SIGTERM, then SIGKILL after a grace period) and its output so far is returned with that status. Throws
    /// `ChildProcessError` only when the program cannot start; any status is a result. Runs on the awaiting
    /// coroutine's executor; cancelling it ends the child.
    static asio::awaitable<RunResult> output(std::filesystem::path executable, std::vector<std::string> arguments,
                                             std::optional<std::string> input = std::nullopt,
                                             std::optional<double> timeout = std::nullopt,
                                             Clock& clock = SystemClock::shared());

    /// The demuxer that reads `file`, as our own readers recognise it by its extension: "matroska", "mov" or
    /// "mpegts"; nothing for anything else (FFmpeg then probes, still limited to local files).
    static std::optional<std::string> demuxer(const std::filesystem::path& file);

    /// The input part of a command line for a local file: only files and pipes may be opened, the demuxer is pinned
    /// when known, the input is sought to `start` (three decimals in any locale) with timestamps kept. The path is
    /// given as "file:…", so no name is taken for an option or another protocol.
    static std::vector<std::string> localInput(const std::filesystem::path& file, double start);

    /// The same, read from its beginning with FFmpeg's own timestamps (no seek).
    static std::vector<std::string> localInput(const std::filesystem::path& file);

    /// The "-map" value of `track` in `file`: by stream id ("0:i:0x…") for MPEG-TS and MP4, whose ids FFmpeg reports
    /// as ours, and by the position among the tracks of its kind ("0:a:N") otherwise.
    static std::string streamSpecifier(const std::filesystem::path& file, const MediaTrack& track);

    /// The file as an FFmpeg input name: "file:" and the absolute path.
    static std::string inputName(const std::filesystem::path& file);
};

}  // namespace vistagon
