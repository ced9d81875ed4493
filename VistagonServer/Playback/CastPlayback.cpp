/*
 * Plays media on a Cast receiver, which fetches it itself from the address it is given.
 * `playOnCast` builds that address, plans the tracks and finds the duration, puts it all into a
 * single load with the start position, then compares the position in the answer with the saved one
 * before the monitor takes over. `castLoad` is the short path for media with no saved position and
 * no monitoring. The ending of the address selects the content type, so `castVideoURL` and
 * `castContentType` have to change together.
 */
#include "VistagonServer/Playback/CastPlayback.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <exception>
#include <iterator>
#include <utility>

#include <boost/url/parse.hpp>

#include "Platform/Defaults.h"
#include "Platform/Text.h"
#include "Platform/ThreadPool.h"
#include "VistagonServer/Conversion/VideoDuration.h"
#include "VistagonServer/Playback/PlayOnTelevision.h"
#include "VistagonServer/Playback/PlaybackErrors.h"
#include "VistagonServer/Playback/PlaybackMonitor.h"
#include "VistagonServer/ResourceBundle.h"
#include "VistagonServer/Server/TrackServing.h"
#include "VistagonServer/Television/CastConnections.h"
#include "VistagonServer/Television/CastSession.h"

namespace vistagon {

namespace {

/// The containers a Cast receiver plays as they are; everything else reaches it as an HLS conversion.
constexpr std::string_view castFileExtensions[] = {"mp4", "m4v", "mov"};

// `extension()` keeps its dot, so "Film.MP4" gives ".MP4" and then "mp4". A name without an
// extension is passed on empty, because `substr(1)` on an empty string throws.
std::string lowerExtension(const std::filesystem::path& file) {
    const auto extension = file.extension().string();
    return text::lowercased(extension.empty() ? extension : extension.substr(1));
}

/// The WebVTT track of the video when its plan for this TV has subtitles, named after the chosen track if any.
std::vector<CastTextTrack> textTracks(const ServingPlan& plan, const TrackSelection& selection, std::string url) {
    // An empty list means the load offers no subtitles; otherwise there is exactly one track.
    if (!plan.hasSubtitles || !boost::urls::parse_absolute_uri(url))
        return {};
    // Id 1 is the value `playOnCast` puts in `activeSubtitle`; the two must match for the track to
    // be shown.
    CastTextTrack track{1, std::move(url), std::nullopt, std::nullopt};
    if (const auto* chosen = selection.subtitleTrack()) {
        track.language = chosen->language;
        track.name = chosen->label();
    }
    return {std::move(track)};
}

}  // namespace

std::string castVideoURL(std::string_view serverURL, std::int64_t videoID, const std::filesystem::path& file) {
    const auto extension = lowerExtension(file);
    // Checked before the container is chosen, so an unlisted extension throws instead of falling
    // through to the playlist address.
    if (!Movie::mimeTypes().contains(extension))
        throw DiscOnCast();
    const bool asFile = std::find(std::begin(castFileExtensions), std::end(castFileExtensions), extension)
                        != std::end(castFileExtensions);
    // Video 7 stored as "clip.MOV" gets "/cast/7/file"; a listed extension outside the three gets
    // "/cast/7/index.m3u8".
    return std::string(serverURL) + "/cast/" + std::to_string(videoID) + (asFile ? "/file" : "/index.m3u8");
}

std::string castContentType(std::string_view castURL) {
    return castURL.ends_with("/file") ? "video/mp4" : "application/x-mpegURL";
}

asio::awaitable<PlaybackResult> castLoad(CastMedia media, Television television) {
    // `castDevice` is dereferenced without a check, so callers must have tested it first.
    const auto session = co_await CastConnections::shared().session(*television.castDevice);
    const auto status = co_await session->load(std::move(media), 0);
    co_return status.state == CastMediaStatus::PlayerState::idle ? PlaybackResult::awaitingPlayback()
                                                                 : PlaybackResult::playing();
}

asio::awaitable<PlaybackResult> playOnCast(const PlaybackContext& context, std::int64_t videoID, Movie movie,
                                           Television television, std::optional<ResumePosition> saved, bool fromStart) {
    const auto& server = context.server;
    const auto url = castVideoURL(server.url(), videoID, movie.file);
    if (!boost::urls::parse_absolute_uri(url))
        throw PlaybackFileError::invalidFileName();
    const auto capabilities = television.capabilities(*context.defaults);
    // The plan and the track selection read the file: on the server's blocking workers.
    auto [plan, selection] = co_await server.parts().blocking->run([&server, &movie, &capabilities] {
        auto plan = server.trackServing().plan(movie, capabilities);
        // Without subtitles in the plan, an empty selection saves reading the file again.
        auto selection = plan.hasSubtitles ? server.trackServing().selection(movie.file) : TrackSelection{};
        return std::pair{std::move(plan), std::move(selection)};
    });
    const auto base = server.url() + "/cast/" + std::to_string(videoID);
    CastMedia media{url,
                    castContentType(url),
                    movie.file.stem().string(),
                    std::nullopt,
                    textTracks(plan, selection, base + "/subtitles.vtt"),
                    std::nullopt};
    if (!media.subtitles.empty())
        media.activeSubtitle = 1;
    // Awaited before the load because the duration travels inside `media`, which is moved away
    // there.
    media.duration = co_await videoDuration(movie.file, server.parts().blocking.get(), *context.clock);

    const auto session = co_await CastConnections::shared().session(*television.castDevice);
    // `playVideo` leaves `saved` empty when playing from the start, so the load then begins at 0.
    const auto start = saved ? static_cast<double>(saved->seconds) : 0.0;
    const auto status = co_await session->load(std::move(media), start);

    // A load that throws never gets here: nothing is monitored and the saved position is kept.
    auto result = PlaybackResult::playing();
    std::int64_t minimumPosition = 0;
    const auto file = VideoURL::file(movie.file);
    if (fromStart) {
        co_await forgetPosition(context, file);
    } else if (saved) {
        // Whole seconds are compared. With 600 saved, an answer of 610.9 becomes 610 and counts as
        // resumed, while 611 is 11 away and does not.
        const auto answered = static_cast<std::int64_t>(std::trunc(status.currentTime));
        if (std::llabs(answered - saved->seconds) > resumeTolerance) {
            result = PlaybackResult::resumeUnavailable(saved->seconds, localized("The Cast device started elsewhere."));
            // Keeps the monitor from replacing the saved progress with the lower position the
            // device started at.
            minimumPosition = saved->seconds;
        } else {
            result = PlaybackResult::resumed(saved->seconds);
        }
    }
    co_await context.monitor->monitor(std::move(television), file, url, minimumPosition);
    co_return result;
}

}  // namespace vistagon
