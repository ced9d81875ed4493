// The library window's work on the model: scans, sharing the folders with TVs, the folder list and the library's TV.
#include "Vistagon/Core/TelevisionsModel.h"

#include <algorithm>

#include "Platform/AsyncExecutor.h"
#include "Platform/Defaults.h"
#include "Platform/UserError.h"
#include "Vistagon/Core/ErrorSentence.h"
#include "Vistagon/Core/ModelOutlets.h"
#include "Vistagon/Core/ModelReports.h"
#include "VistagonServer/Library/LibraryFolders.h"
#include "VistagonServer/Playback/RunningMediaServer.h"

namespace vistagon {

namespace {

// Keeps the scanned library in step with the stored folder list and switches the media server that
// shares those folders. Adding or removing a folder writes only the stored list; the loop that
// observes the preferences then runs reloadLibrary, which scans and publishes the groups. Sharing
// is guarded by busy, and stops the running server on the engine before it launches another. Both
// coroutines of the model hold a weak copy of alive_ and test it after waiting, before they touch
// a member again. The two queries at the end read state and change nothing.
asio::awaitable<void> stopSharedServer(std::shared_ptr<RunningMediaServer> server) { co_await server->stop(); }

std::string lastComponent(const std::filesystem::path& folder) {
    const auto name = folder.filename().string();
    // A path that ends in a slash, such as "/media/films/", has an empty filename, so the whole
    // path is shown instead.
    return name.empty() ? folder.string() : name;
}

}  // namespace

asio::awaitable<void> TelevisionsModel::reloadLibrary() {
    // Each scan takes the next number. If scan 1 is still waiting when scan 2 begins, the counter
    // stands at 2, and scan 1 finds 1 != 2 on its return and drops its groups.
    const auto scan = ++libraryScans_;
    const std::weak_ptr<const bool> alive = alive_;
    auto load = LibraryGroup::load(LibraryFolders::load(*storage.preferences), *services_.pool);
    auto groups = co_await std::move(load);
    // A scan that ends after a newer one began is stale: it could bring back a folder removed in between.
    if (alive.expired() || scan != libraryScans_)
        co_return;
    libraryGroups.set(std::move(groups));
    // The size is reported once in the model's life, after the first scan that was not stale.
    // Later scans just replace the groups.
    if (librarySizeReported_)
        co_return;
    librarySizeReported_ = true;
    const auto videos = libraryVideoCount();
    services_.reports->librarySize(videos, LibraryFolders::load(*storage.preferences).size());
    if (services_.outlets)
        services_.outlets->librarySize(videos);
}

void TelevisionsModel::startReloadLibrary() { spawn(reloadLibrary()); }

asio::awaitable<void> TelevisionsModel::setLibrarySharing(bool on, CommandContext context) {
    // A second call during a switch does nothing. No wait lies between this test and
    // busy.set(true), so two calls on the model's executor cannot both pass.
    if (busy.get())
        co_return;
    services_.reports->settingChanged("librarySharing", on ? "on" : "off");
    // Without a device, the runSlideshow that the slideshow watcher starts for this change returns
    // at once, so no slideshow is begun against the server about to stop.
    slideshow.modify([](SlideshowConfiguration& configuration) { configuration.device.reset(); });
    busy.set(true);
    error.set(std::nullopt);
    playbackStatus.set(std::nullopt);
    const std::weak_ptr<const bool> alive = alive_;
    std::exception_ptr failure;
    try {
        if (auto server = running.get()) {
            // Cleared before the stop is awaited, so whatever runs meanwhile sees no server to
            // use. The local pointer keeps the server alive and is handed on to the stop.
            running.set(nullptr);
            photoQueues.set({});
            co_await runOn(services_.engine, stopSharedServer(std::move(server)));
        }
        // Turning sharing off ends with the stop above. The model is tested again because that
        // stop may have waited, and the launch needs its storage.
        if (on && !alive.expired()) {
            auto started = co_await launchMediaServer(LibraryFolders::load(*storage.preferences));
            if (!alive.expired())
                running.set(std::move(started));
        }
    } catch (const std::exception&) {
        // Kept for later, because the model must be known to be alive before the failure can be
        // reported to it.
        failure = std::current_exception();
    }
    if (alive.expired())
        co_return;
    if (failure)
        report(errorSentence(failure), context);
    // Reached after success and after a reported failure alike, so a failed launch does not leave
    // the next switch blocked.
    busy.set(false);
}

void TelevisionsModel::startLibrarySharing(bool on, CommandContext context) {
    spawn(setLibrarySharing(on, std::move(context)));
}

std::vector<std::string> TelevisionsModel::addLibraryFolders(const std::vector<std::filesystem::path>& folders,
                                                             const CommandContext& context) {
    auto stored = LibraryFolders::load(*storage.preferences);
    const auto before = stored.size();
    std::vector<std::string> refused;
    for (const auto& folder : folders) {
        // Tested both ways round: the new folder against the list, then each listed folder against
        // the new one. Accepted folders join the list at once, so later folders of the same call
        // are tested against them too.
        const bool overlaps = LibraryFolders::contains(folder, stored)
                              || std::any_of(stored.begin(), stored.end(), [&](const std::filesystem::path& listed) {
                                     return LibraryFolders::contains(listed, {folder});
                                 });
        if (overlaps)
            refused.push_back(lastComponent(folder));
        else
            stored.push_back(folder);
    }
    // When every folder was refused the size is unchanged, and nothing is written or counted.
    if (stored.size() > before) {
        // Throws before anything is counted: a list that was not stored did not grow.
        storage.preferences->setString(LibraryFolders::storageKey, LibraryFolders::json(stored));
        countFeature(ModelFeature::libraryFolder, context);
    }
    return refused;
}

bool TelevisionsModel::removeLibraryFolder(const std::filesystem::path& folder, const CommandContext& context) {
    auto stored = LibraryFolders::load(*storage.preferences);
    // A folder that is not in the list changes nothing; the same list is stored again and the call
    // still returns true.
    std::erase(stored, folder);
    try {
        // A UserError becomes a reported sentence and false. Other exceptions go through to the
        // caller.
        storage.preferences->setString(LibraryFolders::storageKey, LibraryFolders::json(stored));
    } catch (const UserError&) {
        report(errorSentence(std::current_exception()), context);
        return false;
    }
    return true;
}

std::optional<Television> TelevisionsModel::libraryTelevision() const {
    const auto reachable = reachableTelevisions();
    const auto find = [&](const std::string& device) -> std::optional<Television> {
        for (const auto& television : reachable)
            if (television.controlURL == device)
                return television;
        return std::nullopt;
    };
    // A chosen TV that is out of reach is passed over but the choice is kept, so it counts again
    // once the TV is back. Next comes the TV shown in Now Playing, then the first reachable one.
    if (const auto& choice = libraryTelevisionChoice.get())
        if (auto chosen = find(*choice))
            return chosen;
    if (const auto playing = nowPlayingSnapshot())
        if (auto shown = find(playing->device))
            return shown;
    if (reachable.empty())
        return std::nullopt;
    return reachable.front();
}

bool TelevisionsModel::isStreamingToTelevision() const {
    const auto& server = running.get();
    if (!server)
        return false;
    // Media addresses that begin with the running server's own address come from it. A TV playing
    // from another source does not count, nor does one that is stopped or idle with an old address
    // left in its sample.
    const auto& base = server->server().url();
    for (const auto& [device, playback] : playbackByDevice.get()) {
        const bool active = playback.state == TelevisionPlaybackState::playing
                            || playback.state == TelevisionPlaybackState::paused
                            || playback.state == TelevisionPlaybackState::loading;
        if (active && playback.mediaURL && playback.mediaURL->starts_with(base))
            return true;
    }
    return false;
}

}  // namespace vistagon
