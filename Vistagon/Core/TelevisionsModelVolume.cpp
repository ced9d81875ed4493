// TV volume on the model, and the timed sleep timers.
#include "Vistagon/Core/TelevisionsModel.h"

#include <algorithm>
#include <chrono>

#include "Platform/AsyncExecutor.h"
#include "Vistagon/Core/ErrorSentence.h"
#include "Vistagon/Core/ModelReports.h"
#include "VistagonServer/ResourceBundle.h"

namespace vistagon {

namespace {

using namespace std::chrono_literals;

constexpr auto busyLook = 1s;

asio::awaitable<TelevisionVolume> readVolume(Television television) { co_return co_await television.volume(); }

asio::awaitable<void> sendVolume(Television television, std::int64_t level) { co_await television.setVolume(level); }

bool stillPlays(const std::map<std::string, TelevisionPlayback>& samples, const std::string& device) {
    const auto sampled = samples.find(device);
    if (sampled == samples.end())
        return false;
    const auto state = sampled->second.state;
    return state == TelevisionPlaybackState::playing || state == TelevisionPlaybackState::paused
           || state == TelevisionPlaybackState::loading;
}

}  // namespace

asio::awaitable<void> TelevisionsModel::applyVolume(std::int64_t level, Television television, CommandContext context) {
    services_.reports->featureUsed(ModelFeature::volume, context);
    try {
        co_await runOn(services_.engine, sendVolume(television, std::clamp<std::int64_t>(level, 0, 100)));
    } catch (...) {
        report(errorSentence(std::current_exception()), context);
    }
    // Either way: the level read back shows what the TV really has.
    co_await refreshVolume(std::move(television));
}

asio::awaitable<void> TelevisionsModel::refreshVolume(Television television) {
    std::optional<TelevisionVolume> volume;
    try {
        volume = co_await runOn(services_.engine, readVolume(television));
    } catch (const std::exception&) {
        // An entry read before stays; a TV without volume control never gets one.
    }
    if (volume)
        volumeByDevice.modify([&](auto& volumes) { volumes.insert_or_assign(television.controlURL, *volume); });
}

asio::awaitable<void> TelevisionsModel::changeVolume(std::int64_t step, Television television, CommandContext context) {
    const auto device = television.controlURL;
    if (!volumeByDevice->contains(device))
        co_await refreshVolume(television);
    const auto known = volumeByDevice->find(device);
    if (known == volumeByDevice->end())
        co_return;
    // Shown before the TV answers, so quick steps add up on the stepped level.
    const TelevisionVolume stepped{std::clamp<std::int64_t>(known->second.level + step, 0, 100), known->second.muted};
    volumeByDevice.modify([&](auto& volumes) { volumes.insert_or_assign(device, stepped); });
    services_.reports->featureUsed(ModelFeature::volume, context);
    try {
        co_await runOn(services_.engine, sendVolume(television, stepped.level));
    } catch (...) {
        report(errorSentence(std::current_exception()), context);
    }
    co_await refreshVolume(std::move(television));
}

asio::awaitable<void> TelevisionsModel::checkSleepTimer(std::string deviceURL) {
    const auto timer = sleepTimers->find(deviceURL);
    if (timer == sleepTimers->end() || !timer->second.isDue(services_.clock->wallNow()))
        co_return;
    // Gone before anything else: a timer fires once, even for a TV that is gone or idle.
    sleepTimers.modify([&](auto& timers) { timers.erase(deviceURL); });
    const auto television = this->television(deviceURL);
    if (!television || !stillPlays(playbackByDevice.get(), deviceURL))
        co_return;
    const std::weak_ptr<const bool> alive = alive_;
    for (;;) {
        // A stop dropped by a busy command is tried again after it, for as long as the TV still plays.
        while (busy.get()) {
            try {
                co_await services_.clock->sleep(busyLook);
            } catch (const std::exception&) {
                co_return;
            }
            if (alive.expired() || !stillPlays(playbackByDevice.get(), deviceURL))
                co_return;
        }
        auto context = CommandContext::bound(CommandOrigin::automatic);
        co_await control(TelevisionControl::stop, *television, context);
        if (alive.expired())
            co_return;
        if (context.outcome->error == busySentence())
            continue;
        // Announced only for a stop that was sent and succeeded.
        if (!context.outcome->error)
            playbackStatus.set(localized("Sleep timer: stopped playback on {}.", tileName(*television)));
        co_return;
    }
}

asio::awaitable<void> TelevisionsModel::runSleepTimers() {
    for (;;) {
        const std::pair<std::string, SleepTimer::Date>* earliest = nullptr;
        std::pair<std::string, SleepTimer::Date> candidate;
        for (const auto& [device, timer] : sleepTimers.get()) {
            const auto* date = timer.date();
            if (date && (!earliest || *date < earliest->second)) {
                candidate = {device, *date};
                earliest = &candidate;
            }
        }
        if (!earliest)
            co_return;
        const auto wait =
            std::max(Clock::Duration::zero(),
                     std::chrono::duration_cast<Clock::Duration>(candidate.second - services_.clock->wallNow()));
        try {
            co_await services_.clock->sleep(wait);
        } catch (const std::exception&) {
            co_return;
        }
        // Woken before the moment (the wall clock was set back): wait again instead of losing the timer.
        if (candidate.second > services_.clock->wallNow())
            continue;
        // A task of its own: removing the timer restarts this loop, which must not cut the stop short.
        spawn(checkSleepTimer(candidate.first));
        co_return;
    }
}

}  // namespace vistagon
