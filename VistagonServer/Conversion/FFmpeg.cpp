/*
 * Finds the FFmpeg program, builds the input part of its command lines and runs it, either to
 * collect its output or to learn a file's playing time. The search result is remembered together
 * with change counts of the folders it depends on, so repeated calls look at the disk again only
 * after a change there. A duration comes from running the program on the file without an output
 * and parsing the report it prints on standard error. The demuxer chosen from the file's extension
 * decides both how the input is opened and how its tracks are addressed.
 */
#include "VistagonServer/Conversion/FFmpeg.h"

#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <memory>
#include <mutex>
#include <utility>

#include <fmt/format.h>

#include "Platform/FolderWatch.h"
#include "Platform/NumberFormat.h"
#include "Platform/Text.h"

namespace vistagon {

namespace fs = std::filesystem;

namespace {

// Guards the override and the remembered answer. It is not recursive, so code holding it must not
// call executable() or create or destroy a ScopedLocation.
std::mutex locationMutex;
std::optional<fs::path> locationOverride;

// The last answer for a location, kept while the kernel reports no change in the folders it depends on: the
// location's own and, for a link (the build's usual helper), its target's.
struct KnownProgram {
    fs::path location;
    std::vector<std::pair<std::shared_ptr<const FolderWatch>, std::uint64_t>> folders;
    std::optional<fs::path> answer;

