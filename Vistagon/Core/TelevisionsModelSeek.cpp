// Seek, skip and the position estimate, and track switching.
#include "Vistagon/Core/TelevisionsModel.h"

#include <algorithm>
#include <chrono>

#include "Platform/AsyncExecutor.h"
#include "Vistagon/Core/ErrorSentence.h"
#include "Vistagon/Core/ModelReports.h"
#include "Vistagon/Core/detail/ModelSteps.h"
#include "VistagonServer/Media/TrackChoice.h"
#include "VistagonServer/Playback/RunningMediaServer.h"
#include "VistagonServer/Playback/SeekVerification.h"
#include "VistagonServer/ResourceBundle.h"

namespace vistagon {

namespace {

using namespace std::chrono_literals;
using detail::cancelledNow;

/// How long a skip waits for the next one before its burst seeks.
constexpr auto skipPause = 400ms;
constexpr auto seekBusyPause = 100ms;

asio::awaitable<void> seekOnServer(std::shared_ptr<RunningMediaServer> server, Television television,
                                   std::int64_t seconds) {
    co_await server->seek(std::move(television), seconds);
}

asio::awaitable<void> seekOnTelevision(Television television, std::int64_t seconds, Clock& clock) {
    co_await seekWithVerification(television, seconds, clock);
}

asio::awaitable<void> pause(Clock& clock, Clock::Duration duration) {
    try {
        co_await clock.sleep(duration);
    } catch (const std::exception&) {
        // A pause cut short by a newer skip ends at once.
    }
}

asio::awaitable<std::optional<PlaybackResult>> applyTracks(std::shared_ptr<RunningMediaServer> server,
                                                           TrackChoice choice, TrackScope scope,
                                                           std::filesystem::path file, Television television) {
    co_return co_await server->applyTracks(std::move(choice), scope, std::move(file), std::move(television));
}

}  // namespace

asio::awaitable<void> TelevisionsModel::seek(Television television, std::int64_t seconds, CommandContext context) {
    // Not a start: the statistics hear nothing, a bound outcome hears that nothing was done.
    if (busy.get()) {
        if (context.outcome)
            context.outcome->error = busySentence();
        co_return;
    }
    const auto device = television.controlURL;
    // A seek that ends a skip burst counts as the skip's.
    if (!skipDelays->contains(device) && !seekTargets->contains(device))
        services_.reports->featureUsed(ModelFeature::seek, context);
    seekTargets.modify([&](auto& targets) { targets.insert_or_assign(device, seconds); });
    busy.set(true);
    error.set(std::nullopt);

    // This server's own video is sought through it, so that its monitor and conversions follow; anything else the
    // TV plays is sought on the TV alone.
    const auto server = running.get();
    bool served = false;
    if (const auto sampled = playbackByDevice->find(device); server && sampled != playbackByDevice->end())
        served = server->server().videos().fileURL(sampled->second.mediaURL).has_value();
    std::exception_ptr failure;
    try {
        if (served)
            co_await runOn(services_.engine, seekOnServer(server, television, seconds));
        else
            co_await runOn(services_.engine, seekOnTelevision(television, seconds, *services_.clock));
    } catch (...) {
        failure = std::current_exception();
    }
    const auto state = co_await asio::this_coro::cancellation_state;
    if (!cancelledNow(state)) {
        if (failure)
            report(errorSentence(failure), context);
        else
            co_await refreshPlayback(television);
    }
    busy.set(false);
    clearPendingSeek(device, seconds);
}

void TelevisionsModel::clearPendingSeek(const std::string& deviceURL, std::int64_t seconds) {
    const auto target = seekTargets->find(deviceURL);
    if (target == seekTargets->end() || target->second != seconds || skipDelays->contains(deviceURL))
        return;
    seekTargets.modify([&](auto& targets) { targets.erase(deviceURL); });
}

asio::awaitable<void> TelevisionsModel::skip(Television television, std::int64_t seconds, CommandContext context) {
    services_.reports->featureUsed(ModelFeature::skip, context);
    const auto device = television.controlURL;
    const auto sampled = playbackByDevice->find(device);
    // A duration of 0 is as unknown as none: there is no end to clamp to.
    if (sampled == playbackByDevice->end() || !sampled->second.durationSeconds || *sampled->second.durationSeconds <= 0)
        co_return;
    const auto duration = *sampled->second.durationSeconds;
    const auto pending = seekTargets->find(device);
    const auto base = pending != seekTargets->end() ? pending->second : position(device, services_.clock->wallNow());
    const auto target = std::min(std::max<std::int64_t>(base + seconds, 0), duration - 1);
    seekTargets.modify([&](auto& targets) { targets.insert_or_assign(device, target); });

    if (const auto previous = skipDelays->find(device); previous != skipDelays->end())
        previous->second.cancel();
    const auto delay = ModelTask::start(services_.main, pause(*services_.clock, skipPause));
    skipDelays.modify([&](auto& delays) { delays.insert_or_assign(device, delay); });
    const std::weak_ptr<const bool> alive = alive_;
    co_await delay.wait();
    while (!alive.expired() && busy.get())
        co_await pause(*services_.clock, seekBusyPause);
    if (alive.expired())
        co_return;
    const auto current = skipDelays->find(device);
    const auto burst = seekTargets->find(device);
    // A later skip replaced this one and seeks itself.
    if (current == skipDelays->end() || !(current->second == delay) || burst == seekTargets->end())
        co_return;
    const auto final = burst->second;
    skipDelays.modify([&](auto& delays) { delays.erase(device); });
    co_await seek(std::move(television), final, std::move(context));
}

std::int64_t TelevisionsModel::position(const std::string& deviceURL, WallTime at) const {
    const auto sampled = playbackByDevice->find(deviceURL);
    if (sampled == playbackByDevice->end() || !sampled->second.positionSeconds)
        return 0;
    const auto& playback = sampled->second;
    const auto position = *playback.positionSeconds;
    const auto when = sampledAt->find(deviceURL);
    if (playback.state != TelevisionPlaybackState::playing || when == sampledAt->end())
        return position;
    const auto elapsed = std::chrono::duration_cast<std::chrono::seconds>(at - when->second).count();
    const auto sum = elapsed >= 1 ? position + elapsed : position;
    return playback.durationSeconds ? std::min(*playback.durationSeconds, sum) : sum;
}

asio::awaitable<void> TelevisionsModel::switchTracks(TrackChoice choice, TrackScope scope, std::filesystem::path file,
                                                     Television television, CommandContext context) {
    const auto server = running.get();
    if (!server)
        co_return;
    // Counted before the busy guard, as the user asked for them either way.
    services_.reports->featureUsed(ModelFeature::tracks, context);
    if (choice.subtitleDelay)
        services_.reports->featureUsed(ModelFeature::subtitleDelay, context);
    StartOperation operation = [this, server, choice = std::move(choice), scope, file = std::move(file),
                                television = std::move(television)]() -> asio::awaitable<PlaybackResult> {
        playbackStatus.set(localized("Switching tracks…"));
        auto restart = applyTracks(server, choice, scope, file, television);
        const auto result = co_await runOn(services_.engine, std::move(restart));
        co_return result.value_or(PlaybackResult::playing());
    };
    co_await runPlayback(RunOptions(), std::move(context), std::move(operation));
}

}  // namespace vistagon
