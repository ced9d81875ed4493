/*
 * Starts a catalogue video on a TV and holds the start, confirm and resume steps that photos and
 * HLS links share. `playVideo` finds the movie, clears whatever the TV was doing, then hands over
 * to `playOnCast` or goes through `startOnRenderer`, `resumeAfterStart` and the monitor. One
 * address string ties these steps together: it is set on the TV, compared with what the TV reports
 * before a resume is trusted, and given to the monitor. `ResumeOutcome` carries the lower limit
 * that protects saved progress when a resume is not confirmed.
 */
#include "VistagonServer/Playback/PlayOnTelevision.h"

#include <cstdlib>
#include <exception>
#include <utility>

#include <boost/asio/this_coro.hpp>

#include "Platform/AsyncExecutor.h"
#include "Platform/Defaults.h"
#include "Platform/ThreadPool.h"
#include "Platform/XmlText.h"
#include "VistagonServer/Conversion/HLSRelays.h"
#include "VistagonServer/Conversion/SlideshowStream.h"
#include "VistagonServer/Conversion/SlideshowStreams.h"
#include "VistagonServer/Playback/CastPlayback.h"
#include "VistagonServer/Playback/PlaybackErrors.h"
#include "VistagonServer/Playback/PlaybackMonitor.h"
#include "VistagonServer/ResourceBundle.h"
#include "VistagonServer/Server/DidlLite.h"
#include "VistagonServer/Server/TrackServing.h"
#include "VistagonServer/Television/TelevisionError.h"
#include "VistagonServer/Television/TelevisionHosts.h"
#include "VistagonServer/VistagonLog.h"

