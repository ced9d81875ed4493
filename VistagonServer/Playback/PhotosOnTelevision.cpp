#include "VistagonServer/Playback/PhotosOnTelevision.h"

#include <exception>

#include <boost/asio/this_coro.hpp>
#include <boost/url/parse.hpp>

#include "Platform/Text.h"
#include "Platform/XmlText.h"
#include "VistagonServer/Conversion/HLSRelays.h"
#include "VistagonServer/Conversion/SlideshowStream.h"
#include "VistagonServer/Conversion/SlideshowStreams.h"
#include "VistagonServer/Playback/CastPlayback.h"
#include "VistagonServer/Playback/PlayOnTelevision.h"
#include "VistagonServer/Playback/PlaybackMonitor.h"
#include "VistagonServer/ResourceBundle.h"

namespace vistagon {

namespace {

asio::awaitable<void> throwIfCancelled() {
    const auto state = co_await asio::this_coro::cancellation_state;
    if (state.cancelled() != asio::cancellation_type::none)
        throw boost::system::system_error(asio::error::operation_aborted);
}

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

InvalidStreamLink::InvalidStreamLink()
    : UserError(localized("Enter an http or https link to an HLS playlist ending in .m3u8.")) {}

RelayUnavailable::RelayUnavailable()
    : UserError(localized("Playing web streams on a DLNA TV is not available in this version of Vistagon yet.")) {}

std::string photoItem(const ServedPhoto& photo, std::string_view url) {
    const auto id = photo.id.uuidString();
    return item(id, photo.title, "object.item.imageItem",
                " protocolInfo=\"http-get:*:image/jpeg:*\" size=\"" + std::to_string(photo.data.size()) + "\"",
                std::string(url) + "/photo/" + id + ".jpg");
}

std::string slideshowItem(const UUID& stream, std::string_view url) {
    const auto id = stream.uuidString();
    return item(id, "Vistagon Slideshow", "object.item.videoItem",
                " protocolInfo=\"http-get:*:video/mpeg:DLNA.ORG_OP=00;DLNA.ORG_CI=0\"",
                std::string(url) + "/slideshow/" + id + ".ts");
}

bool isRelayableLink(std::string_view link) {
    const auto parsed = boost::urls::parse_absolute_uri(link);
    if (!parsed)
        return false;
    const auto scheme = text::lowercased(parsed->scheme());
    const std::string path = parsed->path();
    return (scheme == "http" || scheme == "https") && !parsed->host().empty()
           && text::lowercased(path).ends_with(".m3u8");
}

asio::awaitable<PlaybackResult> showPhotoOnTelevision(const PlaybackContext& context, ServedPhoto photo,
                                                      Television television) {
    co_await context.monitor->stopMonitoring(television);
    co_await television.stop(*context.clock);
    dropStreams(context.server, television);
    const auto url = context.server.url() + "/photo/" + photo.id.uuidString() + ".jpg";
    const auto photoEntry = photoItem(photo, context.server.url());
    context.server.photos().show(television.controlURL, std::move(photo));
    if (television.castDevice)
        throw CastUnavailable();
    co_return co_await startOnRenderer(context, url, photoEntry, std::move(television));
}

asio::awaitable<PlaybackResult> showSlideshowPhoto(const PlaybackContext& context, ServedPhoto photo,
                                                   Television television) {
    if (television.castDevice)
        co_return co_await showPhotoOnTelevision(context, std::move(photo), std::move(television));
    auto& slideshows = context.server.slideshows();
    if (const auto shown = slideshows.stream(television.controlURL)) {
        const auto sample = co_await television.playback();
        const auto streamURL = context.server.url() + "/slideshow/" + shown->id().uuidString() + ".ts";
        if (sample.state == TelevisionPlaybackState::playing && sample.mediaURL == streamURL) {
            co_await throwIfCancelled();
            shown->show(std::move(photo));
            co_return PlaybackResult::playing();
        }
    }
    auto stream = std::make_shared<SlideshowStream>(std::move(photo));
    co_await context.monitor->stopMonitoring(television);
    co_await television.stop(*context.clock);
    co_await throwIfCancelled();
    context.server.relays().relay(television.controlURL, nullptr);
    if (const auto old = slideshows.replace(television.controlURL, stream))
        old->close();
    const auto url = context.server.url() + "/slideshow/" + stream->id().uuidString() + ".ts";
    try {
        co_return co_await startOnRenderer(context, url, slideshowItem(stream->id(), context.server.url()), television);
    } catch (...) {
        slideshows.remove(television.controlURL, stream);
        stream->close();
        throw;
    }
}

asio::awaitable<PlaybackResult> playStreamOnTelevision(const PlaybackContext& context, std::string link,
                                                       std::optional<std::string> title, Television television,
                                                       bool fromStart) {
    (void)title;
    (void)fromStart;
    if (television.castDevice)
        throw CastUnavailable();
    if (!isRelayableLink(link))
        throw InvalidStreamLink();
    (void)context;
    // The relay (playlist resolution, FFmpeg, the "/hls/" route) joins this path when it lands; until then the
    // start is refused here, before the TV is touched.
    throw RelayUnavailable();
    co_return PlaybackResult::playing();
}

}  // namespace vistagon
