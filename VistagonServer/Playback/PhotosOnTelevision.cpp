/*
 * Puts single photos, slideshow streams and HLS links on a TV. A new source is registered with the
 * server under the TV's control URL before the TV is given its address, because the TV may request
 * it at once. On the UPnP path the old monitoring ends and the TV stops first, and the item
 * helpers supply the metadata that `startOnRenderer` sends along with the address. Cast receivers
 * branch off early to `castLoad`. Only a recorded HLS stream goes on to the resume step and the
 * monitor.
 */
#include "VistagonServer/Playback/PhotosOnTelevision.h"

#include <exception>

#include <boost/asio/this_coro.hpp>

#include "Platform/AsyncExecutor.h"
#include "Platform/XmlText.h"
#include "VistagonServer/Conversion/HLSRelay.h"
#include "VistagonServer/Conversion/HLSRelays.h"
#include "VistagonServer/Conversion/SlideshowStream.h"
#include "VistagonServer/Conversion/SlideshowStreams.h"
#include "VistagonServer/Library/RecentStream.h"
#include "VistagonServer/Playback/CastPlayback.h"
#include "VistagonServer/Playback/PlayOnTelevision.h"
#include "VistagonServer/Playback/PlaybackMonitor.h"
#include "VistagonServer/ResourceBundle.h"

