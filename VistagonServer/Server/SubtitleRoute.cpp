/*
 * Answers a subtitle request in two stages: one coroutine finds the movie and builds the response,
 * the other gets the selected text and applies the stored delay. Missing text travels between them
 * as an empty optional and becomes a 404 only at the end, while read, extraction and shift
 * failures pass through as exceptions.
 */
#include "VistagonServer/Server/SubtitleRoute.h"

#include <string>
#include <utility>

#include "Platform/Http/HttpError.h"
#include "Platform/ThreadPool.h"
#include "VistagonServer/Media/SubtitleText.h"
#include "VistagonServer/Server/TrackServing.h"

namespace vistagon::server {

namespace {

// Holds `context` by value because `selectedSubtitles` only borrows it across its suspensions.
boost::asio::awaitable<HttpResponse> serveSubtitles(std::shared_ptr<const VideoRouteContext> context,
                                                    HttpRequest& request) {
    auto found = context->videos.movie(request);
    if (!found)
        throw HttpError(404);
    auto reading = selectedSubtitles(*context, std::move(found->second));
    auto text = co_await std::move(reading);
    if (!text)
        throw HttpError(404);

    HttpResponse response(200, std::move(*text));
    response.headers.set("Content-Type", "application/x-subrip");
    // The same address can give different text once the selection or delay changes.
    response.headers.set("Cache-Control", "no-store");
    co_return response;
}

}  // namespace

boost::asio::awaitable<std::optional<std::string>> selectedSubtitles(const VideoRouteContext& context, Movie movie) {
    auto& serving = context.trackServing;
    // Resolving the selection may probe the video, which would block the awaiting executor.
    auto resolving = context.blocking->run([&serving, &movie] { return serving.selection(movie.file).subtitleDelay; });
    const double delay = co_await std::move(resolving);

    auto reading = serving.subtitles(movie, context.blocking.get());
    auto text = co_await std::move(reading);
    // A delay that is not a number is not zero either: shifting refuses it, and that failure is the answer.
    if (text && delay != 0)
        text = SubtitleText::shifted(*text, delay);
    co_return text;
}

HttpHandler subtitleHandler(std::shared_ptr<const VideoRouteContext> context) {
    // Each call copies the pointer into its coroutine, so a running request does not depend on
    // this lambda's lifetime.
    return [context = std::move(context)](HttpRequest& request) { return serveSubtitles(context, request); };
}

MediaServerHandlers subtitleRouteHandlers(std::shared_ptr<const VideoRouteContext> context) {
    MediaServerHandlers handlers;
    handlers[MediaServerRoute::subtitle] = subtitleHandler(std::move(context));
    return handlers;
}

}  // namespace vistagon::server
