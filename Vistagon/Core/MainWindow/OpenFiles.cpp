/*
 * Takes opened files through two stages: sorting them into playable and unsupported ones, then
 * finding a TV for the playable ones. The sorting runs on the thread pool, while the signals,
 * errors and model calls stay in the coroutine. `openFiles` chooses its outcome by how many TVs
 * `waitForTelevisions` returns: one plays, several leave the choice to the window state, none
 * becomes an error sentence.
 */
#include "Vistagon/Core/MainWindow/OpenFiles.h"

#include <chrono>
#include <utility>

#include <boost/asio/error.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/system/system_error.hpp>

#include "Platform/Clock.h"
#include "Platform/ThreadPool.h"
#include "Vistagon/Core/TelevisionsModel.h"
#include "VistagonServer/Conversion/PhotoFiles.h"
#include "VistagonServer/Conversion/VideoFiles.h"
#include "VistagonServer/ResourceBundle.h"

namespace vistagon {

namespace {

using namespace std::chrono_literals;

constexpr auto openFilesWait = 10s;
constexpr auto openFilesLook = 300ms;

/// Which of the files play, in order; copied DVDs are read from the disk, so this runs on the pool.
std::vector<bool> playableFiles(const std::vector<std::filesystem::path>& files) {
    std::vector<bool> playable;
    playable.reserve(files.size());
    for (const auto& file : files)
        playable.push_back(PhotoFiles::isPhoto(file) || VideoFiles::isVideo(file));
    return playable;
}

}  // namespace

std::string unsupportedFilesSentence() {
    return localized(
        "Vistagon plays MKV, MP4, MOV, AVI, and TS videos, copied DVDs, and JPEG, PNG, HEIC, and TIFF photos.");
}

std::string noTelevisionSentence() { return localized("No TV was found. Turn on the TV and try again."); }

asio::awaitable<void> openFiles(TelevisionsModel& model, MainWindowState& state,
                                std::vector<std::filesystem::path> files, MainWindowServices services,
                                CommandContext context) {
    if (services.showWindow)
        services.showWindow();
    // Borrows `files`, which lives in this coroutine's frame, so the paths must stay unmoved until
    // the pool's answer is back.
    auto check = [&files] { return playableFiles(files); };
    const auto playable = co_await services.pool->run(std::move(check));
    std::vector<std::filesystem::path> kept;
    std::vector<std::filesystem::path> unsupported;
    // Both lists share one index: flags {true, false, true} put files 0 and 2 in `kept` and file 1
    // in `unsupported`, in their order. The paths are moved out, so `files` is spent after this.
    for (std::size_t index = 0; index < files.size(); ++index)
        (playable[index] ? kept : unsupported).push_back(std::move(files[index]));
    if (services.unsupportedFiles)
        services.unsupportedFiles(unsupported);
    // An empty `files` ends here too, with the same sentence.
    if (kept.empty()) {
        model.error.set(unsupportedFilesSentence());
        co_return;
    }

    auto waiting = waitForTelevisions(model, *services.clock);
    const auto televisions = co_await std::move(waiting);
    if (televisions.size() == 1) {
        auto playing = model.enqueueVideos(std::move(kept), televisions.front(), std::move(context));
        co_await std::move(playing);
    } else if (televisions.size() > 1) {
        state.pendingOpen.set(std::move(kept));
    } else {
        model.error.set(noTelevisionSentence());
    }
}

asio::awaitable<std::vector<Television>> waitForTelevisions(TelevisionsModel& model, Clock& clock) {
    // On the continuous clock: a wall clock set meanwhile neither stretches nor cuts the wait.
    const auto deadline = clock.now() + openFilesWait;
    bool searched = false;
    while (clock.now() < deadline) {
        auto reachable = model.reachableTelevisions();
        const bool searching = model.scanning.get() || model.rescanning.get();
        // A TV found while a search still runs is not returned yet, since another could join it
        // and turn "play here" into a choice.
        if (!reachable.empty() && !searching)
            co_return reachable;
        if (searching || model.preferredServerAddress().empty()) {
            co_await clock.sleep(openFilesLook);
            continue;
        }
        // One search of its own; when that one found nothing, there is no point in waiting out the rest.
        if (searched)
            break;
        // Set before the search so that a fruitless one is not repeated: the next pass without a
        // TV breaks out.
        searched = true;
        auto search = model.scanTelevisions(false);
        co_await std::move(search);
        // The search may return normally although it was cancelled; without this check the loop
        // could go on to return a TV and the files would play.
        const auto cancellation = co_await asio::this_coro::cancellation_state;
        if (cancellation.cancelled() != asio::cancellation_type::none)
            throw boost::system::system_error(asio::error::operation_aborted);
    }
    // Reached by timeout or after the fruitless search, so the list may be empty.
    co_return model.reachableTelevisions();
}

}  // namespace vistagon
