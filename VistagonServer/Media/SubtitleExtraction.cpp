/*
 * Extracts one subtitle track of a video as SRT by running FFmpeg, and lets requests for the same
 * file version and track share a run. A request looks its key up in a table; the first to miss
 * adds an entry, spawns a detached run and then waits like the others. The run stores its text or
 * exception in the entry and wakes the waiters. Successes stay in the table as a cache, failures
 * are removed. The table has no lock, so callers and runs must share one executor.
 */
#include "VistagonServer/Media/SubtitleExtraction.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <exception>
#include <system_error>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/this_coro.hpp>
#include <fmt/format.h>

#include "Platform/AsyncWaitList.h"
#include "VistagonServer/ResourceBundle.h"

namespace vistagon {

// Shared by the table, the run and the waiting requests, so dropping it from the table does not
// take it from those still using it. `subtitles` and `failure` mean something once `finished` is
// true.
struct SubtitleExtraction::Pending {
    std::string stamp;
    AsyncWaitList waiters;
    bool finished = false;  // under waiters' lock
    std::string subtitles;
    std::exception_ptr failure;
};

namespace {

constexpr std::uintmax_t bytesPerSecond = 50'000'000;

std::string missingFFmpegSentence() {
    return localized("Embedded subtitles need FFmpeg. {}",
                     localized("Vistagon\u2019s copy of FFmpeg is missing. Reinstall Vistagon."));
}

}  // namespace

FFmpegRun executableFFmpegRun(Clock& clock, std::filesystem::path executable) {
    // The coroutine reaches `clock` and `executable` through the closure, so the returned function
    // must stay alive until the awaited run ends.
    return [&clock, executable = std::move(executable)](
               std::vector<std::string> arguments,
               Clock::Duration timeout) -> asio::awaitable<std::optional<ChildProcessResult>> {
        std::error_code error;
        // Checked at each run, so an executable added or removed later is noticed without a
        // restart.
        if (!std::filesystem::is_regular_file(executable, error) || ::access(executable.c_str(), X_OK) != 0) {
            co_return std::nullopt;
        }
        ChildProcessRunOptions options;
        options.timeout = timeout;
        // g++ 12: no temporaries with destructors inside a co_await expression.
        auto operation = ChildProcess::run(clock, executable, std::move(arguments), std::move(options));
        auto result = co_await std::move(operation);
        co_return result;
    };
}

SubtitleExtraction::SubtitleExtraction(FFmpegRun run)
    : run_(std::move(run)), extractions_(std::make_shared<std::map<std::string, std::shared_ptr<Pending>>>()) {}

std::vector<std::string> SubtitleExtraction::arguments(const std::filesystem::path& file, const MediaTrack& track) {
    // `0:s:N` counts subtitle streams alone, from zero: ordinal 1 is the second subtitle stream,
    // however many video and audio streams precede it.
    return {"-nostdin", "-v",    "error", "-i", file.string(), "-map", fmt::format("0:s:{}", track.ordinal),
            "-c:s",     "srt",   "-f",    "srt", "pipe:1"};
}

Clock::Duration SubtitleExtraction::timeout(std::uintmax_t fileSize) {
    const auto bySize = std::chrono::seconds(static_cast<std::int64_t>(
        std::min<std::uintmax_t>(fileSize / bytesPerSecond, std::uintmax_t{1} << 40)));
    // The size takes over above 30 GB: 20 GB gives 400 s, so 10 minutes holds, while 60 GB gives
    // 1200 s.
    return std::max<Clock::Duration>(std::chrono::minutes(10), bySize);
}

asio::awaitable<std::string> SubtitleExtraction::extractSubtitles(FFmpegRun run, std::filesystem::path file,
                                                                  MediaTrack track) {
    std::error_code error;
    const auto size = std::filesystem::file_size(file, error);
    auto runArguments = arguments(file, track);
    // On failure `file_size` returns the largest integer, hence the 0, which yields the 10-minute
    // limit. `run` is a by-value parameter so that its closure lives in this frame during the
    // wait.
    auto operation = run(std::move(runArguments), timeout(error ? 0 : size));
    const auto result = co_await std::move(operation);
    if (!result) throw SubtitleError(missingFFmpegSentence());
    // Partial output from a timeout or the output limit is refused, and so is a successful run
    // that wrote nothing.
    if (!result->status.succeeded() || result->timedOut || result->outputLimitReached || result->output.empty()) {
        throw SubtitleError(localized("Vistagon could not read the {} subtitles from this video.", track.label()));
    }
    co_return result->output;
}

asio::awaitable<std::string> SubtitleExtraction::subtitles(std::filesystem::path file, MediaTrack track) {
    // One entry per file and track: a new version of the file replaces the old one's entry, so the table
    // does not grow with every edit.
    const auto stamp = fileStamp(file);
    // Cuts size and time off the stamp, searching from the end because a path may itself contain a
    // bar: "/v/a|b.mkv|900|12.0" and track 3 give the key "/v/a|b.mkv#3".
    const auto pathEnd = stamp.rfind('|', stamp.rfind('|') - 1);
    const auto key = fmt::format("{}#{}", stamp.substr(0, pathEnd), track.number);
    auto found = extractions_->find(key);
    // A run still working for the old version holds its own `Pending`, so its waiters get their
    // answer.
    if (found != extractions_->end() && found->second->stamp != stamp) {
        extractions_->erase(found);
        found = extractions_->end();
    }
    if (found == extractions_->end()) {
        auto pending = std::make_shared<Pending>();
        pending->stamp = stamp;
        found = extractions_->emplace(key, pending).first;
        // The run keeps the table alive, so it may outlive this object.
        auto work = [extractions = extractions_, pending, key, run = run_, file, track]() -> asio::awaitable<void> {
            std::string subtitles;
            std::exception_ptr failure;
            // An exception must not leave the detached coroutine, or the waiters would never be
            // woken.
            try {
                auto operation = extractSubtitles(run, file, track);
                subtitles = co_await std::move(operation);
            } catch (...) {
                failure = std::current_exception();
            }
            if (failure) {
                // Forget the failure, so the next request runs FFmpeg again.
                const auto entry = extractions->find(key);
                // A newer file version may have taken this key meanwhile; its entry has to stay.
                if (entry != extractions->end() && entry->second == pending) extractions->erase(entry);
            }
            const auto held = pending->waiters.lock();
            pending->subtitles = std::move(subtitles);
            pending->failure = failure;
            pending->finished = true;
            pending->waiters.wakeAll(held);
        };
        // The run touches the table again after a failure, so it goes on the caller's executor.
        const auto executor = co_await asio::this_coro::executor;
        asio::co_spawn(executor, std::move(work), asio::detached);
    }
    // Copied out of the table, since other requests may erase the entry during the wait and
    // invalidate `found`.
    const auto pending = found->second;
    const std::function<bool()> stillWaiting = [&pending] { return !pending->finished; };
    co_await pending->waiters.wait(stillWaiting);
    if (pending->failure) std::rethrow_exception(pending->failure);
    co_return pending->subtitles;
}

std::string SubtitleExtraction::fileStamp(const std::filesystem::path& file) {
    std::error_code error;
    // Resolves what exists of the path, so a missing file still gets a stable key.
    auto path = std::filesystem::weakly_canonical(file, error);
    if (error) path = file.lexically_normal();
    struct stat status {};
    std::uintmax_t size = 0;
    double time = 0;
    if (::stat(file.c_str(), &status) == 0) {
        size = static_cast<std::uintmax_t>(status.st_size);
        // The nanoseconds help tell apart two saves of equal size within one second.
        time = static_cast<double>(status.st_mtim.tv_sec) + static_cast<double>(status.st_mtim.tv_nsec) / 1e9;
    }
    // Shortest text that reads back as the same double, always with a fraction ("12.0").
    auto timeText = fmt::format("{}", time);
    if (timeText.find_first_of(".eE") == std::string::npos && timeText.find_first_of("ni") == std::string::npos) {
        timeText += ".0";
    }
    return fmt::format("{}|{}|{}", path.string(), size, timeText);
}

}  // namespace vistagon
