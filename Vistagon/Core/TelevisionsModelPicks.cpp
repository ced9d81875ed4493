// Picked photos and videos on a TV: images shown as a photo queue, videos copied (with progress) and played.
#include "Vistagon/Core/TelevisionsModel.h"

#include <chrono>

#include "Platform/AsyncChannel.h"
#include "Platform/AsyncDeadline.h"
#include "Platform/ThreadPool.h"
#include "Vistagon/Core/ModelReports.h"
#include "Vistagon/Core/PickedVideos.h"
#include "VistagonServer/Conversion/PhotoFiles.h"
#include "VistagonServer/ResourceBundle.h"

namespace vistagon {

namespace {

using namespace std::chrono_literals;

constexpr auto progressInterval = 500ms;

}  // namespace

asio::awaitable<void> TelevisionsModel::importPicks(std::vector<std::filesystem::path> picked, Television television,
                                                    CommandContext context) {
    services_.reports->featureUsed(ModelFeature::photosLibrary, context);
    std::size_t videoCount = 0;
    for (const auto& file : picked)
        if (!PhotoFiles::isPhoto(file))
            ++videoCount;
    std::vector<PhotoSelection> selections;
    if (videoCount == 0) {
        for (const auto& file : picked)
            selections.push_back(PhotoSelection::library(file));
        StartOperation show = [this, selections, television, context] {
            return showPhotos(selections, television, context);
        };
        co_await runPlayback(RunOptions(), context, std::move(show));
        co_return;
    }

    error.set(std::nullopt);
    const bool mixed = videoCount < picked.size();
    std::size_t number = 0;
    std::size_t failures = 0;
    bool started = false;
    for (const auto& file : picked) {
        if (PhotoFiles::isPhoto(file)) {
            selections.push_back(PhotoSelection::library(file));
            continue;
        }
        // A new pick or a stop ends the copy by throwing: nothing more is shown, queued or reported.
        const auto copy = co_await copyPickedVideo(file, ++number, videoCount);
        if (!copy) {
            ++failures;
        } else if (mixed) {
            selections.push_back(PhotoSelection::video(*copy));
        } else if (!started) {
            // Named first: GCC 12 cannot hold a braced list inside a co_await expression.
            std::vector<std::filesystem::path> first{*copy};
            co_await enqueueVideos(std::move(first), television, context);
            // The start failed and said so; the rest is not copied.
            if (error.get())
                co_return;
            started = true;
        } else {
            videoQueues.modify([&](UpNextQueues& queues) { queues.append({*copy}, television.controlURL); });
        }
    }

    const auto someFailed = localized("Some videos could not be taken from Photos.");
    if (mixed && !selections.empty()) {
        StartOperation show = [this, selections, television, context] {
            return showPhotos(selections, television, context);
        };
        co_await runPlayback(RunOptions(), context, std::move(show));
        if (failures > 0)
            playbackStatus.set(someFailed);
    } else if (started) {
        if (failures > 0)
            playbackStatus.set(someFailed);
    } else {
        report(localized("Vistagon could not get this video from Photos."), context);
    }
}

asio::awaitable<std::optional<std::filesystem::path>>
TelevisionsModel::copyPickedVideo(std::filesystem::path video, std::size_t number, std::size_t count) {
    struct Copy {
        PickedVideos::Transfer transfer;
        std::optional<std::filesystem::path> result;
        bool ended = false;
        AsyncChannel<bool> done;
    };
    const auto copy = std::make_shared<Copy>();
    // Told before the copy starts: a fast pool thread would otherwise be past 0% at the first look.
    std::string shown = localized("Getting video {} of {} from Photos… {}%", number, count, 0);
    playbackStatus.set(shown);
    spawn([](ThreadPool& pool, std::shared_ptr<Copy> copy, std::filesystem::path video) -> asio::awaitable<void> {
        // Named first: GCC 12 mishandles a lambda temporary inside a co_await expression.
        auto work = [copy, video] { return PickedVideos::copy(video, PickedVideos::importFolder(), copy->transfer); };
        try {
            copy->result = co_await pool.run(std::move(work));
        } catch (const std::exception&) {
            // One failed video; its partial copy is gone.
        }
        copy->ended = true;
        copy->done.send(true);
    }(*services_.pool, copy, std::move(video)));

    while (!copy->ended) {
        try {
            // The end wakes it too: the video plays as soon as it is copied, not at the next look.
            auto ending = copy->done.receive();
            co_await withDeadline(*services_.clock, progressInterval, std::move(ending));
        } catch (const std::exception&) {
            // A new pick or a stop: the copy ends at its next block and removes what it wrote.
            copy->transfer.cancelled = true;
            if (playbackStatus.get() == shown)
                playbackStatus.set(std::nullopt);
            throw;
        }
        shown = localized("Getting video {} of {} from Photos… {}%", number, count, copy->transfer.percent());
        playbackStatus.set(shown);
    }
    playbackStatus.set(std::nullopt);
    co_return copy->result;
}

}  // namespace vistagon
