#include "VistagonServer/Server/VideoRoute.h"

#include <string>
#include <system_error>
#include <utility>

#include "Platform/FolderWatch.h"
#include "Platform/Http/ByteRange.h"
#include "Platform/Http/FileRangeResponse.h"
#include "Platform/Http/HttpError.h"
#include "Platform/ThreadPool.h"
#include "VistagonServer/Conversion/DVDTitleStream.h"
#include "VistagonServer/Conversion/StreamConversionCommand.h"
#include "VistagonServer/Conversion/StreamRegistration.h"
#include "VistagonServer/Conversion/TranscodedStream.h"
#include "VistagonServer/Media/LogFileKind.h"
#include "VistagonServer/Server/TrackServing.h"
#include "VistagonServer/UPnP/DLNAFeatures.h"
#include "VistagonServer/VistagonLog.h"

namespace vistagon::server {

namespace {

namespace fs = std::filesystem;

constexpr std::string_view originalMime = "video/mp4";

HttpResponse discResponse(const HttpRequest& request, const ServingPlan::Disc& disc,
                          std::shared_ptr<ThreadPool> reads) {
    const auto size = disc.title.byteLength();
    const auto range = ByteRange::of(request, size);
    const bool partial = range.kind == ByteRange::Kind::partial;
    HttpResponse response(static_cast<unsigned>(range.status()));
    response.headers = ByteRange::headers(range.start, range.end, size, partial);
    response.body = HttpProducedBody{[title = disc.title, first = range.start, last = range.end, audio = disc.audio,
                                      reads = std::move(reads)](ResponseBodyWriter& body) {
                                         return DVDTitleStream::write(title, first, last, audio, body, {}, reads.get());
                                     },
                                     static_cast<std::uint64_t>(range.length())};
    return response;
}

HttpResponse convertedResponse(const HttpRequest& request, const VideoRouteContext& context, const Movie& movie,
                               const StreamConversion& plan, std::function<void()> onCompleted) {
    auto conversion = std::make_shared<const StreamConversion>(plan);
    TranscodedStream::Arguments arguments = [conversion, file = movie.file](double start) {
        return StreamConversionCommand::arguments(*conversion, file, start);
    };
    TranscodedStream::Input input;
    if (conversion->hasInput())
        input = [conversion](DVDTitleStream::AsyncSink write, double start) {
            return StreamConversionCommand::input(*conversion, std::move(write), start);
        };
    return TranscodedStream::response(request, conversion->estimatedSize(movie.size), conversion->duration(),
                                      std::move(arguments), std::move(input), std::move(onCompleted),
                                      context.limiter.get());
}

// Where a request is planned: from what is known, on the connection's thread, or with probes where they may block.
enum class Planning { known, probing };

// Nothing when `known` planning cannot answer: the video is not on a local disk (a network share may keep the thread
// at the open), its plan is not known yet, or the plan is more than sending the file.
std::optional<HttpResponse> respond(const VideoRouteContext& context, const HttpRequest& request, bool original,
                                    Planning planning) {
    auto found = context.videos.movie(request);
    if (!found)
        throw HttpError(404);
    const auto& [identifier, movie] = *found;
    if (planning == Planning::known && !FolderWatch::of(movie.file.parent_path())->local())
        return std::nullopt;

    std::optional<std::string> address;
    if (!request.remoteAddress.empty())
        address = request.remoteAddress;
    // Bodies hold it through their release action, which the server runs once when it is done with the response,
    // also when the client left before the body started.
    auto end = std::make_shared<StreamRegistration>(context.sleepGuard, request.isHead() ? std::nullopt : address,
                                                    context.videos.streams(), identifier);

    // A TV asks again and again for ranges of an unchanged video: the folders' notes are taken in once for the whole
    // request, and the video's version is that of the file as opened here, which is also what a plain file sends.
    const FolderWatch::Settled settled;
    auto opened = HttpOpenFile::open(movie.file);
    const auto version = opened ? FileVersion::ofDescriptor(opened->descriptor()) : std::nullopt;
    TrackServing::Request planner(context.trackServing);
    const auto capabilities = TelevisionCapabilities::of(context.capabilities, address);
    std::optional<ServingPlan> planned;
    if (planning == Planning::probing)
        planned = planner.plan(movie, capabilities, version);
    else if (version)
        planned = planner.knownPlan(movie, capabilities, *version);
    const bool sendsFile = planned && !planned->disc && (original || (!planned->conversion && !planned->patch));
    if (!planned || (planning == Planning::known && !sendsFile))
        return std::nullopt;
    const auto& plan = *planned;
    const std::string mime = original ? std::string(originalMime) : plan.served.mime;
    const std::string features = original ? std::string(upnp::originalFeatures) : plan.served.features;

    HttpResponse response;
    VideoServingMode mode = VideoServingMode::file;
    if (plan.disc) {
        if (original)
            throw HttpError(415);
        mode = VideoServingMode::dvd;
        response = discResponse(request, *plan.disc, context.blocking);
        response.onRelease(StreamRegistration::closing(end));
    } else if (!original && plan.conversion) {
        mode = VideoServingMode::converted;
        response = convertedResponse(request, context, movie, *plan.conversion, StreamRegistration::closing(end));
    } else if (!original && plan.patch) {
        mode = VideoServingMode::reordered;
        response =
            patchedResponse(request, movie.file, *plan.patch, StreamRegistration::closing(end), context.blocking);
    } else {
        mode = original ? VideoServingMode::original : VideoServingMode::file;
        response = fileRangeResponse(request, version ? std::move(opened) : nullptr, version ? version->size : 0, mime);
        // A refused range opens no stream.
        if (response.status != 416)
            response.onRelease(StreamRegistration::closing(end));
    }

    // A disc was found by the plan, and a file with a video extension is never one: no second look at the disk.
    const auto kind = mode == VideoServingMode::dvd ? std::string("dvd")
                      : Movie::mimeType(movie.file) ? logFileExtensionKind(movie.file)
                                                    : logFileKind(movie.file);
    VistagonLog::serving().notice("{} video {} range {}: {}, {}", request.method, kind,
                                  request.header("Range").value_or("none"), response.status, logName(mode));
    end->open(response.status);

    // Each field replaces one the response may have and goes after the others, so they leave in this order
    // whatever the body's own headers were.
    const auto replace = [&response](std::string_view name, std::string_view value) {
        response.headers.remove(name);
        response.headers.add(name, value);
    };
    replace("Content-Type", mime);
    replace("Accept-Ranges", "bytes");
    replace(upnp::contentFeaturesHeader, features);
    replace(upnp::transferModeHeader, upnp::streamingTransferMode);
    if (original)
        replace("Access-Control-Allow-Origin", "*");
    if (plan.hasSubtitles)
        replace("CaptionInfo.sec",
                context.videos.url() + "/subtitle/" + std::to_string(identifier) + plan.subtitleQuery);
    return response;
}

boost::asio::awaitable<HttpResponse> serveVideo(std::shared_ptr<const VideoRouteContext> context, HttpRequest& request,
                                                bool original) {
    // A TV reading a file asks for range after range: once its plan is known, a request costs the open and the
    // send, with no trip to the pool and back.
    if (auto known = respond(*context, request, original, Planning::known))
        co_return std::move(*known);
    auto response = context->blocking->run(
        [&context, &request, original] { return *respond(*context, request, original, Planning::probing); });
    co_return co_await std::move(response);
}

}  // namespace

std::string_view logName(VideoServingMode mode) {
    switch (mode) {
    case VideoServingMode::original: return "original";
    case VideoServingMode::file: return "file";
    case VideoServingMode::dvd: return "dvd";
    case VideoServingMode::converted: return "converted";
    case VideoServingMode::reordered: return "reordered";
    }
    return "file";
}

HttpHandler videoHandler(std::shared_ptr<const VideoRouteContext> context, bool original) {
    return [context = std::move(context), original](HttpRequest& request) {
        return serveVideo(context, request, original);
    };
}

MediaServerHandlers videoRouteHandlers(std::shared_ptr<const VideoRouteContext> context) {
    MediaServerHandlers handlers;
    handlers[MediaServerRoute::video] = videoHandler(context, false);
    handlers[MediaServerRoute::castFile] = videoHandler(std::move(context), true);
    return handlers;
}

HttpResponse patchedResponse(const HttpRequest& request, const fs::path& file, const MatroskaTrackOrder::Patch& patch,
                             std::function<void()> onCompleted, std::shared_ptr<ThreadPool> reads) {
    std::error_code error;
    const auto bytes = fs::file_size(file, error);
    if (error)
        throw HttpError(404);
    const auto size = static_cast<std::int64_t>(bytes);
    const auto range = ByteRange::of(request, size);
    const bool partial = range.kind == ByteRange::Kind::partial;
    HttpResponse response(static_cast<unsigned>(range.status()));
    response.headers = ByteRange::headers(range.start, range.end, size, partial);
    response.body = HttpProducedBody{
        [file, first = range.start, last = range.end, patch, reads = std::move(reads)](ResponseBodyWriter& body) {
            return TrackServing::streamFile(file, first, last, patch, body, {}, reads.get());
        },
        static_cast<std::uint64_t>(range.length())};
    response.onRelease(std::move(onCompleted));
    return response;
}

}  // namespace vistagon::server
