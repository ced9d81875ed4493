// The target TV and the Now Playing snapshot, the handlers of the media keys and the tray, and their installation.
#include "Vistagon/Core/TelevisionsModel.h"

#include <algorithm>

#include "Platform/AsyncExecutor.h"
#include "Vistagon/Core/ErrorSentence.h"
#include "Vistagon/Core/MenuBarModel.h"
#include "Vistagon/Core/ModelReports.h"
#include "VistagonServer/Playback/RunningMediaServer.h"

namespace vistagon {

namespace {

// Decides which TV Now Playing speaks for, builds its item from the last samples, and turns media
// keys and menu bar actions into commands for that TV. A snapshot tries the target TV first and
// then the known TVs in order; showNowPlaying passes the result to the desktop's controls and to
// the menu bar. Keys go the other way: a handler calls pressMediaKey, which takes a new snapshot
// and starts one task. The TV is looked up at each press and not remembered, so a command follows
// what plays at that moment. Volume is kept apart from the item, in volumeByDevice, and is shown
// again after each command that may change it.
bool playingOrPaused(const TelevisionPlayback& playback) {
    return playback.state == TelevisionPlaybackState::playing || playback.state == TelevisionPlaybackState::paused;
}

// Takes the TV by value, so the coroutine frame owns it while the command runs on the engine.
asio::awaitable<void> sendMuted(Television television, bool muted) { co_await television.setMuted(muted); }

}  // namespace

std::optional<Television> TelevisionsModel::targetTelevision() const {
    auto reachable = reachableTelevisions();
    // A single reachable TV is the target even if the pointer names another one or none. With
    // several, the pointed TV has to be among the reachable ones, or there is no target.
    if (reachable.size() == 1)
        return std::move(reachable.front());
    const auto& pointed = pointedDevice.get();
    if (!pointed)
        return std::nullopt;
    for (auto& television : reachable)
        if (television.controlURL == *pointed)
            return std::move(television);
    return std::nullopt;
}

std::optional<NowPlaying::Item> TelevisionsModel::nowPlayingSnapshot() const {
    const auto target = targetTelevision();
    const auto server = running.get();
    const auto host = servingAddress();
    const auto snapshotOf = [&](const Television& television) -> std::optional<NowPlaying::Item> {
        const auto sampled = playbackByDevice->find(television.controlURL);
        // A TV that was never sampled, or that is loading, stopped or idle, gives no item, and the
        // search moves on to the next TV.
        if (sampled == playbackByDevice->end() || !playingOrPaused(sampled->second))
            return std::nullopt;
        const auto& playback = sampled->second;
        // A slideshow is no video for Now Playing.
        if (server && server->server().isSlideshow(playback.mediaURL))
            return std::nullopt;
        // Without a running server no file can be found. The address alone must then show that the
        // video came from this computer.
        const auto file = server ? server->server().videos().fileURL(playback.mediaURL) : std::nullopt;
        // Neither a file of the running server nor a video of this computer: another source plays on the TV.
        if (!file && !server::ServedVideos::isVideoURL(playback.mediaURL, host))
            return std::nullopt;
        // The server's title goes before the one the TV reports. With neither, there is nothing to
        // show and the TV is passed over.
        auto title = server ? server->server().title(playback.mediaURL) : std::nullopt;
        if (!title)
            title = playback.title;
        if (!title)
            return std::nullopt;

        NowPlaying::Item item;
        item.device = television.controlURL;
        item.title = std::move(*title);
        item.duration = playback.durationSeconds;
        item.position = playback.positionSeconds.value_or(0);
        const auto when = sampledAt->find(television.controlURL);
        // The position belongs to this moment. If the time of the sample is not known, the
        // position is taken as current.
        item.sampledAt = when != sampledAt->end() ? when->second : services_.clock->wallNow();
        item.playing = playback.state == TelevisionPlaybackState::playing;
        if (file)
            item.artworkSource = VideoURL::file(*file);
        else if (playback.mediaURL)
            item.artworkSource = VideoURL::link(*playback.mediaURL);
        // A duration of 0 has no position to go to: the clamp into 0…duration − 1 would give −1.
        item.seekable = playback.durationSeconds.value_or(0) > 0;
        // Neighbours are looked up by file, so a stream has none: it never offers a previous
        // video, and offers a next one just when the TV has a queue.
        const auto neighbours = file ? LibraryGroup::neighbours(*file, libraryGroups.get()) : std::nullopt;
        // The first video of its group has neighbours but no previous one, so both levels are
        // tested.
        item.hasPrevious = neighbours && neighbours->previous;
        // A queue is enough by itself: the last video of a folder still offers a next one while
        // the TV has a queue.
        item.hasNext = videoQueues->hasQueue(television.controlURL) || (neighbours && neighbours->next);
        return item;
    };
    // The target first; it may come again in the list, which changes nothing.
    if (target) {
        if (auto item = snapshotOf(*target))
            return item;
    }
    for (const auto& television : televisions.get())
        if (auto item = snapshotOf(television))
            return item;
    return std::nullopt;
}

void TelevisionsModel::updateNowPlaying() { showNowPlaying(nowPlayingSnapshot()); }

void TelevisionsModel::showNowPlaying(std::optional<NowPlaying::Item> item) {
    // Set before the menu bar is looked at, so the media keys' side is updated even when there is
    // no menu bar.
    nowPlaying.setItem(item);
    auto* menuBar = services_.menuBar;
    if (!menuBar)
        return;
    // The this-> is needed: the variable being declared already hides the method of the same name.
    const auto television = item ? this->television(item->device) : std::nullopt;
    std::optional<SleepTimer> timer;
    if (item) {
        if (const auto found = sleepTimers->find(item->device); found != sleepTimers->end())
            timer = found->second;
    }
    // With no item, the calls from here on clear the menu bar: no item, an empty name, no volume
    // support and no timer.
    menuBar->setItem(item);
    menuBar->televisionName.set(television ? tileName(*television) : std::string());
    menuBar->supportsVolume.set(television && television->supportsVolume());
    menuBar->setSleepTimer(timer);
    showMenuBarVolume(item);
}

void TelevisionsModel::updateMenuBarVolume() { showMenuBarVolume(nowPlayingSnapshot()); }

void TelevisionsModel::showMenuBarVolume(const std::optional<NowPlaying::Item>& item) {
    auto* menuBar = services_.menuBar;
    if (!menuBar)
        return;
    // Having no item gives the same end iterator as having no known volume, so one test below
    // covers both cases.
    const auto known = item ? volumeByDevice->find(item->device) : volumeByDevice->end();
    const bool found = known != volumeByDevice->end();
    // An unknown level is shown as no value and not as 0, which would look like a TV turned all
    // the way down. Unknown mute counts as not muted.
    menuBar->volumeLevel.set(found ? std::optional(known->second.level) : std::nullopt);
    menuBar->muted.set(found && known->second.muted);
}

NowPlaying::Handlers TelevisionsModel::nowPlayingHandlers() {
    using Kind = MediaKey::Kind;
    // Handlers have no use for the task that pressMediaKey returns, so it is dropped here. Each
    // handler holds its own copy of this lambda, because the local one ends with the call.
    const auto press = [this](Kind kind, std::int64_t seconds = 0) { pressMediaKey({kind, seconds}); };
    return {
        .setPlaying = [press](bool playing) { press(playing ? Kind::play : Kind::pause); },
        .togglePlayPause = [press] { press(Kind::togglePlayPause); },
        .stop = [press] { press(Kind::stop); },
        .skip = [press](std::int64_t seconds) { press(Kind::skip, seconds); },
        .seek = [press](std::int64_t seconds) { press(Kind::seek, seconds); },
        .previous = [press] { press(Kind::previous); },
        .next = [press] { press(Kind::next); },
    };
}

void TelevisionsModel::installNowPlayingHandlers() {
    auto* menuBar = services_.menuBar;
    if (!menuBar)
        return;
    menuBar->handlers = nowPlayingHandlers();
    // Each acts on the Now Playing TV of the moment, then shows the volume it knows.
    const auto onNowPlayingTelevision = [this](auto operation) {
        // Looked up when the action is used, not when it is installed, so the TV may differ from
        // one click to the next.
        const auto item = nowPlayingSnapshot();
        const auto television = item ? this->television(item->device) : std::nullopt;
        if (!television)
            return;
        // The operation is created here but starts when the wrapper awaits it. The model may be
        // gone by the time it ends, so the wrapper tests that before updating the menu bar.
        startFrontEndTask([](TelevisionsModel& model, std::weak_ptr<const bool> alive,
                             asio::awaitable<void> operation) -> asio::awaitable<void> {
            co_await std::move(operation);
            if (!alive.expired())
                model.updateMenuBarVolume();
        }(*this, alive_, operation(*television)));
    };
    menuBar->changeVolume = [this, onNowPlayingTelevision](std::int64_t step) {
        onNowPlayingTelevision([this, step](Television television) { return changeVolume(step, television); });
    };
    menuBar->toggleMute = [this, onNowPlayingTelevision] {
        onNowPlayingTelevision([this](Television television) { return toggleMute(television); });
    };
    menuBar->refreshVolume = [this] {
        const auto item = nowPlayingSnapshot();
        const auto television = item ? this->television(item->device) : std::nullopt;
        // A TV without volume support is not asked for its volume.
        if (!television || !television->supportsVolume())
            return;
        startFrontEndTask([](TelevisionsModel& model, std::weak_ptr<const bool> alive,
                             Television television) -> asio::awaitable<void> {
            co_await model.refreshVolume(std::move(television));
            if (!alive.expired())
                model.updateMenuBarVolume();
        }(*this, alive_, *television));
    };
}

std::optional<ModelTask> TelevisionsModel::pressMediaKey(MediaKey key) {
    // The key acts on the same TV that Now Playing shows. With nothing shown there is no TV to
    // command, and the caller gets no task.
    const auto item = nowPlayingSnapshot();
    if (!item)
        return std::nullopt;
    // All known TVs: a TV the last search missed still gets the key.
    auto television = this->television(item->device);
    if (!television)
        return std::nullopt;
    std::optional<TelevisionPlayback> playback;
    // Copied at the moment of the press, so the command judges by the state the user saw even if a
    // new sample arrives while it waits.
    if (const auto sampled = playbackByDevice->find(item->device); sampled != playbackByDevice->end())
        playback = sampled->second;
    const CommandContext context{CommandOrigin::nowPlaying, nullptr};
    using Kind = MediaKey::Kind;
    switch (key.kind) {
    // Each command takes ownership of the TV, because its task goes on after this method has
    // returned.
    case Kind::play: return startFrontEndTask(setPlaying(true, std::move(*television), playback, context));
    case Kind::pause: return startFrontEndTask(setPlaying(false, std::move(*television), playback, context));
    case Kind::togglePlayPause: return startFrontEndTask(togglePlayPause(std::move(*television), playback, context));
    case Kind::stop: return startFrontEndTask(control(TelevisionControl::stop, std::move(*television), context));
    case Kind::skip: return startFrontEndTask(skip(std::move(*television), key.seconds, context));
    case Kind::seek:
        return startFrontEndTask(seekFromNowPlaying(key.seconds, std::move(*television), playback, context));
    case Kind::previous: return startFrontEndTask(playPreviousVideo(std::move(*television), playback, context));
    case Kind::next:
        return startFrontEndTask(
            [](TelevisionsModel& model, Television television, CommandContext context) -> asio::awaitable<void> {
                co_await model.playNextFromFolder(std::move(television), std::move(context));
            }(*this, std::move(*television), context));
    }
    // Reached just by a kind outside the cases above, since each of those returns.
    return std::nullopt;
}

asio::awaitable<void> TelevisionsModel::setPlaying(bool wanted, Television television,
                                                   std::optional<TelevisionPlayback> playback, CommandContext context) {
    // Paused, loading and unsampled all count as not playing. Asking to pause a loading TV
    // therefore sends nothing, while asking to play a paused one sends resume.
    const bool playing = playback && playback->state == TelevisionPlaybackState::playing;
    // Nothing when the TV already is as wanted; without a sample it counts as not playing.
    if (wanted == playing)
        co_return;
    co_await control(wanted ? TelevisionControl::resume : TelevisionControl::pause, std::move(television),
                     std::move(context));
}

asio::awaitable<void> TelevisionsModel::togglePlayPause(Television television,
                                                        std::optional<TelevisionPlayback> playback,
                                                        CommandContext context) {
    // Anything but a paused sample leads to pause, a missing sample included. From a media key the
    // TV is playing or paused, since the snapshot lets no other state through.
    const bool paused = playback && playback->state == TelevisionPlaybackState::paused;
    co_await control(paused ? TelevisionControl::resume : TelevisionControl::pause, std::move(television),
                     std::move(context));
}

asio::awaitable<void> TelevisionsModel::seekFromNowPlaying(std::int64_t seconds, Television television,
                                                           std::optional<TelevisionPlayback> playback,
                                                           CommandContext context) {
    // An unknown duration is treated as 0 and ends the seek. The clamp below needs this: its upper
    // bound would be −1, under its lower bound of 0.
    const auto duration = playback ? playback->durationSeconds.value_or(0) : 0;
    if (duration <= 0)
        co_return;
    // With a duration of 3600, a seek to 4000 goes to 3599 and one to −5 goes to 0.
    co_await seek(std::move(television), std::clamp<std::int64_t>(seconds, 0, duration - 1), std::move(context));
}

asio::awaitable<void> TelevisionsModel::playPreviousVideo(Television television,
                                                          std::optional<TelevisionPlayback> playback,
                                                          CommandContext context) {
    const auto server = running.get();
    if (!server || !playback)
        co_return;
    // Previous works for files of the running server. A stream or another source has no file here,
    // and the key does nothing.
    const auto file = server->server().videos().fileURL(playback->mediaURL);
    if (!file)
        co_return;
    const auto neighbours = LibraryGroup::neighbours(*file, libraryGroups.get());
    // The first video of a group has no previous one; the key does not wrap round to the last.
    if (!neighbours || !neighbours->previous)
        co_return;
    co_await playFile(*neighbours->previous, std::move(television), std::move(context));
}

asio::awaitable<void> TelevisionsModel::toggleMute(Television television, CommandContext context) {
    const auto known = volumeByDevice->find(television.controlURL);
    // A TV whose volume is not known yet is taken as not muted, so the first press mutes it. A
    // known muted TV is unmuted.
    const bool wanted = known == volumeByDevice->end() || !known->second.muted;
    co_await applyMuted(wanted, std::move(television), std::move(context));
}

asio::awaitable<void> TelevisionsModel::applyMuted(bool muted, Television television, CommandContext context) {
    // Counted before the command is sent, so an attempt that the TV refuses is counted too.
    services_.reports->featureUsed(ModelFeature::volume, context);
    try {
        // The TV is copied into the command and not moved, because the refresh below still needs
        // it.
        co_await runOn(services_.engine, sendMuted(television, muted));
    } catch (...) {
        report(errorSentence(std::current_exception()), context);
    }
    // Either way: the state read back shows what the TV really has.
    co_await refreshVolume(std::move(television));
}

}  // namespace vistagon
