/*
 * Assembles the media server from its registries, route handlers and settings, and runs it through
 * its life. Configuring does the work that needs no network and leaves a value whose copies share
 * one Application; starting brings up the announcer and then the HTTP listener, and hands back an
 * owner for both. Stopping goes the other way: announcer, open relays and slideshows, listener,
 * and last the blocking pool. The Application's lock keeps start and shutdown from overlapping.
 */
#include "VistagonServer/Server/MediaServer.h"
#include "VistagonServer/Server/VideoRoute.h"

#include <mutex>
#include <stdexcept>
#include <utility>

#include "Platform/Clock.h"
#include "Platform/Http/HttpError.h"
#include "Platform/Http/HttpRouter.h"
#include "Platform/Http/HttpServer.h"
#include "Platform/ThreadPool.h"
#include "VistagonServer/Conversion/CastStreams.h"
#include "VistagonServer/Conversion/ConversionLimiter.h"
#include "VistagonServer/Conversion/HLSRelays.h"
#include "VistagonServer/Conversion/ServedPhotos.h"
#include "VistagonServer/Conversion/SlideshowStreams.h"
#include "VistagonServer/Library/LibraryTree.h"
#include "VistagonServer/Server/CastRoutes.h"
#include "VistagonServer/Server/ContentDirectory.h"
#include "VistagonServer/Server/DescriptionHandlers.h"
#include "VistagonServer/Server/Discovery.h"
#include "VistagonServer/Server/MediaServerConfiguration.h"
#include "VistagonServer/Server/ServedStreamRoutes.h"
#include "VistagonServer/Server/SubtitleRoute.h"
#include "VistagonServer/Server/TrackServing.h"
#include "VistagonServer/UPnP/ServiceTypes.h"
#include "VistagonServer/VistagonLog.h"

namespace vistagon::server {

namespace asio = boost::asio;

/// The HTTP side of a server: the route table and listener settings made at configure time, and the listener
/// while it runs.
struct MediaServer::Application {
    asio::any_io_executor executor;
    std::shared_ptr<const HttpRouter> router;
    HttpServerConfiguration configuration;

    // Guards the three members below. The ones above are filled in while configuring, before the
    // server value is handed out, and are only read afterwards.
    std::mutex lock;
    std::shared_ptr<HttpServer> listener;
    bool started = false;
    bool shutDown = false;

