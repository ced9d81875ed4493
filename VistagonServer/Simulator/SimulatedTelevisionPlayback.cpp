// How the simulated TV opens media, lets its position run, notices the end and learns a real duration.
#include "VistagonServer/Simulator/SimulatedTelevision.h"

#include <charconv>
#include <cmath>
#include <exception>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/system/system_error.hpp>

#include "Platform/ChildProcess.h"

namespace vistagon::simulator {

namespace {

using namespace std::chrono_literals;

// A Play or Seek answer waits this long at most for the opening; a real set answers while still buffering.
constexpr Clock::Duration openingWait = 2s;
constexpr Clock::Duration durationProbeLimit = 5s;

// ffprobe's "format=duration" line in whole seconds, halves away from zero; nothing below 1 s or unreadable.
std::optional<std::int64_t> probedSeconds(std::string_view output) {
    while (!output.empty() && (output.back() == '\n' || output.back() == '\r' || output.back() == ' '))
        output.remove_suffix(1);
    double seconds = 0;
    const auto [end, error] = std::from_chars(output.data(), output.data() + output.size(), seconds);
    if (error != std::errc() || end != output.data() + output.size() || !std::isfinite(seconds) || seconds < 1
        || seconds >= 9.2e18)
        return std::nullopt;
    return std::llround(seconds);
}

}  // namespace

double SimulatedTelevision::currentPositionLocked() const {
    if (!anchor_)
        return positionAtAnchor_;
    return positionAtAnchor_ + std::chrono::duration<double>(clock_.now() - *anchor_).count() * settings_.speed;
}

void SimulatedTelevision::stopIfEndedLocked() {
    if (!anchor_ || !duration_)
        return;
    if (currentPositionLocked() >= static_cast<double>(*duration_)) {
        state_ = "STOPPED";
        anchor_.reset();
        positionAtAnchor_ = 0;
    }
}

boost::asio::awaitable<void> SimulatedTelevision::open(std::string url, std::string target,
                                                       std::optional<std::string> followUp, double position) {
    std::uint64_t id = 0;
    {
        const std::lock_guard lock(mutex_);
        id = ++openings_;
        opening_ = id;
        unfinishedOpenings_.insert(id);
    }
    // A task of its own: it goes on settling the state after the caller stopped waiting.
    boost::asio::co_spawn(
        executor_, runOpening(weak_from_this(), std::move(url), std::move(target), std::move(followUp), position, id),
        boost::asio::detached);
    const auto deadline = clock_.now() + openingWait;
    // This answer waits for its own opening, also when a newer one replaced it: each finished opening wakes
    // every waiter, and those whose opening still runs go back to waiting.
    const std::function<bool()> unsettled = [this, id] {
        const std::lock_guard lock(mutex_);
        return unfinishedOpenings_.contains(id);
    };
    try {
        using namespace boost::asio::experimental::awaitable_operators;
        while (unsettled() && clock_.now() < deadline) {
            auto sleeping = clock_.sleepUntil(deadline);
            auto settling = settled_.wait(unsettled);
            auto either = std::move(sleeping) || std::move(settling);
            co_await std::move(either);
        }
    } catch (const boost::system::system_error&) {
        // Cancelled (the server stopping): the answer goes out as it is.
    }
}

boost::asio::awaitable<void> SimulatedTelevision::runOpening(std::weak_ptr<SimulatedTelevision> weak, std::string url,
                                                             std::string target, std::optional<std::string> followUp,
                                                             double position, std::uint64_t id) {
    const auto television = weak.lock();
    if (!television)
        co_return;
    auto media = television->fetch(url, position);
    co_await std::move(media);
    if (followUp) {
        auto subtitles = television->fetch(*followUp, std::nullopt);
        co_await std::move(subtitles);
    }
    television->finishOpening(url, target, id);
}

void SimulatedTelevision::finishOpening(const std::string& url, const std::string& target, std::uint64_t id) {
    settle(url, target, id);
    // After the state changed, so a woken Play or Seek answers with the settled state.
    const auto held = settled_.lock();
    settled_.wakeAll(held);
}

void SimulatedTelevision::settle(const std::string& url, const std::string& target, std::uint64_t id) {
    const std::lock_guard lock(mutex_);
    unfinishedOpenings_.erase(id);
    if (opening_ == id)
        opening_.reset();
    if (uri_ != url || state_ != "TRANSITIONING")
        return;
    if (opensProgramStream_) {
        if (programStreamPlayerHangs_)
            return;
        playedProgramStream_ = true;
    }
    state_ = target;
    if (target == "PLAYING")
        anchor_ = clock_.now();
    else
        anchor_.reset();
}

boost::asio::awaitable<std::optional<std::int64_t>> SimulatedTelevision::loadDuration(std::string url) {
    ChildProcessRunOptions options;
    options.timeout = durationProbeLimit;
    options.outputLimit = 4096;
    options.process.terminationGrace = 1s;
    // Only network protocols: the link came from a control point, so it must not read local files.
    std::vector<std::string> arguments{"-v",
                                       "error",
                                       "-protocol_whitelist",
                                       "http,https,tcp,tls,crypto",
                                       "-show_entries",
                                       "format=duration",
                                       "-of",
                                       "default=noprint_wrappers=1:nokey=1",
                                       "-i",
                                       url};
    try {
        auto probing = ChildProcess::run(clock_, "/usr/bin/ffprobe", std::move(arguments), std::move(options));
        const auto result = co_await std::move(probing);
        // A failed probe prints no number, so its output alone decides.
        if (result.timedOut)
            co_return std::nullopt;
        co_return probedSeconds(result.output);
    } catch (const boost::system::system_error&) {
        throw;  // cancelled: the request that waits for it is gone
    } catch (const std::exception&) {
        co_return std::nullopt;  // no ffprobe here: the guess stays
    }
}

}  // namespace vistagon::simulator
