#pragma once

#include <memory>
#include <optional>
#include <string_view>

#include "Platform/Http/HttpRouter.h"
#include "Platform/UUID.h"
#include "VistagonServer/Conversion/SleepGuard.h"
#include "VistagonServer/Server/MediaServerRoutes.h"
#include "VistagonServer/Server/ServedVideos.h"

namespace vistagon {
class ConversionLimiter;
class HLSRelays;
class ServedPhotos;
class SlideshowStreams;
class ThreadPool;
class TrackServing;
}  // namespace vistagon

namespace vistagon::server {

/// What the listening, photo, slideshow and relay routes take from the media server. The registries lock
/// themselves; the routes hold no lock of their own.
struct ServedStreamsContext {
    ServedVideos videos;
    /// Must outlive the handlers.
    TrackServing& trackServing;
    /// Where a video's tracks are probed before its sound is served.
    std::shared_ptr<ThreadPool> blocking;
    std::shared_ptr<HLSRelays> relays;
    std::shared_ptr<ServedPhotos> photos;
    std::shared_ptr<SlideshowStreams> slideshows;
    /// Caps the FFmpeg runs of listening, slideshows and relays; none: no cap.
    std::shared_ptr<ConversionLimiter> limiter;
    SleepGuard& sleepGuard = SleepGuard::shared();
};

/// The UUID of a path identifier "<UUID><suffix>" ("" for a bare UUID); nothing for any other text.
std::optional<UUID> suffixedUUID(std::string_view identifier, std::string_view suffix);

/// GET /listen/:id, /listen/hls/:stream, /photo/:name, /slideshow/:stream and /hls/:stream (HEAD too). Each answers
/// 404 for an identifier that names nothing; the rest is the answer of the object found. Every GET that starts
/// FFmpeg (all but the photos) takes a place of the context's limiter first: 503 with "Retry-After" when there is none.
MediaServerHandlers servedStreamHandlers(std::shared_ptr<const ServedStreamsContext> context);

}  // namespace vistagon::server
