/*
 * Answers the listening, photo, slideshow and relay routes by turning a path parameter into an
 * object and letting that object, or the listening code, build the response.
 * `servedStreamHandlers` gives every handler a share of one context, which keeps the registries
 * alive as long as a handler exists. An identifier that finds nothing leaves as an `HttpError`
 * with 404. Listening to a video waits for a probe on the thread pool; the other routes are plain
 * functions that `immediate` wraps as coroutines.
 */
#include "VistagonServer/Server/ServedStreamRoutes.h"

#include <utility>

#include "Platform/Http/HttpError.h"
#include "Platform/ThreadPool.h"
#include "VistagonServer/Conversion/HLSRelays.h"
#include "VistagonServer/Conversion/ListeningAudio.h"
#include "VistagonServer/Conversion/ServedPhotos.h"
#include "VistagonServer/Conversion/SlideshowStreams.h"
#include "VistagonServer/Server/TrackServing.h"

namespace vistagon::server {

namespace {

using StreamsContext = std::shared_ptr<const ServedStreamsContext>;

// A missing parameter is treated as empty text, so with a suffix such as ".ts" it ends in the same
// 404 as a malformed name.
UUID requireUUID(const HttpRequest& request, std::string_view parameter, std::string_view suffix) {
    const auto found = suffixedUUID(request.parameter(parameter).value_or(""), suffix);
    if (!found)
        throw HttpError(404);
    return *found;
}

// The context is taken by value so that the coroutine's frame holds it across the wait. The
// request is only referenced and must outlive the coroutine.
boost::asio::awaitable<HttpResponse> listenToVideo(StreamsContext context, HttpRequest& request) {
    auto found = context->videos.movie(request);
    if (!found)
        throw HttpError(404);
    const auto file = found->second.file;
    auto& serving = context->trackServing;
    // The job refers to `serving` and `file` rather than copying them. Both stay valid while the
    // coroutine is suspended, because the context and the locals live in its frame.
    auto probing = context->blocking->run([&serving, &file] { return serving.audioTrack(file); });
    const auto [tracks, track] = co_await std::move(probing);
    const double start = ListeningAudio::startOffset(request);
    auto* limiter = context->limiter.get();
    // For a disc title the arguments are made from the title instead of the file, and the title is
    // passed on to the response as well.
    if (tracks && tracks->dvdTitle)
        co_return ListeningAudio::response(request, ListeningAudio::discArguments(*tracks->dvdTitle, track, start),
                                           tracks->dvdTitle, start, limiter);
    co_return ListeningAudio::response(request, ListeningAudio::fileArguments(file, track, start), std::nullopt, start,
                                       limiter);
}

HttpResponse listenToRelay(const ServedStreamsContext& context, const HttpRequest& request) {
    const auto relay = context.relays->relay(requireUUID(request, "stream", ""));
    // A live relay has no start to listen from.
    if (!relay || !relay->recorded())
        throw HttpError(404);
    // A recording without a sound source of its own is listened to through the relay's main
    // source.
    return ListeningAudio::streamResponse(request, relay->recorded()->soundSource.value_or(relay->source()),
                                          context.limiter.get());
}

HttpResponse photo(const ServedStreamsContext& context, const HttpRequest& request) {
    const auto found = context.photos->photo(requireUUID(request, "name", ".jpg"));
    if (!found)
        throw HttpError(404);
    HttpResponse response(200, found->data);
    response.headers.add("Content-Type", "image/jpeg");
    response.headers.add("Cache-Control", "no-store");
    return response;
}

HttpResponse slideshow(const ServedStreamsContext& context, const HttpRequest& request) {
    const auto stream = context.slideshows->stream(requireUUID(request, "stream", ".ts"));
    if (!stream)
        throw HttpError(404);
    return stream->response(request, context.sleepGuard, context.limiter.get());
}

HttpResponse relay(const ServedStreamsContext& context, const HttpRequest& request) {
    const auto found = context.relays->relay(requireUUID(request, "stream", ".ts"));
    if (!found)
        throw HttpError(404);
    return found->response(request, context.limiter.get(), context.sleepGuard);
}

template <typename Answer>
HttpHandler immediate(StreamsContext context, Answer answer) {
    // The captures live in the handler object, not in the coroutine's frame, so the handler must
    // exist until the awaitable has finished.
    return [context = std::move(context), answer](HttpRequest& request) -> boost::asio::awaitable<HttpResponse> {
        co_return answer(*context, request);
    };
}

}  // namespace

std::optional<UUID> suffixedUUID(std::string_view identifier, std::string_view suffix) {
    // This check must come before the removal, since `remove_suffix` with more characters than the
    // text has is undefined. The match is case-sensitive: ".TS" does not pass for ".ts".
    if (!identifier.ends_with(suffix))
        return std::nullopt;
    identifier.remove_suffix(suffix.size());
    return UUID::parse(identifier);
}

MediaServerHandlers servedStreamHandlers(StreamsContext context) {
    MediaServerHandlers handlers;
    handlers[MediaServerRoute::listen] = [context](HttpRequest& request) { return listenToVideo(context, request); };
    handlers[MediaServerRoute::listenRelay] = immediate(context, listenToRelay);
    handlers[MediaServerRoute::photo] = immediate(context, photo);
    handlers[MediaServerRoute::slideshow] = immediate(context, slideshow);
    // The context is moved here because this is its last use; a route added below would receive an
    // empty pointer.
    handlers[MediaServerRoute::relay] = immediate(std::move(context), relay);
    return handlers;
}

}  // namespace vistagon::server
