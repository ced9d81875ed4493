/*
 * Extracts one embedded text subtitle track as SRT by running FFmpeg, and builds text stamps that
 * identify a file's present state. extractSubtitles is the main path: it sizes the time limit from
 * the file, builds the command line, awaits the runner it was given and turns unusable results
 * into a SubtitleError. executableFFmpegRun makes such a runner from a real program. The stamp
 * functions run no process and share one time format, so their texts can be compared with each
 * other.
 */
#include "VistagonServer/Conversion/SubtitleExtraction.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <exception>
#include <system_error>

#include <fmt/format.h>

#include "Platform/Paths.h"
#include "VistagonServer/Conversion/FFmpeg.h"
#include "VistagonServer/ResourceBundle.h"

namespace vistagon {

namespace {

// The size rule overtakes the ten-minute minimum only above 30 GB: 600 s times 50,000,000 bytes is
// 30,000,000,000 bytes.
constexpr std::uintmax_t bytesPerSecond = 50'000'000;

std::string missingFFmpegSentence() {
    return localized("Embedded subtitles need FFmpeg. {}",
                     localized("Vistagon\u2019s copy of FFmpeg is missing. Reinstall Vistagon."));
}

// A double has about a quarter of a microsecond of resolution at present-day epoch times, so two
// changes closer together than that can give the same value.
double modificationTime(const struct stat& status) {
    return static_cast<double>(status.st_mtim.tv_sec) + static_cast<double>(status.st_mtim.tv_nsec) / 1e9;
}

// Shortest text that reads back as the same double, always with a fraction ("12.0").
std::string timeText(double time) {
    auto text = fmt::format("{}", time);
    // The search for "n" or "i" leaves "nan" and "inf" alone, and text with a point or exponent is
    // already recognisable as floating point; 12 prints as "12" and becomes "12.0".
    if (text.find_first_of(".eE") == std::string::npos && text.find_first_of("ni") == std::string::npos)
        text += ".0";
    return text;
}

}  // namespace

FFmpegRun executableFFmpegRun(Clock& clock, std::optional<std::filesystem::path> fixed) {
    return [&clock,
            fixed = std::move(fixed)](std::vector<std::string> arguments,
                                      Clock::Duration timeout) -> asio::awaitable<std::optional<ChildProcessResult>> {
        // Looked up on every run: the program may be removed or (in tests) pointed elsewhere meanwhile.
        const auto executable = fixed ? fixed : FFmpeg::executable();
        std::error_code error;
        // The regular-file test is needed besides X_OK, because a directory with search permission
        // also passes access().
        if (!executable || !std::filesystem::is_regular_file(*executable, error)
            || ::access(executable->c_str(), X_OK) != 0) {
            co_return std::nullopt;
        }
        ChildProcessRunOptions options;
        options.timeout = timeout;
        // g++ 12: no temporaries with destructors inside a co_await expression.
        auto operation = ChildProcess::run(clock, *executable, std::move(arguments), std::move(options));
        auto result = co_await std::move(operation);
        co_return result;
    };
}

// The ordinal counts from zero among subtitle streams only, so ordinal 2 gives "0:s:2", the third
// subtitle stream whatever its absolute stream index.
std::vector<std::string> SubtitleExtraction::arguments(const std::filesystem::path& file, const MediaTrack& track) {
    std::vector<std::string> arguments = {"-nostdin", "-v", "error"};
    const auto input = FFmpeg::localInput(file);
    arguments.insert(arguments.end(), input.begin(), input.end());
    arguments.insert(arguments.end(),
                     {"-map", fmt::format("0:s:{}", track.ordinal), "-c:s", "srt", "-f", "srt", "pipe:1"});
    return arguments;
}

Clock::Duration SubtitleExtraction::timeout(std::uintmax_t fileSize) {
    // Whole seconds, rounded down: a 100 GB file gives 2000 s, while a 10 GB file gives 200 s and
    // so gets the ten minutes.
    const auto bySize = std::chrono::seconds(
        static_cast<std::int64_t>(std::min<std::uintmax_t>(fileSize / bytesPerSecond, std::uintmax_t{1} << 40)));
    return std::max<Clock::Duration>(std::chrono::minutes(10), bySize);
}

asio::awaitable<std::string> SubtitleExtraction::extractSubtitles(FFmpegRun run, std::filesystem::path file,
                                                                  MediaTrack track) {
    std::error_code error;
    const auto size = std::filesystem::file_size(file, error);
    auto runArguments = arguments(file, track);
    // On failure file_size returns the largest possible value, so the error must be turned into 0
    // here, which yields the minimum limit. The runner is a by-value parameter, so this
    // coroutine's frame keeps its captures alive while the call is suspended.
    auto operation = run(std::move(runArguments), timeout(error ? 0 : size));
    const auto result = co_await std::move(operation);
    if (!result)
        throw SubtitleError(missingFFmpegSentence());
    // A run cut off by time or by the output limit may hold only part of the track, so its text is
    // discarded. Empty output is an error even after a successful exit.
    if (!result->status.succeeded() || result->timedOut || result->outputLimitReached || result->output.empty()) {
        throw SubtitleError(localized("Vistagon could not read the {} subtitles from this video.", track.label()));
    }
    co_return result->output;
}

std::string SubtitleExtraction::fileStamp(const std::filesystem::path& file) {
    // Resolves what exists of the path, so a missing file still gets a stable key.
    const std::filesystem::path path = Paths::canonicalPath(file);
    struct stat status {};
    if (::stat(file.c_str(), &status) != 0)
        return fmt::format("{}|0|{}", path.string(), timeText(0));
    return fmt::format("{}|{}|{}", path.string(), status.st_size, timeText(modificationTime(status)));
}

std::string SubtitleExtraction::modificationTimeText(const std::filesystem::path& file) {
    struct stat status {};
    return timeText(::stat(file.c_str(), &status) == 0 ? modificationTime(status) : 0);
}

}  // namespace vistagon
