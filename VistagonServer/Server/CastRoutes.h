#pragma once

#include <chrono>
#include <memory>
#include <string_view>

#include "Platform/Http/HttpResponse.h"
#include "Platform/Http/HttpRouter.h"
#include "VistagonServer/Server/MediaServerRoutes.h"
#include "VistagonServer/Server/VideoRoute.h"

namespace vistagon {
class CastStreams;
}

namespace vistagon::server {

/// How long a segment's receiver may leave one chunk unread before its connection is closed.
inline constexpr std::chrono::seconds castSendTimeout{2};

/// A successful Cast answer: 200 with "Content-Type", "Access-Control-Allow-Origin" "*" and "Cache-Control"
/// "no-store", in that order, for the browser-like player of a Cast device.
HttpResponse castResponse(std::string_view contentType, HttpResponse::Body body);

/// The cross-origin preflight answer: 204, no body, the three "Access-Control-Allow-…" headers.
HttpResponse castPreflightResponse();

/// The Cast HLS routes:
/// - GET /cast/:id/index.m3u8: the plan's playlist; 404 for no video, 422 when no plan can be made;
/// - GET /cast/:id/subtitles.vtt: the selected subtitles, shifted by the stored delay, as WebVTT; 404 for no video
///   or no subtitle text, the reading or extraction failure passed on;
/// - GET /cast/:id/:segment: segment "N.ts" with the selected audio track's ordinal (0 without one); 404 for no
///   video, a name that is not a non-negative decimal followed by ".ts", or an index past the plan; other
///   `CastStreamFailure`s are passed on. The segment is sent from its file in chunks read on the pool, never whole;
///   a receiver that leaves a chunk unread for `castSendTimeout` loses the connection;
/// - OPTIONS /cast/**: the preflight answer, for any path.
/// Making a plan and every segment run the playlist and segment routes start take a place of the context's limiter
/// for the client's address (the read-ahead only when there is one): 503 with "Retry-After" when there is none.
/// Run on the connection's executor; probes, track reads and folder work run on the context's pool. `streams` must
/// be the media server's one Cast stream cache.
MediaServerHandlers castRouteHandlers(std::shared_ptr<const VideoRouteContext> context,
                                      std::shared_ptr<CastStreams> streams);

}  // namespace vistagon::server
