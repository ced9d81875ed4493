// The named loops and the change watchers: what the model does over time, and what it keeps in step.
#include "Vistagon/Core/TelevisionsModel.h"

#include <chrono>

#include <boost/signals2/connection.hpp>

#include "Platform/AsyncChannel.h"
#include "Platform/Defaults.h"
#include "Platform/ThreadPool.h"
#include "Vistagon/Core/ChangeWatcher.h"
#include "Vistagon/Core/ModelOutlets.h"
#include "Vistagon/Core/PhoneRemote.h"
#include "Vistagon/Core/PickedVideos.h"
#include "VistagonServer/Library/LibraryFolders.h"
#include "VistagonServer/Library/RecentStreams.h"
#include "VistagonServer/Playback/RunningMediaServer.h"
#include "VistagonServer/ResourceBundle.h"

namespace vistagon {

namespace {

using namespace std::chrono_literals;

// Starts the model's named loops and the watchers that tie its fields to the outlets, the phones,
// the saved queues and further loops. startLoops does its work once; from then on a change to a
// named field makes the watcher read its value again and run its action if that differs. The field
// names given to a watcher must therefore cover what its value function reads, or a change goes
// unseen. Discovery and the library folders run as endless loops of their own: one wakes on a
// timer, the other on changes to the preferences.
constexpr auto rescanInterval = 30s;

}  // namespace

void TelevisionsModel::startLoop(const std::string& name, asio::awaitable<void> operation) {
    // After the model has stopped, the operation is dropped. It has not run at all, since an
    // awaitable does nothing until it is awaited or spawned.
    if (!stopped_)
        loops.start(name, std::move(operation));
}

std::string TelevisionsModel::modelDescription(const Television& television) {
    // In English, a TV with no model name and no cast device gives "Unknown model (UPnP)".
    const auto model = television.model.value_or(localized("Unknown model"));
    return model + " (" + (television.castDevice ? "Cast" : "UPnP") + ")";
}

void TelevisionsModel::startLoops() {
    // Ended loops keep their entries, so a second start finds the flag set.
    if (loopsStarted_ || stopped_)
        return;
    loopsStarted_ = true;
    if (storage.searchesTelevisions)
        startLoop("discovery", runDiscovery());
    startLoop("library", followLibraryFolders());
    auto* outlets = services_.outlets;
    if (outlets)
        outlets->refreshTelevisions([this] { spawn(scanTelevisions(false)); });

    const auto subscribe = [this](std::function<void(std::string_view)> callback) {
        return observeFields(std::move(callback));
    };
    // The type is named at each call because it cannot be deduced from lambdas passed as
    // std::function. The watchers are kept in watchers_, since they must live on after this method
    // returns.
    auto watch = [&]<typename T>(std::set<std::string, std::less<>> fields, std::function<T()> value,
                                 std::function<void(const T&)> action, bool initial) {
        watchers_.push_back(ChangeWatcher<T>::start(services_.main, subscribe, std::move(fields), std::move(value),
                                                    std::move(action), initial));
    };

    watch.operator()<SlideshowConfiguration>(
        {"slideshow"}, [this] { return slideshow.get(); },
        [this](const SlideshowConfiguration& configuration) { startLoop("slideshow", runSlideshow(configuration)); },
        false);
    // By identity: a replaced server restarts the loop even while one keeps running.
    watch.operator()<const RunningMediaServer*>(
        {"running"}, [this] { return running.get().get(); },
        [this, outlets](const RunningMediaServer* const& server) {
            if (outlets)
                outlets->serverRunning(server != nullptr);
            // Also started when the server went away, so the loop begins again from the new state
            // in both directions.
            startLoop("finishedVideos", followFinishedVideos());
        },
        true);
    watch.operator()<std::map<std::string, SleepTimer>>(
        {"sleepTimers"}, [this] { return sleepTimers.get(); },
        [this](const std::map<std::string, SleepTimer>&) {
            // The timers are not part of the Now Playing snapshot, so its watcher would not notice
            // this change. The menu bar gets the new timer through the explicit update.
            startLoop("sleepTimers", runSleepTimers());
            updateNowPlaying();
        },
        false);
    // Every field the snapshot reads.
    watch.operator()<std::optional<NowPlaying::Item>>(
        {"televisions", "missingTelevisions", "pointedDevice", "playbackByDevice", "sampledAt", "running",
         "libraryGroups", "videoQueues"},
        [this] { return nowPlayingSnapshot(); },
        [this](const std::optional<NowPlaying::Item>& item) { showNowPlaying(item); }, true);
    watch.operator()<std::vector<std::string>>(
        {"televisions"},
        [this] {
            // Only the keys are compared: a new, lost or reordered TV runs the action, while a
            // changed detail of a known TV does not.
            std::vector<std::string> keys;
            for (const auto& television : televisions.get())
                keys.push_back(television.key());
            return keys;
        },
        [this, outlets](const std::vector<std::string>&) {
            if (outlets) {
                std::vector<std::string> descriptions;
                for (const auto& television : televisions.get())
                    descriptions.push_back(modelDescription(television));
                outlets->televisionModels(std::move(descriptions));
            }
            spawn(restoreSessions());
        },
        false);
    watch.operator()<UpNextQueues>(
        {"videoQueues"}, [this] { return videoQueues.get(); }, [this](const UpNextQueues&) { saveQueues(); }, false);
    if (auto* remote = services_.phoneRemote) {
        // The phones' ids follow the library's files and the remembered streams.
        watch.operator()<std::vector<std::filesystem::path>>(
            {"libraryGroups"},
            [this] {
                // The groups are flattened into one list, so a change that leaves the files and
                // their order alone publishes nothing.
                std::vector<std::filesystem::path> files;
                for (const auto& group : libraryGroups.get())
                    files.insert(files.end(), group.files().begin(), group.files().end());
                return files;
            },
            [remote](const std::vector<std::filesystem::path>& files) { remote->publishLibrary(files); }, true);
        watch.operator()<std::int64_t>(
            {"libraryRevision"}, [this] { return libraryRevision.get(); },
            [this, remote](const std::int64_t&) {
                // The revision is just the signal; the links are read fresh from the store.
                // Watched marks raise it too, and then the same links are published again.
                std::vector<std::string> links;
                for (const auto& entry : storage.streams->entries())
                    links.push_back(entry.link);
                remote->publishStreams(links);
            },
            true);
    }
    // The watchers below have nowhere to send their values without outlets. Those above must stay
    // before this return, as they are needed either way.
    if (!outlets)
        return;
    watch.operator()<bool>(
        {"busy"}, [this] { return busy.get(); }, [outlets](const bool& value) { outlets->busy(value); }, true);
    watch.operator()<std::optional<std::string>>(
        {"error"}, [this] { return error.get(); },
        [outlets](const std::optional<std::string>& sentence) {
            // A cleared error leaves the last sentence shown.
            if (sentence)
                outlets->lastError(*sentence);
        },
        false);
}

asio::awaitable<void> TelevisionsModel::runDiscovery() {
    // Done first, before any TV is shown or searched for.
    refreshServerAddress();
    // Old picks and phone media go in the background; a copy younger than two days is never touched.
    spawn([](ThreadPool& pool, WallTime now) -> asio::awaitable<void> {
        try {
            co_await pool.run([now] {
                PickedVideos::purgeOldFiles(PickedVideos::importFolder(), now);
                PickedVideos::purgeOldFiles(PickedVideos::phoneMediaFolder(), now);
            });
        } catch (const std::exception&) {
            // The next start purges again.
        }
    }(*services_.pool, services_.clock->wallNow()));
    // Shown before the first search is awaited, so the known TVs do not have to wait for it to
    // end.
    showRememberedTelevisions();
    co_await scanTelevisions(false);
    for (;;) {
        try {
            // The sleep throws when the loop is cancelled, which ends it quietly here.
            co_await services_.clock->sleep(rescanInterval);
        } catch (const std::exception&) {
            co_return;
        }
        // The timed search runs just while a known TV is missing. With none missing, the loop
        // wakes every 30 seconds and goes back to sleep.
        if (!missingTelevisions->empty())
            co_await scanTelevisions(true);
    }
}

asio::awaitable<void> TelevisionsModel::followLibraryFolders() {
    // Subscribed before the first load, so no change between the two is missed; posted over in order.
    const auto changes = std::make_shared<AsyncChannel<bool>>();
    // The connection ends with this coroutine's frame. The callback shares ownership of the
    // channel, so it never depends on that frame.
    const boost::signals2::scoped_connection connection =
        storage.preferences->observe([changes](const std::string&, const auto&) { changes->send(true); });
    // The baseline for the comparison below. It is read before the first scan, so a folder added
    // during that scan still shows as a difference.
    auto current = LibraryFolders::load(*storage.preferences);
    co_await reportLibrarySize();
    for (;;) {
        // No value means the channel has closed, and the loop ends.
        const auto change = co_await changes->receive();
        if (!change)
            co_return;
        auto folders = LibraryFolders::load(*storage.preferences);
        // The observer fires for a change to any preference, so most news is not about folders.
        // Comparing the lists avoids a new scan for each of them.
        if (folders == current)
            continue;
        current = std::move(folders);
        co_await reportLibrarySize();
    }
}

asio::awaitable<void> TelevisionsModel::reportLibrarySize() { co_await reloadLibrary(); }

asio::awaitable<void> TelevisionsModel::runSlideshow(SlideshowConfiguration configuration) {
    if (!configuration.device)
        co_return;
    // A device the model no longer knows starts nothing, and the loop just ends.
    if (const auto television = this->television(*configuration.device))
        co_await startSlideshow(*television, std::move(configuration));
}

}  // namespace vistagon
