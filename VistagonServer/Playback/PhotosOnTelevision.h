#pragma once

#include <optional>
#include <string>

#include <boost/asio/awaitable.hpp>

#include "VistagonServer/Conversion/ServedPhotos.h"
#include "VistagonServer/Playback/PlaybackResult.h"
#include "VistagonServer/Television/Television.h"

// Photos, slideshow streams and HLS links on a TV. None of them is monitored.
namespace vistagon {

class HLSRelay;
struct PlaybackContext;

/// Shows one photo: ends the TV's monitoring, stops it, drops its slideshow stream and relay, serves the photo in
/// place of the TV's last one and starts it. `playing` or `awaitingPlayback`; throws the TV's errors.
asio::awaitable<PlaybackResult> showPhotoOnTelevision(const PlaybackContext& context, ServedPhoto photo,
                                                      Television television);

/// Shows a photo through the TV's endless slideshow stream: when the TV plays its stream already only the picture
/// changes (nothing is sent to the TV); otherwise a new stream is started in place of the old one. A Cast receiver
/// gets a single photo.
asio::awaitable<PlaybackResult> showSlideshowPhoto(const PlaybackContext& context, ServedPhoto photo,
                                                   Television television);

/// Plays an HLS link: a UPnP TV through the server's relay (the link must be an http or https ".m3u8" link, checked
/// before the TV is touched; FFmpeg is needed), a recorded stream resumed and monitored under its link; a Cast
/// receiver loads the link itself, unchecked. Throws `HLSRelayError`, the TV's and the Cast errors.
asio::awaitable<PlaybackResult> playStreamOnTelevision(const PlaybackContext& context, std::string link,
                                                       std::optional<std::string> title, Television television,
                                                       bool fromStart);

/// The item of a photo and of a slideshow stream, as `startOnRenderer` takes it.
std::string photoItem(const ServedPhoto& photo, std::string_view url);
std::string slideshowItem(const UUID& stream, std::string_view url);

/// The item of a relay, as `startOnRenderer` takes it: with its estimated size and duration when it relays a
/// recorded stream.
std::string relayItem(const HLSRelay& relay, const UUID& id, std::string_view url);

}  // namespace vistagon
