/*
 * Answers the HLS requests of a Cast device: a playlist, WebVTT subtitles and transport stream
 * segments. Each handler first turns the request into a movie, then asks the shared `CastStreams`
 * or the track selection for the content, and wraps the result with `castResponse`. Blocking work
 * goes to the pool while the coroutine is suspended. Playlist and subtitles are sent as finished
 * text, but a segment is read chunk by chunk while it is being sent. Failures leave as exceptions,
 * with an `HttpError` where the status is decided here.
 */
#include "VistagonServer/Server/CastRoutes.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <optional>
#include <string>
#include <system_error>
#include <utility>

#include "Platform/Http/HttpError.h"
#include "Platform/Http/ResponseBodyWriter.h"
#include "Platform/NumberFormat.h"
#include "Platform/ThreadPool.h"
#include "VistagonServer/Conversion/CastStreams.h"
#include "VistagonServer/Conversion/DeadlineBodyWriter.h"
#include "VistagonServer/Server/SubtitleRoute.h"
#include "VistagonServer/Server/TrackServing.h"

namespace vistagon::server {

namespace {

// Shared by the handlers and held by each running request, so both parts outlive a request that is
// still being answered.
struct CastRouteContext {
    std::shared_ptr<const VideoRouteContext> videos;
    std::shared_ptr<CastStreams> streams;
};

using Context = std::shared_ptr<const CastRouteContext>;

// The movie is returned by value and lives in the caller's coroutine frame, where later pool work
// can refer to it.
Movie findMovie(const CastRouteContext& context, const HttpRequest& request) {
    auto found = context.videos->videos.movie(request);
    if (!found)
        throw HttpError(404);
    return std::move(found->second);
}

// "N.ts" with N a decimal that is zero or more (an optional sign allowed); anything else names no segment.
std::optional<std::int64_t> segmentIndex(std::string_view name) {
    constexpr std::string_view suffix = ".ts";
    if (!name.ends_with(suffix))
        return std::nullopt;
    name.remove_suffix(suffix.size());
    // "12.ts" gives 12 and "+3.ts" gives 3, while "-1.ts" and "12.mp4" give nothing. An index past
    // the end of the plan passes here and is refused when the segment is asked for.
    const auto index = number::parseSignedInteger(name);
    if (!index || *index < 0)
        return std::nullopt;
    return index;
}

// Bounds the memory one connection holds and is also the amount that each send time-out covers. A
// segment of 600 KiB goes out as 256, 256 and 88 KiB.
constexpr std::size_t chunkSize = 256 * 1024;

// Reads up to `count` bytes at `offset`; fewer only at the end of the file.
std::string readChunk(const HttpOpenFile& file, std::uint64_t offset, std::size_t count) {
    std::string chunk(count, '\0');
    std::size_t filled = 0;
    while (filled < count) {
        // `pread` takes its own offset and leaves the descriptor's position alone, so several
        // connections can read the same open file at once.
        const auto read =
            ::pread(file.descriptor(), chunk.data() + filled, count - filled, static_cast<off_t>(offset + filled));
        // A signal interrupted the call before anything was read; the same range is asked for
        // again.
        if (read < 0 && errno == EINTR)
            continue;
        if (read < 0)
            throw std::system_error(errno, std::generic_category(), "A Cast segment could not be read");
        if (read == 0)
            break;
        filled += static_cast<std::size_t>(read);
    }
    // Cuts off the zero bytes that were never filled. At or past the end of the file this leaves
    // an empty string, which `segmentBody` takes as its sign to stop.
    chunk.resize(filled);
    return chunk;
}

// The segment's bytes with a send time-out: a player that stops reading for `castSendTimeout` loses the
// connection, so a stalled receiver never pins a segment file and a connection for good.
HttpProducedBody segmentBody(std::shared_ptr<HttpOpenFile> segment, std::uint64_t size,
                             std::shared_ptr<ThreadPool> reads) {
    // The producer shares ownership of the file and the pool because it runs after the route has
    // returned. The captures live in the lambda object, not in the coroutine's frame, so that
    // object must be kept until the coroutine has finished.
    auto producer = [segment = std::move(segment), size,
                     reads = std::move(reads)](ResponseBodyWriter& body) -> boost::asio::awaitable<void> {
        DeadlineBodyWriter writer(body, castSendTimeout);
        for (std::uint64_t offset = 0; offset < size;) {
            const auto count = static_cast<std::size_t>(std::min<std::uint64_t>(chunkSize, size - offset));
            // The disk read runs on the pool so that it does not hold up the connection's
            // executor. Referring to `segment` is sound because this coroutine waits for the read.
            auto reading = reads->run([&segment, offset, count] { return readChunk(*segment, offset, count); });
            const std::string chunk = co_await std::move(reading);
            if (chunk.empty())
                co_return;  // the server closes a body that falls short of its length
            co_await writer.write(chunk);
            // Moves on by what was really read, so a short chunk leaves no gap before the next
            // one.
            offset += chunk.size();
        }
    };
    return HttpProducedBody{std::move(producer), size};
}

boost::asio::awaitable<HttpResponse> servePlaylist(Context context, HttpRequest& request) {
    const auto movie = findMovie(*context, request);
    std::optional<CastStream> plan;
    try {
        // The client's address goes along because places in the limiter are counted per client.
        auto planning = context->streams->plan(movie.file, context->videos->limiter.get(), request.remoteAddress);
        plan = co_await std::move(planning);
    } catch (const HttpError&) {
        throw;  // no conversion place: the client may ask again
    } catch (const std::exception&) {
        // Whatever kept the plan from being made, the playlist cannot be had.
    }
    // Still empty after a swallowed exception: every failure other than an `HttpError` ends as
    // this one status.
    if (!plan)
        throw HttpError(422);
    co_return castResponse("application/vnd.apple.mpegurl", plan->playlist());
}

boost::asio::awaitable<HttpResponse> serveSubtitles(Context context, HttpRequest& request) {
    const auto movie = findMovie(*context, request);
    // Nothing is caught here, so a failed read or extraction is passed on and is not mistaken for
    // a video without subtitles.
    auto reading = selectedSubtitles(*context->videos, movie);
    const auto text = co_await std::move(reading);
    if (!text)
        throw HttpError(404);
    co_return castResponse("text/vtt; charset=utf-8", CastStream::webVTT(*text));
}

boost::asio::awaitable<HttpResponse> serveSegment(Context context, HttpRequest& request) {
    const auto movie = findMovie(*context, request);
    // A missing parameter reads as an empty name, which names no segment and so gives 404 as well.
    const auto index = segmentIndex(request.parameter("segment").value_or(""));
    if (!index)
        throw HttpError(404);
    auto& serving = context->videos->trackServing;
    // The selection is looked up on the pool because it may have to read. The captured references
    // stay valid, since this frame is suspended until the answer is there.
    auto resolving = context->videos->blocking->run([&serving, &movie] {
        const auto audio = serving.selection(movie.file).audio;
        // Always an audio argument: the file's first audio stream when none is chosen.
        return audio ? static_cast<int>(audio->ordinal) : 0;
    });
    const int audio = co_await std::move(resolving);
    std::shared_ptr<HttpOpenFile> segment;
    try {
        auto making =
            context->streams->segment(*index, movie.file, audio, context->videos->limiter.get(), request.remoteAddress);
        segment = co_await std::move(making);
    } catch (const CastStreamFailure& failure) {
        // An index outside the plan is the client's mistake and becomes 404; the other failures
        // keep their own type for the caller to handle.
        if (failure.error() == CastStreamError::noSuchSegment)
            throw HttpError(404);
        throw;
    }
    // Taken before the pointer is moved: inside the call below, the order in which the arguments
    // are evaluated is not fixed.
    const auto size = segment->size();
    co_return castResponse("video/mp2t", segmentBody(std::move(segment), size, context->videos->blocking));
}

}  // namespace

HttpResponse castResponse(std::string_view contentType, HttpResponse::Body body) {
    HttpResponse response;
    response.status = 200;
    response.body = std::move(body);
    response.headers.add("Content-Type", contentType);
    // The player's page comes from another origin, and a browser hides the answer from its script
    // without this header.
    response.headers.add("Access-Control-Allow-Origin", "*");
    response.headers.add("Cache-Control", "no-store");
    return response;
}

HttpResponse castPreflightResponse() {
    // 204 says that there is no body; the headers are the whole answer.
    HttpResponse response(204);
    response.headers.add("Access-Control-Allow-Origin", "*");
    response.headers.add("Access-Control-Allow-Methods", "GET, HEAD, OPTIONS");
    response.headers.add("Access-Control-Allow-Headers", "*");
    return response;
}

MediaServerHandlers castRouteHandlers(std::shared_ptr<const VideoRouteContext> videos,
                                      std::shared_ptr<CastStreams> streams) {
    const auto context =
        std::make_shared<const CastRouteContext>(CastRouteContext{std::move(videos), std::move(streams)});
    MediaServerHandlers handlers;
    // The lambda itself is no coroutine: it hands its context by value to one, whose frame then
    // keeps the context alive. The request is passed by reference and must outlive the answer.
    handlers[MediaServerRoute::castPlaylist] = [context](HttpRequest& request) {
        return servePlaylist(context, request);
    };
    handlers[MediaServerRoute::castSubtitles] = [context](HttpRequest& request) {
        return serveSubtitles(context, request);
    };
    handlers[MediaServerRoute::castSegment] = [context](HttpRequest& request) {
        return serveSegment(context, request);
    };
    handlers[MediaServerRoute::castPreflight] = [](HttpRequest&) -> boost::asio::awaitable<HttpResponse> {
        co_return castPreflightResponse();
    };
    return handlers;
}

}  // namespace vistagon::server
