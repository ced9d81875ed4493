// The tile's TV volume slider and mute button, and its sleep-timer menu, acting on the model.
#include "Vistagon/Core/TelevisionsModel.h"

#include "Platform/AsyncExecutor.h"
#include "Vistagon/Core/ErrorSentence.h"
#include "Vistagon/Core/Listening/SleepTimerControl.h"
#include "Vistagon/Core/Listening/SoundControls.h"
#include "Vistagon/Core/ModelReports.h"

namespace vistagon {

namespace {

// Television is taken by value here and in sendMute, so each coroutine's frame keeps its own copy
// while it runs on the engine.
asio::awaitable<void> sendLevel(Television television, std::int64_t level) { co_await television.setVolume(level); }
asio::awaitable<void> sendMute(Television television, bool muted) { co_await television.setMuted(muted); }

}  // namespace

// A drag only changes the table entry that the slider shows. Nothing goes to the TV until
// releaseTelevisionVolume reads that entry back.
void TelevisionsModel::dragTelevisionVolume(double value, const Television& television) {
    const auto shown = volumeByDevice->find(television.controlURL);
    const auto dragged =
        sound::draggedVolume(value, shown == volumeByDevice->end() ? std::nullopt : std::optional(shown->second));
    volumeByDevice.modify([&](auto& volumes) { volumes.insert_or_assign(television.controlURL, dragged); });
}

asio::awaitable<void> TelevisionsModel::releaseTelevisionVolume(Television television, CommandContext context) {
    const auto shown = volumeByDevice->find(television.controlURL);
    // Without an entry there is no level to send, so the release ends before any use is reported.
    if (shown == volumeByDevice->end())
        co_return;
    // Copied out before the first co_await: the table can change while this coroutine is
    // suspended, which may leave the iterator dangling.
    const auto level = shown->second.level;
    services_.reports->featureUsed(ModelFeature::volume, context);
    try {
        co_await runOn(services_.engine, sendLevel(television, level));
    } catch (...) {
        report(errorSentence(std::current_exception()), context);
    }
    // The TV's own state is shown again, whatever it made of the change.
    co_await refreshVolume(television);
}

asio::awaitable<void> TelevisionsModel::toggleTelevisionMute(Television television, CommandContext context) {
    const auto shown = volumeByDevice->find(television.controlURL);
    // A TV with no entry counts as not muted, so its first toggle sends muted = true.
    const bool muted = shown != volumeByDevice->end() && shown->second.muted;
    services_.reports->featureUsed(ModelFeature::volume, context);
    try {
        co_await runOn(services_.engine, sendMute(television, !muted));
    } catch (...) {
        report(errorSentence(std::current_exception()), context);
    }
    // The new mute state is not written to the table before this read, unlike a dragged level. If
    // the read fails, the earlier entry stays as it was.
    co_await refreshVolume(television);
}

void TelevisionsModel::chooseSleepTimer(const sleepTimerControl::Item& item, const Television& television,
                                        CommandContext context) {
    const auto choice = sleepTimerControl::choose(item, services_.clock->wallNow());
    // No choice leaves a timer that is already set untouched.
    if (!choice)
        return;
    const auto& device = television.controlURL;
    // A choice that carries no timer switches the TV's timer off, and this is not reported as a
    // use of the feature.
    if (!choice->timer) {
        sleepTimers.modify([&](auto& timers) { timers.erase(device); });
        return;
    }
    // The table holds one timer per device URL, so a new choice replaces the one still waiting.
    sleepTimers.modify([&](auto& timers) { timers.insert_or_assign(device, *choice->timer); });
    services_.reports->featureUsed(ModelFeature::sleepTimer, context);
}

}  // namespace vistagon
