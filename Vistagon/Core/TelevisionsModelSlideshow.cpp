// The photo slideshow: the slideshow runner with the model's four operations, and its end on the status line.
#include "Vistagon/Core/TelevisionsModel.h"

#include <chrono>

#include <boost/asio/error.hpp>
#include <boost/system/system_error.hpp>

#include "Platform/AsyncExecutor.h"
#include "Vistagon/Core/ModelReports.h"
#include "Vistagon/Core/detail/ModelSteps.h"
#include "VistagonServer/Conversion/FFmpeg.h"
#include "VistagonServer/Playback/RunningMediaServer.h"
#include "VistagonServer/Playback/SlideshowLoop.h"
#include "VistagonServer/ResourceBundle.h"

namespace vistagon {

namespace {

using namespace std::chrono_literals;
using detail::sample;

constexpr auto slideshowBusyPause = 200ms;
constexpr auto videoLook = 1s;
/// How long a slideshow video may stay stopped before the slideshow gives up on it.
constexpr auto stoppedVideoLimit = 20s;

/// The slideshow was changed and must stop.
[[noreturn]] void changed() { throw boost::system::system_error(asio::error::operation_aborted); }

}  // namespace

asio::awaitable<void> TelevisionsModel::startSlideshow(Television television, SlideshowConfiguration configuration) {
    const auto queue = photoQueues->find(television.controlURL);
    if (queue == photoQueues->end() || queue->second.items.size() < 2) {
        slideshow.modify([](SlideshowConfiguration& current) { current.device.reset(); });
        co_return;
    }
    services_.reports->featureUsed(ModelFeature::slideshow, CommandContext());
    if (!FFmpeg::executable())
        playbackStatus.set(
            localized("FFmpeg not found, so photos change one at a time and the TV may show its loader between them."));
    co_await playSlideshow(std::move(television), std::move(configuration));
}

asio::awaitable<void> TelevisionsModel::playSlideshow(Television television, SlideshowConfiguration configuration) {
    const auto queue = photoQueues->find(television.controlURL);
    if (queue == photoQueues->end())
        co_return;
    std::vector<bool> videos;
    for (const auto& item : queue->second.items)
        videos.push_back(item.isVideo());
    const auto count = videos.size();
    const auto start = queue->second.index;

    SlideshowLoop::Operations operations;
    operations.isShowing = [this, television, start](std::size_t index) {
        return static_cast<std::int64_t>(index) == start && isPlayingPhotoQueueVideo(television);
    };
    operations.show = [this, television, configuration, count](std::size_t index) {
        return showSlide(static_cast<std::int64_t>(index), television, configuration, count);
    };
    operations.stillShowing = [this, television, configuration] {
        return slideshowStillShowing(television, configuration);
    };
    operations.playVideo = [this, television, configuration](std::size_t) {
        return waitForSlideshowVideo(television, configuration);
    };
    const auto end = co_await SlideshowLoop::run(std::move(videos), start, std::chrono::seconds(configuration.seconds),
                                                 false, std::move(operations), *services_.clock);

    const auto state = co_await asio::this_coro::cancellation_state;
    // Restarted for a newer configuration, or changed or ended by someone else: theirs to show.
    if (state.cancelled() != asio::cancellation_type::none || !(slideshow.get() == configuration))
        co_return;
    slideshow.modify([](SlideshowConfiguration& current) { current.device.reset(); });
    if (end.kind == SlideshowEnd::Kind::playbackChanged) {
        playbackStatus.set(localized("Slideshow paused because playback changed on the TV."));
    } else if (end.kind == SlideshowEnd::Kind::failed) {
        report(end.message, CommandContext());
        playbackStatus.set(localized("Slideshow paused."));
    }
}

asio::awaitable<bool> TelevisionsModel::showSlide(std::int64_t index, Television television,
                                                  SlideshowConfiguration configuration, std::size_t count) {
    // User commands go first: a slide never starts while another command talks to a TV.
    while (busy.get()) {
        co_await services_.clock->sleep(slideshowBusyPause);
        if (!(slideshow.get() == configuration))
            changed();
    }
    const auto queue = photoQueues->find(television.controlURL);
    if (!(slideshow.get() == configuration) || queue == photoQueues->end() || queue->second.items.size() != count)
        changed();
    // An old end mark must not end the next video early.
    finishedSlideshowVideos.modify([&](auto& devices) { devices.erase(television.controlURL); });
    bool playing = false;
    StartOperation operation = [this, index, television, &playing]() -> asio::awaitable<PlaybackResult> {
        auto result = co_await loadPhotoQueueItem(index, television, true);
        playing = std::holds_alternative<PlaybackResult::Playing>(result.value);
        co_return result;
    };
    co_await runPlayback(RunOptions{.keepingSlideshow = true, .counted = true}, CommandContext(), std::move(operation));
    if (!(slideshow.get() == configuration))
        changed();
    co_return playing;
}

asio::awaitable<bool> TelevisionsModel::slideshowStillShowing(Television television,
                                                              SlideshowConfiguration configuration) {
    if (!(slideshow.get() == configuration))
        changed();
    const auto playback = co_await runOn(services_.engine, sample(std::move(television)));
    const auto server = running.get();
    co_return playback.state == TelevisionPlaybackState::playing&& server
        && server->server().isPhoto(playback.mediaURL);
}

asio::awaitable<bool> TelevisionsModel::waitForSlideshowVideo(Television television,
                                                              SlideshowConfiguration configuration) {
    const auto& device = television.controlURL;
    std::optional<Clock::Instant> idleSince;
    for (;;) {
        co_await services_.clock->sleep(videoLook);
        if (!(slideshow.get() == configuration))
            changed();
        if (finishedSlideshowVideos->contains(device)) {
            finishedSlideshowVideos.modify([&](auto& devices) { devices.erase(device); });
            co_return true;
        }
        const auto sampled = playbackByDevice->find(device);
        const auto queue = photoQueues->find(device);
        if (sampled == playbackByDevice->end() || queue == photoQueues->end())
            co_return false;
        const auto item = queue->second.videoURL(queue->second.index);
        if (!item)
            co_return false;
        switch (sampled->second.state) {
        case TelevisionPlaybackState::playing:
        case TelevisionPlaybackState::paused: {
            const auto server = running.get();
            if (!server)
                co_return false;
            const auto served = server->server().videos().fileURL(sampled->second.mediaURL);
            if (!served || served->lexically_normal() != item->lexically_normal())
                co_return false;
            idleSince.reset();
            break;
        }
        case TelevisionPlaybackState::stopped:
        case TelevisionPlaybackState::idle:
            if (!idleSince)
                idleSince = services_.clock->now();
            else if (services_.clock->now() - *idleSince > stoppedVideoLimit)
                co_return false;
            break;
        default: idleSince.reset(); break;
        }
    }
}

}  // namespace vistagon
