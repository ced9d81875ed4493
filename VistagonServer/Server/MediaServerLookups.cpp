// The media server's lookups of photo, slideshow, relay and listening URLs.
#include "VistagonServer/Server/MediaServer.h"

#include <memory>

#include "Platform/UUID.h"
#include "VistagonServer/Conversion/HLSRelays.h"
#include "VistagonServer/Conversion/ServedPhotos.h"
#include "VistagonServer/Conversion/SlideshowStreams.h"

namespace vistagon::server {

namespace {

// A URL's last path component without extension. Query and fragment are not part of it.
std::string_view lastComponentName(std::string_view url) {
    url = url.substr(0, url.find_first_of("?#"));
    // With no slash, npos + 1 wraps to 0 and the entire text is the name.
    auto name = url.substr(url.rfind('/') + 1);
    // A dot in first place is not an extension, so ".m3u8" stays whole instead of becoming empty.
    if (const auto dot = name.rfind('.'); dot != std::string_view::npos && dot > 0)
        name = name.substr(0, dot);
    return name;
}

std::optional<UUID> lastComponentUUID(std::string_view url) { return UUID::parse(lastComponentName(url)); }

// The UUID of a URL that begins with `base` + `route`.
std::optional<UUID> uuidUnder(std::optional<std::string_view> url, const std::string& base, std::string_view route) {
    // The route must follow the base directly, so `base` has to come without a trailing slash.
    // What lies between the route and the last component is not checked.
    if (!url || !url->starts_with(base) || !url->substr(base.size()).starts_with(route))
        return std::nullopt;
    return lastComponentUUID(*url);
}

std::shared_ptr<HLSRelay> relayOf(const MediaServer& server, std::optional<std::string_view> url) {
    // A non-null result implies that `url` has a value; `listeningURL` relies on this when it
    // dereferences it.
    const auto id = uuidUnder(url, server.url(), "/hls/");
    return id ? server.relays().relay(*id) : nullptr;
}

}  // namespace

std::optional<std::string> MediaServer::title(std::optional<std::string_view> url) const {
    if (isSlideshow(url)) {
        // `isSlideshow` has just established that the URL is present and ends in a UUID, so both
        // dereferences hold. The stream is looked up a second time, hence the new null check.
        const auto stream = slideshows().stream(*lastComponentUUID(*url));
        if (!stream)
            return std::nullopt;
        return stream->title();
    }
    // A well-formed relay URL whose relay is unknown ends here without a title and does not go on
    // to the video lookup. The photo branch works the same way.
    if (const auto id = uuidUnder(url, this->url(), "/hls/")) {
        const auto relay = relays().relay(*id);
        if (!relay)
            return std::nullopt;
        return relay->title();
    }
    if (const auto id = uuidUnder(url, this->url(), "/photo/")) {
        const auto photo = photos().photo(*id);
        if (!photo)
            return std::nullopt;
        return photo->title;
    }
    const auto file = videos().fileURL(url);
    if (!file)
        return std::nullopt;
    return file->stem().string();
}

bool MediaServer::isSlideshow(std::optional<std::string_view> url) const {
    // The form of the URL is not enough: the stream must still be found under its UUID.
    const auto id = uuidUnder(url, this->url(), "/slideshow/");
    return id && slideshows().stream(*id) != nullptr;
}

bool MediaServer::isPhoto(std::optional<std::string_view> url) const {
    // The two halves differ in strictness. A slideshow needs a stream that can be found, while a
    // photo URL is recognised by its prefix alone, even if its identifier is unknown.
    return isSlideshow(url) || (url && url->starts_with(this->url() + "/photo/"));
}

bool MediaServer::hasSlideshow(std::string_view television) const {
    // Looks the stream up by television text instead of by the UUID used for URLs.
    return slideshows().stream(std::string(television)) != nullptr;
}

std::optional<std::string> MediaServer::relayLink(std::optional<std::string_view> url) const {
    const auto relay = relayOf(*this, url);
    if (!relay)
        return std::nullopt;
    return relay->source();
}

std::optional<std::string> MediaServer::recordedRelayLink(std::optional<std::string_view> url) const {
    const auto relay = relayOf(*this, url);
    if (!relay || !relay->recorded())
        return std::nullopt;
    return relay->source();
}

bool MediaServer::isRecordedRelay(std::optional<std::string_view> url) const {
    return recordedRelayLink(url).has_value();
}

std::optional<std::string> MediaServer::recordedRelaySoundLink(std::optional<std::string_view> url) const {
    const auto relay = relayOf(*this, url);
    if (!relay || !relay->recorded())
        return std::nullopt;
    // The sound may have a source of its own; without one the relay's main source serves for sound
    // too.
    return relay->recorded()->soundSource.value_or(relay->source());
}

std::optional<std::string> MediaServer::listeningURL(std::optional<std::string_view> url) const {
    // Videos are tried first. Video 7 becomes base + "/listen/7", while a recorded relay at
    // "/hls/AB.m3u8" becomes "/listen/hls/AB". A relay that is not recorded gets no listening URL.
    if (const auto id = videos().servedVideoID(url))
        return this->url() + "/listen/" + std::to_string(*id);
    if (const auto relay = relayOf(*this, url); relay && relay->recorded())
        return this->url() + "/listen/hls/" + std::string(lastComponentName(*url));
    return std::nullopt;
}

}  // namespace vistagon::server
