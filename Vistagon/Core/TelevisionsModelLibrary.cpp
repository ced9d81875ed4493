// What the library list and browser ask of the model: watch progress, watched marks, plays and queues.
#include "Vistagon/Core/TelevisionsModel.h"

#include <boost/asio/error.hpp>
#include <boost/system/system_error.hpp>

#include "Platform/ThreadPool.h"
#include "Vistagon/Core/ModelReports.h"
#include "VistagonServer/Library/LibraryFolders.h"
#include "VistagonServer/Playback/PlaybackResumeStore.h"

namespace vistagon {

// Answers the library's questions and carries out its choices. Reads and writes of the watch
// history run as jobs on the thread pool, while the model's fields are read and changed outside
// those jobs. Marks are written one video at a time and then announced once by raising
// libraryRevision, which a watcher set up in startLoops follows. The plain void methods wrap a
// coroutine in spawn, so a caller that cannot await can still start the work.
asio::awaitable<TelevisionsModel::LibrarySnapshot> TelevisionsModel::librarySnapshot() {
    LibrarySnapshot snapshot{libraryGroups.get(), {}};
    // Scanned for this answer only: the model's groups stay as the library loop left them.
    if (snapshot.groups.empty()) {
        auto scan = LibraryGroup::load(LibraryFolders::load(*storage.preferences), *services_.pool);
        snapshot.groups = co_await std::move(scan);
    }
    std::vector<std::filesystem::path> files;
    for (const auto& group : snapshot.groups)
        files.insert(files.end(), group.files().begin(), group.files().end());
    // The job takes its own history pointer and the file list, so the pool thread reads no field
    // of the model.
    auto read = [history = storage.history, files = std::move(files)] { return history->progress(files); };
    snapshot.progress = co_await services_.pool->run(std::move(read));
    co_return snapshot;
}

asio::awaitable<std::map<VideoURL, WatchProgress>> TelevisionsModel::libraryProgress(std::vector<VideoURL> videos) {
    const auto read = [history = storage.history, videos = std::move(videos)] { return history->progress(videos); };
    co_return co_await services_.pool->run(read);
}

asio::awaitable<void> TelevisionsModel::setWatched(bool watched, std::vector<VideoURL> videos) {
    const std::weak_ptr<const bool> alive = alive_;
    for (const auto& video : videos) {
        try {
            // Taking the video by reference works because the list is a by-value parameter: it
            // stays in this coroutine's frame, which is suspended until the job is done.
            const auto mark = [history = storage.history, watched, &video] { history->setWatched(watched, video); };
            co_await services_.pool->run(mark);
        } catch (const boost::system::system_error& error) {
            // An aborted operation means the coroutine itself is being ended, so it must not go on
            // to the next video. The revision then stays as it was.
            if (error.code() == asio::error::operation_aborted)
                throw;
            // A mark that cannot be written is dropped; the next video follows.
        } catch (const std::exception&) {
        }
        // The model may be gone after the wait. This check has to come before the next round reads
        // storage, and before the revision is raised.
        if (alive.expired())
            co_return;
    }
    // Raised once for the whole call, whether or not each mark could be written: three videos take
    // 4 to 5, not to 7.
    libraryRevision.set(libraryRevision.get() + 1);
}

void TelevisionsModel::applyWatched(bool watched, std::vector<VideoURL> videos) {
    spawn(setWatched(watched, std::move(videos)));
}

void TelevisionsModel::startRenameStream(std::string link, std::string newLink, std::string title) {
    spawn(renameStream(std::move(link), std::move(newLink), std::move(title)));
}

void TelevisionsModel::startPlaying(VideoURL video, Television television, CommandContext context) {
    // The lambda captures nothing and gets everything as parameters, which the coroutine frame
    // keeps. Captures would die with the temporary lambda while the coroutine still runs.
    spawn([](TelevisionsModel& model, VideoURL video, Television television,
             CommandContext context) -> asio::awaitable<void> {
        if (const auto* file = video.filePath())
            co_await model.playFile(*file, std::move(television), std::move(context));
        else
            co_await model.playStream(*video.linkText(), std::move(television), std::move(context));
    }(*this, std::move(video), std::move(television), std::move(context)));
}

void TelevisionsModel::appendToQueue(const std::vector<std::filesystem::path>& files, const std::string& deviceURL,
                                     const CommandContext& context) {
    // No save is needed here: the videoQueues watcher calls saveQueues after a change.
    videoQueues.modify([&](UpNextQueues& queues) { queues.append(files, deviceURL); });
    countFeature(ModelFeature::upNext, context);
}

void TelevisionsModel::countFeature(ModelFeature feature, const CommandContext& context) {
    services_.reports->featureUsed(feature, context);
}

}  // namespace vistagon
