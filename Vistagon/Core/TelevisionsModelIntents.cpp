// The intents' actions: play a video and continue watching, transport, TV volume and sleep timer, with the TV wait,
// the wait while busy and one fresh outcome per command.
#include "Vistagon/Core/TelevisionsModel.h"

#include <algorithm>
#include <chrono>

#include "Platform/AsyncDeadline.h"
#include "Platform/ThreadPool.h"
#include "Platform/TimeText.h"
#include "Vistagon/Core/Intents/IntentFailure.h"
#include "Vistagon/Core/Intents/VideoEntity.h"
#include "Vistagon/Core/ModelReports.h"
#include "VistagonServer/Library/LibraryFolders.h"
#include "VistagonServer/ResourceBundle.h"

namespace vistagon {

namespace {

using namespace std::chrono_literals;

constexpr auto televisionWait = 10s;
constexpr auto televisionLook = 300ms;
constexpr int intentBusyLooks = 20;
constexpr auto intentBusyLook = 250ms;

IntentFailure notInLibrary() { return IntentFailure(localized("That video is not in the Vistagon library.")); }
IntentFailure noTelevision() { return IntentFailure(localized("No TV was found. Turn on the TV and try again.")); }
IntentFailure nothingPlaying() { return IntentFailure(localized("Nothing is playing from Vistagon.")); }

/// The sentence of a command run under `context`, or the error it reported.
std::string answer(const CommandContext& context, std::string sentence) {
    if (context.outcome && context.outcome->error)
        throw IntentFailure(*context.outcome->error);
    return sentence;
}

}  // namespace

asio::awaitable<void> TelevisionsModel::waitUntilFree() {
    co_await waitWhileBusy(intentBusyLooks, intentBusyLook);
    if (busy.get())
        throw IntentFailure(busySentence());
}

asio::awaitable<Television> TelevisionsModel::waitForTelevision() {
    // On the continuous clock: a wall clock set meanwhile neither stretches nor cuts the wait.
    const auto deadline = services_.clock->now() + televisionWait;
    for (;;) {
        const auto candidates = reachableTelevisions();
        const auto find = [&](const std::string& device) {
            return std::find_if(candidates.begin(), candidates.end(),
                                [&](const Television& television) { return television.controlURL == device; });
        };
        auto chosen = candidates.end();
        if (const auto item = nowPlayingSnapshot())
            chosen = find(item->device);
        if (chosen == candidates.end()) {
            if (const auto target = targetTelevision())
                chosen = find(target->controlURL);
        }
        if (chosen == candidates.end() && !candidates.empty())
            chosen = candidates.begin();
        if (chosen != candidates.end())
            co_return *chosen;

        if (services_.clock->now() >= deadline)
            throw noTelevision();
        if (!scanning.get() && !rescanning.get()) {
            // Awaited only until the deadline: a search that hangs keeps running as the model's, without the intent.
            const auto search = startFrontEndTask(scanTelevisions(false));
            auto waiting = withDeadline(*services_.clock, deadline - services_.clock->now(), search.wait());
            co_await std::move(waiting);
        } else {
            co_await services_.clock->sleep(televisionLook);
        }
        // A search that ended empty is the answer; no point waiting out the rest.
        if (reachableTelevisions().empty() && !scanning.get())
            throw noTelevision();
    }
}

asio::awaitable<std::string> TelevisionsModel::playVideoAction(std::filesystem::path file) {
    // A relative path would be taken from whatever folder the application happens to run in.
    if (!file.is_absolute())
        throw notInLibrary();
    // The file that is checked is the file that plays: its real path, so no link swapped in later leads out.
    auto folders = LibraryFolders::load(*storage.preferences);
    auto check = [file, folders = std::move(folders)] { return LibraryFolders::libraryFile(file, folders); };
    const auto real = co_await services_.pool->run(std::move(check));
    if (!real)
        throw notInLibrary();
    auto television = co_await waitForTelevision();
    co_await waitUntilFree();
    const auto context = CommandContext::bound(CommandOrigin::shortcuts);
    co_await playFile(*real, television, context);
    co_return answer(context, localized("Playing {} on {}.", videoTitle(file), tileName(television)));
}

asio::awaitable<std::string> TelevisionsModel::continueWatchingAction() {
    const auto library = co_await librarySnapshot();
    const auto entries = LibraryGroup::continueWatching(library.groups, library.progress, 1);
    if (entries.empty())
        throw IntentFailure(localized("Nothing to continue. Start a video from the library first."));
    co_return co_await playVideoAction(entries.front().file);
}

asio::awaitable<std::string> TelevisionsModel::transportAction(IntentActions::Transport transport) {
    const auto item = nowPlayingSnapshot();
    // All known TVs: one the last search missed is still steered.
    const auto television = item ? this->television(item->device) : std::nullopt;
    if (!television)
        throw nothingPlaying();
    co_await waitUntilFree();
    const auto context = CommandContext::bound(CommandOrigin::shortcuts);
    auto sentence = co_await performTransport(transport, *television, *item, context);
    co_return answer(context, std::move(sentence));
}

asio::awaitable<std::string> TelevisionsModel::performTransport(IntentActions::Transport transport,
                                                                Television television, NowPlaying::Item item,
                                                                CommandContext context) {
    switch (transport) {
    case IntentActions::Transport::togglePause: {
        // The last known state decides, not a fresh question to the TV.
        const auto sampled = playbackByDevice->find(television.controlURL);
        const bool paused =
            sampled != playbackByDevice->end() && sampled->second.state == TelevisionPlaybackState::paused;
        co_await control(paused ? TelevisionControl::resume : TelevisionControl::pause, television, context);
        co_return paused ? localized("Resumed {}.", item.title) : localized("Paused {}.", item.title);
    }
    case IntentActions::Transport::stop:
        co_await control(TelevisionControl::stop, television, context);
        co_return localized("Stopped {}.", item.title);
    case IntentActions::Transport::next: {
        const auto name = tileName(television);
        const bool started = co_await playNextFromFolder(std::move(television), context);
        if (!started)
            throw IntentFailure(localized("There is no next video after {}.", item.title));
        co_return localized("Playing the next video on {}.", name);
    }
    }
    co_return std::string();
}

asio::awaitable<std::string> TelevisionsModel::setVolumeAction(std::int64_t level) {
    auto television = co_await waitForTelevision();
    if (!television.supportsVolume())
        throw IntentFailure(localized("{} does not offer network volume control.", tileName(television)));
    co_await waitUntilFree();
    // The sentence names the level the TV was sent: "volume is 150." would not be true.
    const auto sent = std::clamp<std::int64_t>(level, 0, 100);
    const auto context = CommandContext::bound(CommandOrigin::shortcuts);
    co_await applyVolume(sent, television, context);
    co_return answer(context, localized("{} volume is {}.", tileName(television), sent));
}

std::string TelevisionsModel::setSleepTimerAction(std::optional<SleepTimer> timer) {
    const auto item = nowPlayingSnapshot();
    if (!item)
        throw nothingPlaying();
    std::optional<SleepTimer> old;
    if (const auto found = sleepTimers->find(item->device); found != sleepTimers->end())
        old = found->second;
    sleepTimers.modify([&](std::map<std::string, SleepTimer>& timers) {
        if (timer)
            timers.insert_or_assign(item->device, *timer);
        else
            timers.erase(item->device);
    });
    if (timer != old)
        services_.reports->featureUsed(ModelFeature::sleepTimer, CommandContext{CommandOrigin::shortcuts, nullptr});
    if (!timer)
        return localized("Sleep timer is off.");
    if (const auto* date = timer->date())
        return localized("Vistagon will stop the TV at {}.", text::shortTime(*date, text::timeLocale()));
    return localized("Vistagon will stop the TV when {} ends.", item->title);
}

}  // namespace vistagon
