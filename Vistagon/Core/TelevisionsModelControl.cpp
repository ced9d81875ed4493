// Reachable TVs and sampling, pause, resume and stop, and the probe of a stream this computer served.
#include "Vistagon/Core/TelevisionsModel.h"

#include <chrono>

#include <boost/url/parse.hpp>

#include "Platform/AsyncExecutor.h"
#include "Platform/Http/HttpClient.h"
#include "Vistagon/Core/ErrorSentence.h"
#include "Vistagon/Core/ModelReports.h"
#include "Vistagon/Core/detail/ModelSteps.h"
#include "VistagonServer/Playback/RunningMediaServer.h"
#include "VistagonServer/Television/TelevisionSessions.h"

namespace vistagon {

namespace {

using namespace std::chrono_literals;
using detail::cancelledNow;
using detail::sample;

constexpr auto probeTimeout = 2s;

// Arguments are taken by value because the coroutine runs on another executor than its caller: the
// shared pointer keeps the server alive until the command is through, even if the model lets go of
// it meanwhile. With no server the command goes straight to the TV.
asio::awaitable<void> send(TelevisionControl command, Television television,
                           std::shared_ptr<RunningMediaServer> server) {
    if (server)
        co_await server->control(command, std::move(television));
    else
        co_await television.control(command);
}

/// Whether a HEAD request for `url` fails or answers outside 200…299. Runs on an executor that hosts sockets.
asio::awaitable<bool> headFails(std::string url) {
    HttpClient client(co_await asio::this_coro::executor);
    auto request = HttpClientRequest::head(std::move(url));
    request.timeout = std::chrono::duration_cast<std::chrono::milliseconds>(probeTimeout);
    try {
        const auto response = co_await client.send(std::move(request));
        // A 200 or 299 gives false; a 199, 300 or 404 gives true, the same as a request that
        // throws.
        co_return response.status<200 || response.status> 299;
    } catch (const std::exception&) {
        co_return true;
    }
}

/// A URL a media server of this computer (this model's, or an MCP session's on another port) hands out: an HLS
/// relay or a video of `host`.
bool servedFrom(const std::string& url, const std::string& host) {
    const auto parsed = boost::urls::parse_uri(url);
    // The port is left out of the comparison, so `/hls/` paths on any port of `host` match, while
    // https does not match here. A URL that does not parse falls through to the check below.
    if (parsed && parsed->scheme() == "http" && parsed->host() == host && parsed->path().starts_with("/hls/"))
        return true;
    return server::ServedVideos::isVideoURL(url, host);
}

}  // namespace

std::vector<Television> TelevisionsModel::reachableTelevisions() const {
    std::vector<Television> reachable;
    for (const auto& television : televisions.get())
        if (!missingTelevisions->contains(television.key()))
            reachable.push_back(television);
    return reachable;
}

// A failed sample is stored too, as `unavailable` with no media URL, so it replaces what was known
// about the TV, but it does not mark the TV as missing. A cancelled call changes nothing.
asio::awaitable<void> TelevisionsModel::refreshPlayback(Television television) {
    std::optional<TelevisionPlayback> playback;
    try {
        playback = co_await runOn(services_.engine, sample(television));
    } catch (const std::exception&) {
        // No sample.
    }
    // Each await stands in a statement of its own: GCC 12 miscompiles awaits inside conditions.
    const auto state = co_await asio::this_coro::cancellation_state;
    if (cancelledNow(state))
        co_return;
    const auto& device = television.controlURL;
    playbackByDevice.modify([&](std::map<std::string, TelevisionPlayback>& table) {
        table.insert_or_assign(device,
                               playback.value_or(TelevisionPlayback{TelevisionPlaybackState::unavailable, std::nullopt,
                                                                    std::nullopt, std::nullopt, std::nullopt}));
    });
    sampledAt.modify(
        [&](std::map<std::string, WallTime>& table) { table.insert_or_assign(device, services_.clock->wallNow()); });
    if (playback)
        missingTelevisions.modify([&](std::set<std::string>& missing) { missing.erase(television.key()); });
    services_.reports->playbackSampled(playback, television);
    notePlayback(television);
}

// Slideshow photos are handled first, even while `busy` is set. A resume then probes the stream
// and may start the last video anew. Only what is left goes through the busy check and on to the
// TV.
asio::awaitable<void> TelevisionsModel::control(TelevisionControl command, Television television,
                                                CommandContext context) {
    const auto& device = television.controlURL;
    const bool pauseOrResume = command != TelevisionControl::stop;
    // A photo slideshow is paused and resumed by itself; the TV gets nothing.
    if (pauseOrResume && isShowingPhotoQueue(television)) {
        slideshow.modify([&](SlideshowConfiguration& configuration) {
            configuration.device = command == TelevisionControl::resume ? std::optional(device) : std::nullopt;
        });
        co_return;
    }
    bool gone = false;
    if (command == TelevisionControl::resume)
        gone = co_await probeStream(television);
    if (gone) {
        if (const auto last = storage.sessions->session(television).lastVideo) {
            // `television` is moved here and `device` refers into it, so nothing after this call
            // may read `device`. Without a stored last video the plain resume below is sent
            // instead.
            co_await playStream(*last, std::move(television), std::move(context));
            co_return;
        }
    }
    // Checked after the probe because another command can start while that waits. From here to
    // `busy.set(true)` there is no co_await, which keeps the check and the claim together.
    if (busy.get()) {
        dropBusy(context);
        co_return;
    }
    // Pausing or resuming the queue's own video keeps the slideshow's device; a stop clears it in
    // every case, as does a pause or resume of something else.
    if (!(pauseOrResume && isPlayingPhotoQueueVideo(television)))
        slideshow.modify([](SlideshowConfiguration& configuration) { configuration.device.reset(); });
    if (command == TelevisionControl::stop) {
        // Before the TV answers: a refused stop still ends the timer and the export.
        sleepTimers.modify([&](std::map<std::string, SleepTimer>& timers) { timers.erase(device); });
        if (const auto& export_ = photosExport.get())
            export_->cancel();
    }
    busy.set(true);
    error.set(std::nullopt);
    playbackStatus.set(std::nullopt);

    std::exception_ptr failure;
    try {
        co_await runOn(services_.engine, send(command, television, running.get()));
    } catch (...) {
        // Kept for later because C++ allows no co_await inside a catch handler, and cancellation
        // has to be checked before the failure is reported: a cancelled command then ends without
        // an error.
        failure = std::current_exception();
    }
    const auto state = co_await asio::this_coro::cancellation_state;
    if (cancelledNow(state)) {
        busy.set(false);
        co_return;
    }
    // The new state is sampled while `busy` is still set, so the tables hold it before `busy` is
    // released.
    if (failure)
        report(errorSentence(failure), context);
    else
        co_await refreshPlayback(television);
    busy.set(false);
}

// Works from the last stored sample and gives true only if its media URL points to this computer,
// the running server does not serve it and the HEAD request fails. A 404, for example, gives true,
// and `control` then replays the last video.
asio::awaitable<bool> TelevisionsModel::probeStream(Television television) {
    const auto sampled = playbackByDevice->find(television.controlURL);
    if (sampled == playbackByDevice->end() || !sampled->second.mediaURL)
        co_return false;
    const std::string media = *sampled->second.mediaURL;
    if (const auto server = running.get()) {
        // What this server still serves is alive; no request needed.
        if (server->server().videos().fileURL(media) || server->server().relayLink(media))
            co_return false;
    }
    const auto host = servingAddress();
    if (!servedFrom(media, host))
        co_return false;
    co_return co_await runOn(services_.engine, headFails(media));
}

bool TelevisionsModel::isShowingPhotoQueue(const Television& television) const {
    const auto queue = photoQueues->find(television.controlURL);
    const auto server = running.get();
    // One item is not a slideshow: with a single photo the pause goes to the TV, with two the
    // slideshow takes it.
    if (queue == photoQueues->end() || queue->second.items.size() <= 1 || !server)
        return false;
    const auto sampled = playbackByDevice->find(television.controlURL);
    return sampled != playbackByDevice->end() && server->server().isPhoto(sampled->second.mediaURL);
}

bool TelevisionsModel::isPlayingPhotoQueueVideo(const Television& television) const {
    const auto queue = photoQueues->find(television.controlURL);
    const auto sampled = playbackByDevice->find(television.controlURL);
    const auto server = running.get();
    if (queue == photoQueues->end() || sampled == playbackByDevice->end() || !server)
        return false;
    const auto video = queue->second.videoURL(queue->second.index);
    const auto state = sampled->second.state;
    if (!video || (state != TelevisionPlaybackState::playing && state != TelevisionPlaybackState::paused))
        return false;
    const auto served = server->server().videos().fileURL(sampled->second.mediaURL);
    // Compares the text of the paths without asking the disk: `/a/./b.mp4` equals `/a/b.mp4`, but
    // a link and its target differ.
    return served && served->lexically_normal() == video->lexically_normal();
}

}  // namespace vistagon