    // The location is compared as well, so setting or removing an override makes the old answer
    // unusable without clearing it. An entry without watched folders never holds.
    bool holds(const fs::path& asked) const {
        return asked == location && !folders.empty()
               && std::none_of(folders.begin(), folders.end(),
                               [](const auto& folder) { return folder.first->changedSince(folder.second); });
    }
};
std::optional<KnownProgram> knownProgram;  // under locationMutex

// Where a link points, even when nothing is there yet (the program may be installed later); nothing for a file.
std::optional<fs::path> linkTarget(const fs::path& location) {
    std::error_code error;
    auto target = fs::read_symlink(location, error);
    if (error)
        return std::nullopt;
    // A relative link counts from the folder the link is in, not from the working directory:
    // "../ff/ffmpeg" in /opt/app/Helpers means /opt/app/ff/ffmpeg.
    if (target.is_relative())
        target = location.parent_path() / target;
    // Resolves the part of the path that exists and accepts a missing rest. If even that fails,
    // the path is only tidied as text.
    const auto resolved = fs::weakly_canonical(target, error);
    return error ? target.lexically_normal() : resolved;
}

std::optional<fs::path> executableFolder() {
    std::error_code error;
    const fs::path self = fs::read_symlink("/proc/self/exe", error);
    if (error)
        return std::nullopt;
    return self.parent_path();
}

std::string lowercaseExtension(const fs::path& file) { return text::asciiLowercased(file.extension().string()); }

/// Pieces of `text` between occurrences of `separator`, without the empty ones.
std::vector<std::string_view> nonEmptyPieces(std::string_view text, std::string_view separator) {
    std::vector<std::string_view> pieces;
    while (true) {
        const auto found = text.find(separator);
        const auto piece = text.substr(0, found);
        if (!piece.empty())
            pieces.push_back(piece);
        if (found == std::string_view::npos)
            return pieces;
        text.remove_prefix(found + separator.size());
    }
}

}  // namespace

std::optional<fs::path> FFmpeg::executable() {
    std::lock_guard lock(locationMutex);
    fs::path location;
    if (locationOverride) {
        location = *locationOverride;
    } else {
        // Asked on every request of a TV: the program's own folder does not move while it runs.
        static const auto folder = executableFolder();
        // The folder is looked up once per process, so a failed lookup is kept for good as well.
        if (!folder)
            return std::nullopt;
        location = *folder / "Helpers" / "ffmpeg";
    }
    if (knownProgram && knownProgram->holds(location))
        return knownProgram->answer;
    KnownProgram known{location, {}, std::nullopt};
    std::error_code error;
    std::vector<fs::path> folders{location.parent_path()};
    // A target in the same folder as the link needs no second watch.
    if (const auto target = linkTarget(location); target && target->parent_path() != folders.front())
        folders.push_back(target->parent_path());
    // The counts before the look, so a change during it is seen next time.
    for (const auto& folder : folders) {
        auto watch = FolderWatch::of(folder);
        const auto seen = watch->count();
        known.folders.emplace_back(std::move(watch), seen);
    }
    // A folder is executable too, but it is no program.
    if (fs::is_regular_file(location, error) && ::access(location.c_str(), X_OK) == 0)
        known.answer = location;
    // A missing program is remembered too; installing it later changes a watched folder and so
    // brings about a new look.
    knownProgram = std::move(known);
    return knownProgram->answer;
}

// The earlier override is kept and put back at the end, so nested scopes work as long as they end
// in reverse order.
FFmpeg::ScopedLocation::ScopedLocation(fs::path location) {
    std::lock_guard lock(locationMutex);
    previous_ = std::exchange(locationOverride, std::move(location));
}

FFmpeg::ScopedLocation::~ScopedLocation() {
    std::lock_guard lock(locationMutex);
    locationOverride = std::move(previous_);
}

asio::awaitable<std::optional<std::string>> FFmpeg::probeOutput(fs::path file, Clock& clock) {
    const auto program = executable();
    if (!program)
        co_return std::nullopt;
    // No output file is named, so FFmpeg describes the input on standard error and then exits with
    // a failure status. That is expected here, which is why the status is not looked at.
    std::vector<std::string> arguments = {"-nostdin", "-hide_banner"};
    const auto input = localInput(file);
    arguments.insert(arguments.end(), input.begin(), input.end());
    ChildProcessRunOptions options;
    options.process.errorOutput = ErrorOutput::capture;
    options.process.errorOutputLimit = 1024 * 1024;
    // A probe that hangs on a strange file must not hold its caller for ever.
    options.timeout = std::chrono::minutes(2);
    try {
        auto result = co_await ChildProcess::run(clock, *program, std::move(arguments), std::move(options));
        co_return std::move(result.errorOutput);
    } catch (const ChildProcessError&) {
        co_return std::nullopt;
    }
}

asio::awaitable<std::optional<double>> FFmpeg::duration(fs::path file, Clock& clock) {
    const auto text = co_await probeOutput(std::move(file), clock);
    if (!text || text->empty())
        co_return std::nullopt;
    co_return parseDuration(*text);
}

// "  Duration: 01:02:03.50, start: 0.000000" is cut behind the marker and before the comma to
// 01:02:03.50, which gives 3600 + 120 + 3.5 = 3723.5 seconds. Only the first line with the marker
// counts; later ones are not tried.
std::optional<double> FFmpeg::parseDuration(std::string_view probeText) {
    const auto lines = nonEmptyPieces(probeText, "\n");
    const auto line = std::find_if(lines.begin(), lines.end(), [](std::string_view text) {
        return text.find("Duration:") != std::string_view::npos;
    });
    if (line == lines.end())
        return std::nullopt;
    const auto afterMarker = nonEmptyPieces(*line, "Duration:");
    if (afterMarker.empty())
        return std::nullopt;
    const auto fields = nonEmptyPieces(afterMarker.back(), ",");
    if (fields.empty())
        return std::nullopt;
    std::string_view time = fields.front();
    while (!time.empty() && (time.front() == ' ' || time.front() == '\t'))
        time.remove_prefix(1);
    while (!time.empty() && (time.back() == ' ' || time.back() == '\t'))
        time.remove_suffix(1);
    std::vector<double> numbers;
    // Pieces that are no number are left out, so "N/A" yields an empty list and fails the count
    // below.
    for (const auto piece : nonEmptyPieces(time, ":"))
        if (const auto number = number::parseDouble(piece))
            numbers.push_back(*number);
    if (numbers.size() != 3)
        return std::nullopt;
    const double seconds = numbers[0] * 3600 + numbers[1] * 60 + numbers[2];
    // Written as a negated comparison so that NaN is turned down along with zero and negative
    // times.
    if (!(seconds > 0) || !std::isfinite(seconds))
        return std::nullopt;
    return seconds;
}

asio::awaitable<FFmpeg::RunResult> FFmpeg::output(fs::path executable, std::vector<std::string> arguments,
                                                  std::optional<std::string> input, std::optional<double> timeout,
                                                  Clock& clock) {
    ChildProcessRunOptions options;
    options.input = std::move(input);
    // A timeout that is infinite or NaN sets no limit, and a negative one becomes 0. The upper
    // bound keeps the conversion to whole clock ticks from overflowing: 1e9 seconds are 1e18
    // nanoseconds, which still fit in 64 bits.
    if (timeout && std::isfinite(*timeout))
        options.timeout =
            std::chrono::duration_cast<Clock::Duration>(std::chrono::duration<double>(std::clamp(*timeout, 0.0, 1e9)));
    auto result = co_await ChildProcess::run(clock, std::move(executable), std::move(arguments), std::move(options));
    co_return RunResult{std::move(result.output), result.status};
}

// The case of the extension does not matter: "Film.MKV" is read as matroska.
std::optional<std::string> FFmpeg::demuxer(const fs::path& file) {
    const auto extension = lowercaseExtension(file);
    if (extension == ".mkv" || extension == ".mka" || extension == ".webm")
        return "matroska";
    if (extension == ".mp4" || extension == ".m4v" || extension == ".mov")
        return "mov";
    if (extension == ".ts")
        return "mpegts";
    return std::nullopt;
}

std::vector<std::string> FFmpeg::localInput(const fs::path& file, double start) {
    auto arguments = localInput(file);
    // Input options go before the "-i" that the plain form ends with.
    arguments.insert(arguments.end() - 2, {"-ss", number::fixed(start, 3), "-copyts"});
    return arguments;
}

std::vector<std::string> FFmpeg::localInput(const fs::path& file) {
    std::vector<std::string> arguments = {"-protocol_whitelist", "file,pipe"};
    if (const auto format = demuxer(file))
        arguments.insert(arguments.end(), {"-f", *format});
    arguments.insert(arguments.end(), {"-i", inputName(file)});
    return arguments;
}

std::string FFmpeg::streamSpecifier(const fs::path& file, const MediaTrack& track) {
    const auto format = demuxer(file);
    if (format == "mpegts" || format == "mov")
        return fmt::format("0:i:0x{:x}", track.number);
    const char* kind = track.kind == MediaTrack::Kind::audio ? "a" : track.kind == MediaTrack::Kind::video ? "v" : "s";
    return fmt::format("0:{}:{}", kind, track.ordinal);
}

// If the absolute path cannot be determined, the path is used as given, still behind "file:".
std::string FFmpeg::inputName(const fs::path& file) {
    std::error_code error;
    const auto absolute = fs::absolute(file, error);
    return "file:" + (error ? file : absolute).string();
}

}  // namespace vistagon
