#pragma once

#include <memory>
#include <optional>
#include <string>

#include "Platform/Http/HttpRouter.h"
#include "VistagonServer/Server/MediaServerRoutes.h"
#include "VistagonServer/Server/VideoRoute.h"

namespace vistagon::server {

/// The SRT text of the movie's selected subtitles, shifted by the stored subtitle delay; nothing when none is
/// selected or found. Throws the reading or extraction failure and `SubtitleDelayError`. Runs on the awaiting
/// coroutine's executor; the probes and reads run on the context's pool.
boost::asio::awaitable<std::optional<std::string>> selectedSubtitles(const VideoRouteContext& context, Movie movie);

/// GET /subtitle/:id: the video's selected subtitles as SRT text, shifted by the stored subtitle delay. Answers 200
/// with "Content-Type" "application/x-subrip" and "Cache-Control" "no-store"; throws `HttpError` 404 for no video or
/// no subtitle text, and passes on the reading or extraction failure (`ServedFileError`, `SubtitleError`) and a
/// delay that cannot shift (`SubtitleDelayError`). The query is not read. Runs on the connection's executor; the
/// probes and file reads run on the context's pool, an extraction on the connection's executor (shared with other
/// requests for the same track).
HttpHandler subtitleHandler(std::shared_ptr<const VideoRouteContext> context);

/// The subtitle handler, to merge into the media server's handlers.
MediaServerHandlers subtitleRouteHandlers(std::shared_ptr<const VideoRouteContext> context);

}  // namespace vistagon::server
