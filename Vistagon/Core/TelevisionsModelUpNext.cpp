// Up Next queues on the model: the operations on a TV's queue that need the model's state.
#include "Vistagon/Core/TelevisionsModel.h"

#include "Vistagon/Core/ModelReports.h"
#include "VistagonServer/Library/NextVideo.h"
#include "VistagonServer/Playback/RunningMediaServer.h"

namespace vistagon {

void TelevisionsModel::removeQueuedVideo(std::int64_t index, const std::string& deviceURL) {
    videoQueues.modify([&](UpNextQueues& queues) { queues.remove(index, deviceURL); });
}

asio::awaitable<std::optional<RunResult>> TelevisionsModel::playQueued(std::string deviceURL, CommandContext context) {
    if (busy.get()) {
        dropBusy(context);
        co_return RunResult::dropped;
    }
    const auto television = this->television(deviceURL);
    if (!television)
        co_return std::nullopt;
    // Out of the queue before the start: the same entry is never started twice, and a failed one is not put back.
    std::optional<std::filesystem::path> file;
    videoQueues.modify([&](UpNextQueues& queues) { file = queues.popFirst(deviceURL); });
    if (!file)
        co_return std::nullopt;
    services_.reports->playbackStarting(PlaybackKind::video, VideoURL::file(*file), *television, context);
    StartOperation start = [this, file = *file, television = *television] { return startFile(file, television); };
    co_return co_await runPlayback(RunOptions(), context, std::move(start));
}

asio::awaitable<std::optional<RunResult>> TelevisionsModel::playQueuedNow(std::int64_t index, std::string deviceURL,
                                                                          CommandContext context) {
    if (busy.get()) {
        dropBusy(context);
        co_return RunResult::dropped;
    }
    const auto count = static_cast<std::int64_t>(videoQueues->queue(deviceURL).size());
    if (index < 0 || index >= count)
        co_return std::nullopt;
    videoQueues.modify([&](UpNextQueues& queues) { queues.move(index, 0, deviceURL); });
    co_return co_await playQueued(std::move(deviceURL), std::move(context));
}

asio::awaitable<bool> TelevisionsModel::playNextFromFolder(Television television, CommandContext context) {
    std::optional<std::filesystem::path> current;
    if (const auto server = running.get()) {
        if (const auto sample = playbackByDevice->find(television.controlURL); sample != playbackByDevice->end())
            current = server->server().videos().fileURL(sample->second.mediaURL);
    }
    // The plain next file of the group, whatever "playNextEpisode" says.
    const auto next = NextVideo::after(current, videoQueues->hasQueue(television.controlURL), false, playsNextEpisode(),
                                       libraryGroups.get());
    co_return co_await playNext(next, std::move(television), std::move(context));
}

}  // namespace vistagon