    // Hands out a shared copy, so a caller can use or await the listener without the lock, even if
    // shutdown clears the member meanwhile.
    std::shared_ptr<HttpServer> current() {
        const std::lock_guard guard(lock);
        return listener;
    }
};

namespace {

constexpr const char* serverHeader = "Linux UPnP/1.0 Vistagon/0.1";
constexpr const char* libraryTitle = "Vistagon";
/// Probes and disc reads wait on the disk, not the processor: a few at once keep one slow file from holding up
/// every other TV.
constexpr std::size_t blockingThreads = 4;

ssdp::Advertisement advertisement(const MediaServer& server) {
    return {server.url() + "/device.xml",
            server.uuid(),
            serverHeader,
            {std::string(upnp::mediaServerDevice), std::string(upnp::contentDirectoryService),
             std::string(upnp::connectionManagerService)}};
}

// A handler context that refers to the track serving and also owns it, so connections still draining after the last
// copy of the server is gone find it alive.
template <typename Context>
std::shared_ptr<const Context> owningTrackServing(std::shared_ptr<TrackServing> trackServing, Context context) {
    struct Owned {
        std::shared_ptr<TrackServing> trackServing;
        Context context;
    };
    auto owned = std::make_shared<Owned>(Owned{std::move(trackServing), std::move(context)});
    // Shares ownership of the whole Owned object but points at its context. The reference inside
    // the context therefore stays valid as long as any handler holds this pointer.
    return std::shared_ptr<const Context>(owned, &owned->context);
}

}  // namespace

void addHandlers(MediaServerHandlers& handlers, MediaServerHandlers more) {
    for (auto& [route, handler] : more)
        handlers.insert_or_assign(route, std::move(handler));
}

MediaServerHandlers mediaServerHandlers(const MediaServerParts& parts) {
    MediaServerHandlers handlers;
    addHandlers(handlers, descriptionHandlers(parts.uuid, parts.icons));
    // One context serves the video, subtitle and cast routes. It is built from a dereferenced
    // trackServing, which is why it needs the owning wrapper.
    const auto videoContext =
        owningTrackServing(parts.trackServing, VideoRouteContext{parts.videos, *parts.trackServing, parts.blocking,
                                                                 parts.conversions, parts.capabilities});
    addHandlers(handlers, videoRouteHandlers(videoContext));
    addHandlers(handlers, subtitleRouteHandlers(videoContext));
    addHandlers(handlers, castRouteHandlers(videoContext, parts.castStreams));
    addHandlers(handlers, controlHandlers(owningTrackServing(
                              parts.trackServing, ContentDirectoryContext{parts.videos, parts.tree, *parts.trackServing,
                                                                          parts.blocking, parts.capabilities})));
    addHandlers(handlers, servedStreamHandlers(owningTrackServing(
                              parts.trackServing,
                              ServedStreamsContext{parts.videos, *parts.trackServing, parts.blocking, parts.relays,
                                                   parts.photos, parts.slideshows, parts.conversions})));
    return handlers;
}

MediaServer MediaServer::configure(asio::any_io_executor executor, const std::vector<std::filesystem::path>& folders,
                                   const std::string& address, int port, TrackChoices& choices,
                                   MediaServerHooks hooks) {
    // Checked before the folders are walked, so a bad address fails at once and not after a long
    // scan.
    MediaServerConfiguration::checkAddress(address);
    // A port the listener cannot take as given would put a wrong address into every link and announcement.
    if (port < 1 || port > 65535)
        throw std::invalid_argument("The media server's port must lie between 1 and 65535.");
    auto url = MediaServerConfiguration::baseURL(address, port);
    const auto deviceID = MediaServerConfiguration::deviceIdentifier(port);
    auto catalogue = MediaServerConfiguration::buildCatalogue(folders);

    // Has to be built before the catalogue's paths are moved into ServedVideos below; afterwards
    // the tree would be made from emptied paths.
    auto tree = std::make_shared<const LibraryTree>(catalogue.catalogPaths, libraryTitle);
    auto icons = std::make_shared<const std::vector<DeviceIcon>>(DeviceIcon::render());
    auto blocking = std::make_shared<ThreadPool>(blockingThreads);
    // The members are initialised in the order written, so CastStreams receives its share of the
    // pool before the last entry moves the pointer away.
    MediaServer server(MediaServerParts{
        ServedVideos(std::move(catalogue.movies), std::move(catalogue.catalogPaths), std::move(url),
                     std::make_shared<DroppedVideos>(), std::make_shared<VideoStreams>()),
        address,
        "uuid:" + deviceID,
        std::move(tree),
        std::move(icons),
        std::make_shared<HLSRelays>(),
        std::make_shared<ServedPhotos>(),
        std::make_shared<SlideshowStreams>(),
        std::make_shared<CastStreams>(blocking),
        std::make_shared<TrackServing>(choices),
        std::make_shared<ConversionLimiter>(),
        std::move(hooks.capabilities),
        std::move(blocking),
    });
    server.port_ = port;

    auto router = std::make_shared<HttpRouter>();
    registerMediaServerRoutes(*router, mediaServerHandlers(server.parts_));
    // Held by shared pointer, so copies of the server see the same listener and the same started
    // and shut-down flags.
    server.app_ = std::make_shared<Application>();
    server.app_->executor = executor;
    server.app_->router = std::move(router);
    server.app_->configuration.address = address;
    // The cast loses nothing, because the port was limited to 1 to 65535 above.
    server.app_->configuration.port = static_cast<std::uint16_t>(port);
    server.app_->configuration.log = VistagonLog::serverLogHook();

    server.beforeStop_ = std::move(hooks.beforeStop);
    return server;
}

std::shared_ptr<StartedMediaServer> MediaServer::start(bool advertising) const {
    return start(advertising, SystemClock::shared());
}

std::shared_ptr<StartedMediaServer> MediaServer::start(bool advertising, Clock& clock) const {
    // Held for the whole start, so of two simultaneous calls the second waits and then finds the
    // server started, and a shutdown cannot slip in halfway.
    const std::unique_lock guard(app_->lock);
    if (app_->started || app_->shutDown)
        throw std::logic_error("A media server is started once.");
    // The announcer comes first, so it answers searches the moment the listener exists.
    std::unique_ptr<Discovery> discovery;
    if (advertising)
        discovery = std::make_unique<Discovery>(app_->executor, clock, address(), advertisement(*this));
    auto listener = std::make_shared<HttpServer>(app_->executor, app_->router, app_->configuration);
    try {
        listener->start();
    } catch (...) {
        // Captured first, so the error survives the clean-up. The listener and the announcer are
        // both released before the error is passed on, so a failed start leaves no announcements
        // running.
        const auto failure = std::current_exception();
        listener.reset();
        discovery.reset();
        MediaServerConfiguration::rethrowStartFailure(failure, address(), port_);
    }
    // Recorded only once the listener runs. After a failed start both members are untouched, and
    // the same server may be started again.
    app_->listener = std::move(listener);
    app_->started = true;
    return std::make_shared<StartedMediaServer>(*this, std::move(discovery));
}

int MediaServer::listeningPort() const {
    const auto listener = app_->current();
    return listener ? listener->port() : 0;
}

const asio::any_io_executor& MediaServer::executor() const { return app_->executor; }

asio::awaitable<void> MediaServer::stop() const {
    // The hook runs to its end while relays, slideshows and the listener are still up, so it can
    // still rely on them.
    if (beforeStop_)
        co_await beforeStop_();
    parts_.relays->closeAll();
    parts_.slideshows->closeAll();
    parts_.photos->removeAll();
    // Empty when the server was never started or has been shut down; there is then nothing to wait
    // for. The local pointer keeps the listener alive across the await.
    if (const auto listener = app_->current())
        co_await listener->stop();
}

asio::awaitable<void> MediaServer::shutdown() const {
    std::shared_ptr<HttpServer> listener;
    {
        const std::lock_guard guard(app_->lock);
        // Moving leaves the member empty, so a second shutdown finds no listener to release.
        // Setting the flag bars a later start, even of a server that never ran.
        listener = std::move(app_->listener);
        app_->shutDown = true;
    }
    // Closing the listener here, outside the lock; connections were ended by `stop`.
    listener.reset();
    // Before the caller's loop can end: a probe still running hands its outcome to that loop.
    parts_.blocking->shutdown();
    co_return;
}

// Relies on discovery_ being declared before advertising_: the flag is read from the member, since
// the parameter is already empty by then. It keeps its value after stop releases the announcer.
StartedMediaServer::StartedMediaServer(MediaServer server, std::unique_ptr<Discovery> discovery)
    : server_(std::move(server)), discovery_(std::move(discovery)), advertising_(discovery_ != nullptr) {}

// Defined here because Discovery is only declared in the header, and unique_ptr needs the complete
// type to delete it. Destruction releases the announcer but does not run the stop sequence.
StartedMediaServer::~StartedMediaServer() = default;

asio::awaitable<void> StartedMediaServer::stop() {
    // The exchange lets exactly one caller through. A later caller returns at once, possibly while
    // the first is still stopping, so its return does not mean the server is down.
    if (stopped_.exchange(true))
        co_return;
    // The announcer goes first: no TV should find a server that no longer answers.
    discovery_.reset();
    // Has to finish before shutdown, which takes the listener away; in the other order stop would
    // find none and its connections would not be awaited.
    co_await server_.stop();
    co_await server_.shutdown();
}

}  // namespace vistagon::server