namespace vistagon {

namespace {

// Only `title` and `url` are escaped here; `id`, `type` and `attributes` go in as they are and
// must already be valid XML. `attributes` has to begin with a space, since it follows directly
// after the "res" tag name.
std::string item(std::string_view id, std::string_view title, std::string_view type, std::string_view attributes,
                 std::string_view url) {
    std::string text = "<item id=\"";
    text += id;
    text += "\" parentID=\"0\" restricted=\"1\"><dc:title>" + xmlEscaped(title) + "</dc:title><upnp:class>";
    text += type;
    text += "</upnp:class><res";
    text += attributes;
    text += ">" + xmlEscaped(url) + "</res></item>";
    return text;
}

}  // namespace

// The address must stay the same as the one `showPhotoOnTelevision` starts, so that the metadata
// and the transport URI name one resource. The size is the byte count of the served data.
std::string photoItem(const ServedPhoto& photo, std::string_view url) {
    const auto id = photo.id.uuidString();
    return item(id, photo.title, "object.item.imageItem",
                " protocolInfo=\"http-get:*:image/jpeg:*\" size=\"" + std::to_string(photo.data.size()) + "\"",
                std::string(url) + "/photo/" + id + ".jpg");
}

// The stream is endless, so no size or duration is given, and DLNA.ORG_OP=00 declares that it can
// be sought neither by time nor by bytes.
std::string slideshowItem(const UUID& stream, std::string_view url) {
    const auto id = stream.uuidString();
    return item(id, "Vistagon Slideshow", "object.item.videoItem",
                " protocolInfo=\"http-get:*:video/mpeg:DLNA.ORG_OP=00;DLNA.ORG_CI=0\"",
                std::string(url) + "/slideshow/" + id + ".ts");
}

std::string relayItem(const HLSRelay& relay, const UUID& id, std::string_view url) {
    const auto text = id.uuidString();
    std::string attributes = " protocolInfo=\"http-get:*:video/mpeg:" + std::string(relay.contentFeatures()) + "\"";
    // A relay with no recorded stream has no known end, so its item carries neither size nor
    // duration.
    if (const auto& recorded = relay.recorded())
        attributes +=
            " size=\"" + std::to_string(recorded->estimatedSize()) + "\"" + durationAttribute(recorded->duration);
    return item(text, relay.title(), "object.item.videoItem", attributes, std::string(url) + "/hls/" + text + ".ts");
}

asio::awaitable<PlaybackResult> showPhotoOnTelevision(const PlaybackContext& context, ServedPhoto photo,
                                                      Television television) {
    co_await context.monitor->stopMonitoring(television);
    co_await television.stop(*context.clock);
    dropStreams(context.server, television);
    // Address, item and title are all taken before the photo is moved into the server's registry
    // below.
    const auto url = context.server.url() + "/photo/" + photo.id.uuidString() + ".jpg";
    const auto photoEntry = photoItem(photo, context.server.url());
    auto title = photo.title;
    context.server.photos().show(television.controlURL, std::move(photo));
    if (television.castDevice) {
        CastMedia media{url, "image/jpeg", std::move(title), std::nullopt, {}, std::nullopt};
        co_return co_await castLoad(std::move(media), std::move(television));
    }
    co_return co_await startOnRenderer(context, url, photoEntry, std::move(television));
}

asio::awaitable<PlaybackResult> showSlideshowPhoto(const PlaybackContext& context, ServedPhoto photo,
                                                   Television television) {
    if (television.castDevice)
        co_return co_await showPhotoOnTelevision(context, std::move(photo), std::move(television));
    auto& slideshows = context.server.slideshows();
    // The picture is swapped in place only if the TV reports that it is playing exactly this
    // stream's address. If it is paused, stopped or showing something else, a new stream is
    // started.
    if (const auto shown = slideshows.stream(television.controlURL)) {
        const auto sample = co_await television.playback();
        const auto streamURL = context.server.url() + "/slideshow/" + shown->id().uuidString() + ".ts";
        if (sample.state == TelevisionPlaybackState::playing && sample.mediaURL == streamURL) {
            // The TV was just asked over the network; a request cancelled meanwhile must not
            // change the picture.
            co_await throwIfCancelled();
            shown->show(std::move(photo));
            co_return PlaybackResult::playing();
        }
    }
    // Made before the TV is touched, so a failure here leaves the TV playing what it had.
    auto stream = std::make_shared<SlideshowStream>(std::move(photo));
    co_await context.monitor->stopMonitoring(television);
    co_await television.stop(*context.clock);
    co_await throwIfCancelled();
    // A null relay drops the TV's HLS relay, as in `dropStreams`. The slideshow is swapped rather
    // than dropped, so the old stream is closed by hand.
    context.server.relays().relay(television.controlURL, nullptr);
    if (const auto old = slideshows.replace(television.controlURL, stream))
        old->close();
    const auto url = context.server.url() + "/slideshow/" + stream->id().uuidString() + ".ts";
    try {
        co_return co_await startOnRenderer(context, url, slideshowItem(stream->id(), context.server.url()), television);
    } catch (...) {
        // A start that throws must not leave a stream registered that no TV plays.
        // `awaitingPlayback` is a normal return, so the stream then stays for a TV that begins
        // late.
        slideshows.remove(television.controlURL, stream);
        stream->close();
        throw;
    }
}

asio::awaitable<PlaybackResult> playStreamOnTelevision(const PlaybackContext& context, std::string link,
                                                       std::optional<std::string> title, Television television,
                                                       bool fromStart) {
    if (television.castDevice) {
        // The receiver fetches the link itself: no check, no stop first, nothing to resume or monitor.
        co_await context.monitor->stopMonitoring(television);
        dropStreams(context.server, television);
        // The default title is derived from `link`, so it has to be computed before the link is
        // moved into `media`.
        auto name = title ? std::move(*title) : RecentStream::defaultTitle(link);
        CastMedia media{std::move(link), "application/x-mpegURL", std::move(name), std::nullopt, {}, std::nullopt};
        co_return co_await castLoad(std::move(media), std::move(television));
    }
    // A bad link or an unreachable playlist throws here, while the TV still plays what it had.
    HLSRelay::validate(link);
    auto playlist = co_await HLSRelay::resolve(link);
    co_await throwIfCancelled();
    // Made before the TV is touched: it throws when FFmpeg is missing.
    const auto relay =
        std::make_shared<HLSRelay>(link, title ? std::move(*title) : RecentStream::defaultTitle(link), playlist);
    const auto& server = context.server;
    co_await context.monitor->stopMonitoring(television);
    co_await television.stop(*context.clock);
    // Only the slideshow needs dropping; the new relay takes the place of any old one in the next
    // step.
    if (const auto stream = server.slideshows().replace(television.controlURL, nullptr))
        stream->close();
    const auto id = server.relays().relay(television.controlURL, relay);
    const auto url = server.url() + "/hls/" + id->uuidString() + ".ts";
    const auto entry = relayItem(*relay, *id, server.url());

    // Progress is kept under the link the caller gave, not under the relay's address.
    const auto video = VideoURL::link(link);
    std::optional<ResumePosition> saved;
    // A stream that is not recorded has no position to look up, but playing from the start clears
    // a stored one for either kind.
    if (relay->recorded() && !fromStart)
        saved = co_await context.monitor->withHistory(
            [&video](PlaybackResumeStore& history) { return history.resumePosition(video); });
    else if (fromStart)
        co_await forgetPosition(context, video);
    std::optional<PlaybackResult> start;
    try {
        // `television` is passed as a copy because the cleanup, the resume step and the monitor
        // still need it.
        start = co_await startOnRenderer(context, url, entry, television);
    } catch (...) {
        server.relays().relay(television.controlURL, nullptr);
        throw;
    }
    // A live stream ends here, with its relay left running for the TV.
    if (!relay->recorded())
        co_return std::move(*start);
    auto outcome = co_await resumeAfterStart(context, std::move(saved), std::move(*start), url, television);
    // The monitor gets the link as the video's identity and the relay address as what the TV
    // should be playing.
    co_await context.monitor->monitor(std::move(television), video, url, outcome.minimumPosition);
    co_return std::move(outcome.result);
}

}  // namespace vistagon
