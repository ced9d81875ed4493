// What the TV tiles start on the model: start over, dropped files and "Add to Queue…".
#include "Vistagon/Core/TelevisionsModel.h"

#include "Platform/ThreadPool.h"
#include "Vistagon/Core/ModelReports.h"
#include "Vistagon/Core/Tiles/TileDrops.h"
#include "Vistagon/Core/Tiles/TileState.h"
#include "Vistagon/Core/Tiles/UpNextPanel.h"
#include "VistagonServer/Playback/RunningMediaServer.h"
#include "VistagonServer/ResourceBundle.h"

namespace vistagon {

asio::awaitable<RunResult> TelevisionsModel::startOver(std::filesystem::path file, Television television,
                                                       CommandContext context) {
    // Both reports go out before runPlayback is awaited, so they are made whatever result it
    // returns.
    services_.reports->playbackStarting(PlaybackKind::video, VideoURL::file(file), television, context);
    services_.reports->featureUsed(ModelFeature::startOver, context);
    // The server forgets the file's saved position and starts it at its beginning.
    StartOperation start = [this, play = ServerOperation([file, television](RunningMediaServer& server) {
                                      return server.play(file, television, true);
                                  })] { return onDemand(play); };
    co_return co_await runPlayback(RunOptions(), std::move(context), std::move(start));
}

bool TelevisionsModel::dropFiles(std::string_view uriList, Television television, CommandContext context) {
    auto items = droppedItems(uriList);
    // Decided before anything is spawned, so the caller gets its answer at once. True means only
    // that the drop was accepted: whether the items name usable files is found out later, in
    // openDroppedFiles.
    if (!acceptsFileDrop(busy.get(), items.size(), lastSample(*this, television.controlURL)))
        return false;
    services_.reports->featureUsed(ModelFeature::dragAndDrop, context);
    // The arguments are moved into the coroutine's own parameters, so the task does not depend on
    // this call's uriList.
    spawn(openDroppedFiles(std::move(items), std::move(television), std::move(context)));
    return true;
}

asio::awaitable<void> TelevisionsModel::openDroppedFiles(std::vector<std::string> items, Television television,
                                                         CommandContext context) {
    std::vector<std::filesystem::path> files;
    // Items that give no file are skipped without a message: of three items with one unreadable,
    // two are queued. The error is reported only when none is left.
    for (const auto& item : items)
        if (auto file = droppedFile(item))
            files.push_back(std::move(*file));
    if (files.empty()) {
        report(localized("Could not read the dropped file."), context);
        co_return;
    }
    co_await enqueueVideos(std::move(files), std::move(television), std::move(context));
}

asio::awaitable<void> TelevisionsModel::addToQueue(std::vector<std::filesystem::path> chosen, std::string deviceURL,
                                                   CommandContext context) {
    // A disc's root is found by reading it, which never happens on the main executor.
    const auto take = [chosen = std::move(chosen)] { return queueEntries(chosen); };
    // Taken before the suspension, while the model certainly exists. Afterwards it is the only
    // thing that may be looked at until the check has passed, because the model can be destroyed
    // while the pool works.
    const std::weak_ptr<const bool> alive = alive_;
    const auto entries = co_await services_.pool->run(take);
    if (alive.expired())
        co_return;
    // Reached only with the model still alive, since this touches its members again.
    appendToQueue(entries, deviceURL, context);
}

}  // namespace vistagon
