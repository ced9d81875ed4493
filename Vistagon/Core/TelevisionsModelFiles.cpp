// Files and photo queues on a TV, and the server on demand every start operation plays on.
#include "Vistagon/Core/TelevisionsModel.h"

#include <fstream>
#include <iterator>
#include <utility>
#include <variant>

#include <boost/asio/error.hpp>
#include <boost/system/system_error.hpp>

#include "Platform/AsyncExecutor.h"
#include "Platform/ThreadPool.h"
#include "Vistagon/Core/ModelReports.h"
#include "VistagonServer/Conversion/PhotoFiles.h"
#include "VistagonServer/Playback/PlaybackErrors.h"
#include "VistagonServer/Playback/RunningMediaServer.h"
#include "VistagonServer/ResourceBundle.h"

namespace vistagon {

namespace {

using namespace std::chrono_literals;

/// A picked image larger than this is not read.
constexpr std::uintmax_t pickedPhotoLimit = 256 * 1024 * 1024;

/// The bytes of a picked image; nothing when it cannot be read or holds none. Blocks on the disk.
std::optional<std::string> readPickedPhoto(const std::filesystem::path& path) {
    std::error_code error;
    const auto size = std::filesystem::file_size(path, error);
    if (error || size == 0 || size > pickedPhotoLimit)
        return std::nullopt;
    std::ifstream stream(path, std::ios::binary);
    std::string data((std::istreambuf_iterator<char>(stream)), std::istreambuf_iterator<char>());
    if (!stream.good() && !stream.eof())
        return std::nullopt;
    return data.empty() ? std::nullopt : std::optional(std::move(data));
}

/// Frees a replaced photo queue's items on the pool: a folder's worth takes the main executor a while to free.
asio::awaitable<void> releasedOnPool(ThreadPool& pool, std::vector<PhotoSelection> items) {
    // Emptied inside the job: the job itself may be let go of on the awaiter's executor. Named, not a temporary of
    // the co_await: GCC 12 leaves the frame's copy of a parameter moved into such a temporary still owning its items.
    auto release = [items = std::move(items)]() mutable { std::vector<PhotoSelection>().swap(items); };
    co_await pool.run(std::move(release));
}

}  // namespace

asio::awaitable<RunResult> TelevisionsModel::playFile(std::filesystem::path file, Television television,
                                                      CommandContext context) {
    if (PhotoFiles::isPhoto(file)) {
        std::vector<PhotoSelection> items{PhotoSelection::file(std::move(file))};
        StartOperation show = [this, items, television, context] { return showPhotos(items, television, context); };
        co_return co_await runPlayback(RunOptions(), context, std::move(show));
    }
    services_.reports->playbackStarting(PlaybackKind::video, VideoURL::file(file), television, context);
    StartOperation start = [this, file, television] { return startFile(file, television); };
    co_return co_await runPlayback(RunOptions(), context, std::move(start));
}

asio::awaitable<PlaybackResult> TelevisionsModel::startFile(std::filesystem::path file, Television television) {
    // From the stored resume position.
    const ServerOperation play = [&](RunningMediaServer& server) { return server.play(file, television, false); };
    co_return co_await onDemand(play);
}

asio::awaitable<void> TelevisionsModel::enqueueVideos(std::vector<std::filesystem::path> files, Television television,
                                                      CommandContext context) {
    co_await waitWhileBusy(20, 250ms);
    std::vector<std::filesystem::path> videos;
    for (const auto& file : files)
        if (!PhotoFiles::isPhoto(file))
            videos.push_back(file);
    if (!videos.empty()) {
        const auto result = co_await playFile(videos.front(), television, context);
        // Judged by what the start did: a dropped start or an error reported meanwhile by another command must not
        // fill the queue.
        if (result == RunResult::started && videos.size() >= 2) {
            videoQueues.modify([&](UpNextQueues& queues) {
                queues.append(UpNextQueues::Files(videos.begin() + 1, videos.end()), television.controlURL);
            });
        }
        co_return;
    }
    std::vector<PhotoSelection> items;
    for (auto& file : files)
        items.push_back(PhotoSelection::file(std::move(file)));
    if (items.empty())
        co_return;
    StartOperation show = [this, items, television, context] { return showPhotos(items, television, context); };
    co_await runPlayback(RunOptions(), context, std::move(show));
}

asio::awaitable<PlaybackResult> TelevisionsModel::showPhotos(std::vector<PhotoSelection> items, Television television,
                                                             CommandContext context) {
    std::vector<PhotoSelection> replaced;
    photoQueues.modify([&](std::map<std::string, PhotoQueue>& queues) {
        auto& queue = queues[television.controlURL];
        replaced = std::exchange(queue.items, std::move(items));
        queue.index = 0;
    });
    if (!replaced.empty() && services_.pool)
        spawn(releasedOnPool(*services_.pool, std::move(replaced)));
    co_return co_await loadPhotoQueueItem(0, std::move(television), false, std::move(context));
}

asio::awaitable<PlaybackResult> TelevisionsModel::loadPhotoQueueItem(std::int64_t index, Television television,
                                                                     bool slideshowStep, CommandContext context) {
    const auto& device = television.controlURL;
    const auto found = photoQueues->find(device);
    if (found == photoQueues->end() || index < 0 || static_cast<std::uint64_t>(index) >= found->second.items.size())
        throw PlaybackFileError::noSuchPhoto();
    const auto count = found->second.items.size();
    // The item is taken now: a queue replaced while it loads does not change what this load shows.
    const PhotoSelection item = found->second.items[static_cast<std::size_t>(index)];
    photoQueues.modify([&](std::map<std::string, PhotoQueue>& queues) { queues[device].index = index; });

    bool inSlideshow = true;
    if (!slideshowStep) {
        playbackStatus.set(item.isVideo() ? localized("Loading video {} of {}…", index + 1, count)
                                          : localized("Loading photo {} of {}…", index + 1, count));
        const auto server = running.get();
        inSlideshow = server && server->server().hasSlideshow(device);
    }

    if (const auto* picked = std::get_if<PhotoSelection::Library>(&item.value)) {
        services_.reports->playbackStarting(PlaybackKind::photo, std::nullopt, television, context);
        const auto read = [path = picked->path] { return readPickedPhoto(path); };
        auto data = co_await services_.pool->run(read);
        if (!data)
            throw PlaybackFileError::noPhotoData();
        const auto state = co_await asio::this_coro::cancellation_state;
        if (state.cancelled() != asio::cancellation_type::none)
            throw boost::system::system_error(asio::error::operation_aborted);
        const auto title = "Photo " + std::to_string(index + 1);
        const ServerOperation show = [&](RunningMediaServer& server) {
            return server.showPhoto(std::move(*data), title, inSlideshow, television);
        };
        co_return co_await onDemand(show);
    }
    if (const auto* video = std::get_if<PhotoSelection::Video>(&item.value)) {
        services_.reports->playbackStarting(PlaybackKind::video, VideoURL::file(video->path), television, context);
        // From the start, whatever position it was left at.
        const ServerOperation play = [&](RunningMediaServer& server) {
            return server.play(video->path, television, true);
        };
        co_return co_await onDemand(play);
    }
    const auto& photo = std::get<PhotoSelection::File>(item.value).path;
    services_.reports->playbackStarting(PlaybackKind::photo, VideoURL::file(photo), television, context);
    const ServerOperation show = [&](RunningMediaServer& server) {
        return server.showPhoto(photo, inSlideshow, television);
    };
    co_return co_await onDemand(show);
}

asio::awaitable<PlaybackResult> TelevisionsModel::showPhotoQueueItem(std::int64_t index, Television television,
                                                                     CommandContext context) {
    co_return co_await loadPhotoQueueItem(index, std::move(television), false, std::move(context));
}

}  // namespace vistagon
