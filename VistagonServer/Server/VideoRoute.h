#pragma once

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "Platform/Http/HttpRequest.h"
#include "Platform/Http/HttpResponse.h"
#include "Platform/Http/HttpRouter.h"
#include "VistagonServer/Conversion/SleepGuard.h"
#include "VistagonServer/Media/MatroskaTrackOrder.h"
#include "VistagonServer/Media/TelevisionCapabilities.h"
#include "VistagonServer/Server/MediaServerRoutes.h"
#include "VistagonServer/Server/ServedVideos.h"

namespace vistagon {
class ConversionLimiter;
class ThreadPool;
class TrackServing;
}  // namespace vistagon

namespace vistagon::server {

/// What the video route takes from the running media server.
struct VideoRouteContext {
    using Capabilities = TelevisionCapabilities::Resolver;

    /// The catalogue, the dropped videos, the open-stream registry and the base URL.
    ServedVideos videos;
    /// Must outlive the handlers.
    TrackServing& trackServing;
    /// Where a request is planned and its response prepared, since that probes the video.
    std::shared_ptr<ThreadPool> blocking;
    /// Caps the conversions; none: no cap.
    std::shared_ptr<ConversionLimiter> limiter;
    /// The capabilities of the TV at a request's address; empty: nothing known (no DTS, no UHD). Called on a
    /// thread of `blocking`, or on the connection's executor for a video whose plan is known.
    Capabilities capabilities;
    SleepGuard& sleepGuard = SleepGuard::shared();
};

/// How the route answered, as its log line names it.
enum class VideoServingMode { original, file, dvd, converted, reordered };
std::string_view logName(VideoServingMode mode);

/// GET /video/:id (`original` false: as the serving plan decides) and GET /cast/:id/file (`original` true: the file
/// as it lies on disk); HEAD reaches it too. Answers 200 or 206 with "Accept-Ranges", the DLNA headers and, for a
/// plan with subtitles, "CaptionInfo.sec"; throws `HttpError` 404 for no video, 415 for a DVD title asked as the
/// Cast file, 416 for a range the size cannot satisfy, 503 without FFmpeg or when the conversions are at their cap.
/// A GET answered 200 or 206 from a client address counts as an open stream (`VideoStreams`, the sleep guard) until
/// the server is done with its body, however that ends. Runs on the connection's executor, which never waits for the
/// probe: the video is planned and its response prepared on the context's pool (`ThreadPool::run`, whose
/// cancellation rules hold), where a DVD title's or a reordered file's bytes are read too; a plain file goes from
/// the kernel to the socket on the connection's executor. A plain file on a local disk whose plan is known for its
/// present version (and its folder's) is answered on the connection's executor without the pool: opening it is all
/// it asks of the disk.
HttpHandler videoHandler(std::shared_ptr<const VideoRouteContext> context, bool original);

/// The video and Cast-file handlers, to merge into the media server's handlers.
MediaServerHandlers videoRouteHandlers(std::shared_ptr<const VideoRouteContext> context);

/// The file by the request's range with `patch` laid over its bytes: 200 or 206 with the byte-range headers and a
/// body of exactly the range's length, read on `reads`; `onCompleted` runs once when the server is done with the
/// response (also for HEAD and a client that left early). Throws `HttpError` 404 when the file's size cannot be
/// read, 416 for a range it cannot satisfy (`onCompleted` is then not called). Blocks while it reads the size.
HttpResponse patchedResponse(const HttpRequest& request, const std::filesystem::path& file,
                             const MatroskaTrackOrder::Patch& patch, std::function<void()> onCompleted,
                             std::shared_ptr<ThreadPool> reads);

}  // namespace vistagon::server
