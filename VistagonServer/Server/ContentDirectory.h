#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include <boost/asio/awaitable.hpp>

#include "Platform/Http/HttpRequest.h"
#include "Platform/Http/HttpResponse.h"
#include "VistagonServer/Media/TelevisionCapabilities.h"
#include "VistagonServer/Server/MediaServerRoutes.h"
#include "VistagonServer/Server/ServedVideos.h"
#include "VistagonServer/Server/SoapMessages.h"
#include "VistagonServer/UPnP/ServiceTypes.h"

namespace vistagon {
class LibraryTree;
class ThreadPool;
class TrackServing;
}  // namespace vistagon

// UPnP control of the media server: ContentDirectory (browsing the library tree) and ConnectionManager. Read-only:
// the update identifier is always 0, with no search, sorting, filtering or eventing.
namespace vistagon::server {

using upnp::connectionManagerService;
using upnp::contentDirectoryService;

/// The arguments of a Browse request that the server reads.
struct BrowseRequest {
    enum class Flag { metadata, directChildren };

    std::string objectID;
    Flag flag = Flag::metadata;
    std::int64_t startingIndex = 0;
    std::int64_t requestedCount = 0;

    bool operator==(const BrowseRequest&) const = default;

    /// Reads a Browse body: ObjectID, BrowseFlag, StartingIndex and RequestedCount must all be there, the two
    /// numbers plain decimal integers (an optional sign, digits, nothing around them) and not negative, the flag
    /// "BrowseMetadata" or "BrowseDirectChildren". Anything else is the fault to answer (402). Pure; never throws.
    static std::variant<BrowseRequest, UPnPError> parse(std::string_view body);
};

/// What the ContentDirectory handler reads; fixed for the life of the server.
struct ContentDirectoryContext {
    using Capabilities = TelevisionCapabilities::Resolver;

    /// The catalogue and the base URL.
    ServedVideos videos;
    std::shared_ptr<const LibraryTree> tree;
    /// Must outlive the handlers.
    TrackServing& trackServing;
    /// Where Browse pages are built, since that probes their videos.
    std::shared_ptr<ThreadPool> blocking;
    /// The capabilities of the TV at a request's address; empty: nothing known (no DTS, no UHD). Called on a
    /// thread of `blocking`.
    Capabilities capabilities;
};

/// The Browse answer (the SOAP response, or a fault) for the TV at `host`. Blocks while it asks the track serving
/// for the plan of every video on the page (which probes each file once per version).
HttpResponse browse(const ContentDirectoryContext& context, const BrowseRequest& request,
                    const std::optional<std::string>& host);

/// POST /content/control: GetSystemUpdateID, GetSearchCapabilities, GetSortCapabilities and Browse; every other
/// action, and every failure, is a SOAP fault (status 500). Never throws but for cancellation. Runs on the
/// connection's executor, which never waits for a disk: a Browse answer is made on the context's pool
/// (`ThreadPool::run`, whose cancellation rules hold).
boost::asio::awaitable<HttpResponse> contentDirectory(const ContentDirectoryContext& context,
                                                      const HttpRequest& request);

/// POST /connection/control: GetProtocolInfo, GetCurrentConnectionIDs and GetCurrentConnectionInfo (one fixed
/// answer for any connection); the body is never read; other actions get fault 401. Never throws.
HttpResponse connectionManager(const HttpRequest& request);

/// The source protocols: "http-get:*:<type>:*" for every video extension's MIME type and "video/mpeg", sorted by
/// character code, duplicates kept, joined with ",".
const std::string& sourceProtocolInfo();

/// The two control handlers, to merge into the media server's handlers.
MediaServerHandlers controlHandlers(std::shared_ptr<const ContentDirectoryContext> context);

}  // namespace vistagon::server