namespace vistagon {

namespace {

using namespace std::chrono_literals;

// 8 polls of 1.5 s make the 12 s that the log message in `startOnRenderer` names, so change them
// together.
constexpr int confirmationPolls = 8;
// Another 14 × 1.5 s = 21 s on top of the first 12 s, so a relay gets about 33 s to begin, not
// counting the requests.
constexpr int relayConfirmationPolls = 14;
constexpr auto confirmationPause = 1500ms;
// 5 × 0.75 s gives the TV 3.75 s after a seek to report the new position.
constexpr int resumeSamples = 5;
constexpr auto resumePause = 750ms;

/// The transport state, or nothing when the request failed (which counts as not playing).
asio::awaitable<std::optional<std::string>> polledState(const Television& television) {
    try {
        co_return co_await television.transportState();
    } catch (const boost::system::system_error& error) {
        // Cancellation has to get through; swallowed like the other errors, it would let the poll
        // loops run on.
        if (error.code() == asio::error::operation_aborted)
            throw;
    } catch (const std::exception&) {
    }
    co_return std::nullopt;
}

/// A resume that did not hold: the video plays where the TV put it, and the saved progress is protected.
ResumeOutcome unavailable(std::int64_t seconds, std::string reason) {
    // The same seconds serve as the minimum position, so the monitor cannot save anything lower.
    return ResumeOutcome{PlaybackResult::resumeUnavailable(seconds, std::move(reason)), seconds};
}

}  // namespace

// The document travels as text inside an XML element, so its markup must be escaped. An ampersand
// in a title is thus escaped twice, once in the item and once here, and the TV undoes one layer to
// get the document back.
std::string setAVTransportURIArguments(std::string_view url, std::string_view document) {
    return "<CurrentURI>" + xmlEscaped(url) + "</CurrentURI><CurrentURIMetaData>" + xmlEscaped(document)
           + "</CurrentURIMetaData>";
}

void dropStreams(const server::MediaServer& server, const Television& television) {
    // `replace` with null returns the stream that was registered, if any, and closing it is left
    // to the caller.
    if (const auto stream = server.slideshows().replace(television.controlURL, nullptr))
        stream->close();
    server.relays().relay(television.controlURL, nullptr);
}

asio::awaitable<void> forgetPosition(const PlaybackContext& context, const VideoURL& video) {
    co_await context.monitor->withHistory([&video](PlaybackResumeStore& history) {
        // Caught inside the callback, so that a failing store does not stop the video from
        // playing.
        try {
            history.remove(video);
        } catch (const std::exception&) {
            // The old position stays; the monitor overwrites it soon.
        }
    });
}

// The strings and the TV are taken by value because the coroutine keeps using them across its
// waits; `context` is only borrowed and must outlive it.
asio::awaitable<PlaybackResult> startOnRenderer(const PlaybackContext& context, std::string url, std::string item,
                                                Television television) {
    const auto document = server::didlDocument({item});
    // The address must be set before Play, which acts on the current URI. Errors of these two
    // actions reach the caller, while failed polls only count as not playing.
    co_await television.invoke("SetAVTransportURI", setAVTransportURIArguments(url, document), television.controlURL,
                               television.service);
    co_await television.invoke("Play", "<Speed>1</Speed>", television.controlURL, television.service);
    std::optional<std::string> state;
    for (int poll = 0; poll < confirmationPolls; ++poll) {
        // The wait comes before the poll, so even a TV that starts at once is confirmed after 1.5
        // s at the earliest.
        co_await context.clock->sleep(confirmationPause);
        state = co_await polledState(television);
        if (state == "PLAYING")
            co_return PlaybackResult::playing();
    }
    VistagonLog::television().notice("{} not playing after 12 s, transport state {}",
                                     television.model.value_or("unknown"), state.value_or("unknown"));
    co_return PlaybackResult::awaitingPlayback();
}

asio::awaitable<ResumeOutcome> resumeAfterStart(const PlaybackContext& context, std::optional<ResumePosition> saved,
                                                PlaybackResult start, std::string url, Television television) {
    // With nothing saved the start result passes through unchanged, and a minimum of 0 leaves the
    // monitor free to save any position.
    if (!saved)
        co_return ResumeOutcome{std::move(start), 0};
    const auto seconds = saved->seconds;
    if (std::holds_alternative<PlaybackResult::AwaitingPlayback>(start.value)) {
        // A relay needs its first segments converted before the TV can play; a video is there at once.
        bool confirmed = false;
        // Relay addresses are recognised by their "/hls/" path. Any other video has already had
        // its 12 s and is reported as unconfirmed at once, without a seek.
        if (url.find("/hls/") != std::string::npos) {
            for (int poll = 0; poll < relayConfirmationPolls && !confirmed; ++poll) {
                co_await context.clock->sleep(confirmationPause);
                confirmed = co_await polledState(television) == std::optional<std::string>("PLAYING");
            }
        }
        if (!confirmed)
            co_return unavailable(seconds, localized("The TV has not confirmed playback yet."));
    }
    std::string reason;
    try {
        const auto sample = co_await television.playback();
        // Somebody may have started something else on the TV meanwhile; the seek must not move
        // that.
        if (!sample.mediaURL || *sample.mediaURL != url) {
            reason = TelevisionError::rejected("Resume").what();
        } else {
            co_await television.seek(seconds);
            bool held = false;
            // Stops at the first sample that fits. With 600 saved, 590 to 610 holds; a TV still
            // reporting 3 is asked again until the samples run out.
            for (int attempt = 0; attempt < resumeSamples && !held; ++attempt) {
                co_await context.clock->sleep(resumePause);
                const auto check = co_await television.playback();
                // A missing address or position counts as not held, the same as a wrong one.
                held = check.mediaURL && *check.mediaURL == url && check.positionSeconds
                       && std::llabs(*check.positionSeconds - seconds) <= resumeTolerance;
            }
            if (held)
                co_return ResumeOutcome{PlaybackResult::resumed(seconds), 0};
            reason = TelevisionError::rejected("Resume position verification").what();
        }
    } catch (const std::exception& error) {
        // Failed requests end up here as the reason, but so does a cancelled wait.
        reason = error.what();
    }
    // A handler cannot contain `co_await`, so cancellation is tested after it and thrown again
    // instead of being reported as a failed resume.
    if (co_await isCancelled())
        throw boost::system::system_error(asio::error::operation_aborted);
    co_return unavailable(seconds, std::move(reason));
}

asio::awaitable<PlaybackResult> playVideo(const PlaybackContext& context, std::int64_t videoID, Television television,
                                          bool fromStart, bool restart) {
    const auto& server = context.server;
    // Ids below 1 are never looked up and end in the same error as an unknown video.
    const auto movie = videoID >= 1 ? server.videos().movie(videoID) : std::nullopt;
    if (!movie)
        throw PlaybackFileError::noSuchFile();
    const auto file = VideoURL::file(movie->file);

    co_await context.monitor->stopMonitoring(television);
    std::optional<ResumePosition> saved;
    // Read only after the old monitoring has ended; when playing from the start, `saved` stays
    // empty and the later steps skip the resume.
    if (!fromStart)
        saved = co_await context.monitor->withHistory(
            [&file](PlaybackResumeStore& history) { return history.resumePosition(file); });
    // The TV is told to stop before its streams are closed, so they are not cut off while it plays
    // them.
    co_await television.stop(*context.clock);
    dropStreams(server, television);
    // Done ahead of the branch, so it comes before the track planning of both the Cast and the
    // UPnP path.
    co_await server.trackServing().prepareSubtitles(movie->file);

    if (television.castDevice)
        co_return co_await playOnCast(context, videoID, *movie, std::move(television), std::move(saved), fromStart);

    TelevisionHosts::registerTelevisions({television});
    const auto url = server.url() + "/video/" + std::to_string(videoID);
    const auto capabilities = television.capabilities(*context.defaults);
    // Planning reads the file's header: on the server's blocking workers, never on the caller's loop.
    auto plan = co_await server.parts().blocking->run(
        [&server, &movie, &capabilities] { return server.trackServing().plan(*movie, capabilities); });
    const auto item = server::didlItem(videoID, *movie, plan, server.url(), "0");

    auto start = co_await startOnRenderer(context, url, item, television);
    // Reached only when the TV accepted the start, so a refused one keeps the saved position; an
    // unconfirmed start still clears it.
    if (fromStart && !restart)
        co_await forgetPosition(context, file);
    auto outcome = co_await resumeAfterStart(context, std::move(saved), std::move(start), url, television);
    // Monitoring begins even if playback or the resume was not confirmed, with `minimumPosition`
    // guarding the saved progress.
    co_await context.monitor->monitor(std::move(television), file, url, outcome.minimumPosition);
    co_return std::move(outcome.result);
}

}  // namespace vistagon
