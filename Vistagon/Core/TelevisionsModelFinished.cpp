// Finished videos: what follows a video that played to its end on a TV.
#include "Vistagon/Core/TelevisionsModel.h"

#include "Platform/AsyncChannel.h"
#include "Vistagon/Core/ModelReports.h"
#include "VistagonServer/Library/FinishedVideoAction.h"
#include "VistagonServer/Playback/FinishedVideo.h"
#include "VistagonServer/Playback/RunningMediaServer.h"
#include "VistagonServer/ResourceBundle.h"

namespace vistagon {

asio::awaitable<void> TelevisionsModel::followFinishedVideos() {
    if (auto server = running.get())
        co_await watchFinishedVideos(std::move(server));
}

// The pointer is taken by value, so the loop keeps its server alive until an empty receive ends
// it, and stays with that server even if `running` changes.
asio::awaitable<void> TelevisionsModel::watchFinishedVideos(std::shared_ptr<RunningMediaServer> server) {
    // One at a time: the next event is read only once what followed the last one has started.
    for (;;) {
        auto finished = co_await server->finishedVideos().receive();
        if (!finished)
            co_return;
        co_await handleFinishedVideo(std::move(*finished));
    }
}

asio::awaitable<void> TelevisionsModel::handleFinishedVideo(FinishedVideo finished) {
    // An event for a TV the model does not know is dropped: no report, no timer change, no next
    // video.
    const auto television = this->television(finished.televisionID);
    if (!television)
        co_return;
    services_.reports->playbackFinished(*television, finished.file);
    const auto& device = television->controlURL;
    const auto* file = finished.file.filePath();

    bool slideshowVideo = false;
    if (const auto queue = photoQueues->find(device); queue != photoQueues->end() && file) {
        const auto item = queue->second.videoURL(queue->second.index);
        // Only the queue's current item counts; a file elsewhere in the queue ends as an ordinary
        // video. An event without a file path leaves this false.
        slideshowVideo = item && item->lexically_normal() == file->lexically_normal();
    }
    const auto next = NextVideo::after(file ? std::optional(*file) : std::nullopt, videoQueues->hasQueue(device), true,
                                       playsNextEpisode(), libraryGroups.get());
    std::optional<SleepTimer> timer;
    if (const auto found = sleepTimers->find(device); found != sleepTimers->end())
        timer = found->second;

    // The slideshow, the timer and the next video are gathered first and judged together here. A
    // result that matches none of the branches below changes nothing and starts nothing.
    const auto action = FinishedVideoAction::after(slideshowVideo, timer, next);
    if (std::holds_alternative<FinishedVideoAction::ContinueSlideshow>(action.value)) {
        // Only marks the TV; the next item of the queue is not loaded from here.
        finishedSlideshowVideos.modify([&](auto& devices) { devices.insert(device); });
    } else if (std::holds_alternative<FinishedVideoAction::StopForSleepTimer>(action.value)) {
        // The video has ended already: nothing goes to the TV and nothing else starts.
        sleepTimers.modify([&](auto& timers) { timers.erase(device); });
        playbackStatus.set(localized("Sleep timer: stopped after the video ended."));
    } else if (const auto* play = std::get_if<FinishedVideoAction::Play>(&action.value)) {
        co_await playNext(play->next, *television, CommandContext{CommandOrigin::automatic, nullptr});
    }
}

// Tells whether there was something to play, not whether it started: the result of `playFile` is
// dropped, so a start that fails without throwing still gives true. Only an empty `next` gives
// false.
asio::awaitable<bool> TelevisionsModel::playNext(std::optional<NextVideo> next, Television television,
                                                 CommandContext context) {
    if (!next)
        co_return false;
    // A `next` without a file means the TV's own queue, so `playQueued` gets just the device.
    if (const auto* file = next->file())
        co_await playFile(*file, std::move(television), std::move(context));
    else
        co_await playQueued(television.controlURL, std::move(context));
    co_return true;
}

}  // namespace vistagon
