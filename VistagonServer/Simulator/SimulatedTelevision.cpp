// The simulated TV's state, its read operations, and its HTTP server with the device description.
#include "VistagonServer/Simulator/SimulatedTelevision.h"

#include <string_view>

#include "Platform/Http/HttpClient.h"
#include "Platform/Http/HttpRouter.h"
#include "Platform/Http/HttpServer.h"
#include "Platform/XmlText.h"
#include "VistagonServer/Server/Discovery.h"
#include "VistagonServer/Simulator/SimulatedTelevisionXml.h"
#include "VistagonServer/UPnP/ServiceTypes.h"

namespace vistagon::simulator {

namespace {

constexpr std::string_view xmlDeclaration = R"(<?xml version="1.0" encoding="UTF-8"?>)";
constexpr std::string_view xmlContentType = "text/xml; charset=utf-8";
// One MiB, applied below as the body limit of the control route alone.
constexpr std::uint64_t controlBodyLimit = 1024 * 1024;

// The action of a "SOAPAction" header: its last "#" piece without the closing double quote.
std::string actionName(std::optional<std::string_view> header) {
    if (!header)
        return {};
    std::string_view last;
    // `find` gives npos for the last piece, and `min` turns that into the header's size, so the
    // next `start` lies past the end and stops the loop. With `"urn:x#Stop"`, quotes included (12
    // bytes), the pieces end at 6 and 12, `last` is `Stop"` and the result is `Stop`.
    std::size_t start = 0;
    while (start <= header->size()) {
        const auto end = std::min(header->find('#', start), header->size());
        if (end > start)
            last = header->substr(start, end - start);
        start = end + 1;
    }
    // The empty case is split off so that `size() - 1` cannot wrap around.
    return last.empty() ? std::string() : std::string(last.substr(0, last.size() - 1));
}

}  // namespace

// The port is picked first because the constructor builds the description URL from it, and `host`
// and `advertises` are copied before `settings` is moved away. `serve` has to wait until
// `make_shared` has returned: it calls `weak_from_this`, which yields an empty pointer inside the
// constructor. If `serve` throws, the television is destroyed and the caller gets the exception.
std::shared_ptr<SimulatedTelevision> SimulatedTelevision::start(boost::asio::any_io_executor executor, Clock& clock,
                                                                Settings settings) {
    const auto port = freePort(settings.host);
    const auto host = settings.host;
    const bool advertises = settings.advertises;
    auto television = std::make_shared<SimulatedTelevision>(std::move(executor), clock, std::move(settings), port);
    television->serve(host, port, advertises);
    return television;
}

// The URL and the client are built from the members `settings_` and `executor_`, since the
// parameters have been moved from by then. Members are initialised in the order the class declares
// them, so those two must stay declared ahead of their users.
SimulatedTelevision::SimulatedTelevision(boost::asio::any_io_executor executor, Clock& clock, Settings settings,
                                         std::uint16_t port)
    : executor_(std::move(executor)), clock_(clock), settings_(std::move(settings)),
      descriptionURL_("http://" + settings_.host + ":" + std::to_string(port) + "/dmr/description.xml"),
      client_(std::make_shared<HttpClient>(executor_)), random_(std::random_device{}()) {}

// A destructor cannot await, so only the announcer is stopped here; awaiting the HTTP server's
// stop takes a call to `stop()`.
SimulatedTelevision::~SimulatedTelevision() {
    if (discovery_)
        discovery_->stop();
}

void SimulatedTelevision::serve(const std::string& host, std::uint16_t port, bool advertises) {
    auto router = std::make_shared<HttpRouter>();
    // Rendered once and captured by value, so this route answers without touching the television
    // or its lock.
    const auto description = std::string(xmlDeclaration) + descriptionXML();
    router->get("/dmr/description.xml", [description](HttpRequest&) -> boost::asio::awaitable<HttpResponse> {
        co_return HttpResponse::text(200, description, xmlContentType);
    });
    // The television owns the server, and the server's routes hold this handler; a shared pointer
    // here would close that circle and keep the television from being destroyed.
    const std::weak_ptr<SimulatedTelevision> weak = weak_from_this();
    HttpRouteOptions options;
    options.bodyLimit = controlBodyLimit;
    router->post(
        "/upnp/control/:service",
        [weak](HttpRequest& request) -> boost::asio::awaitable<HttpResponse> {
            // Held for the whole coroutine, so the television outlives the awaited `control` even
            // if its other owners let go meanwhile. Once it is gone, requests get 503.
            const auto television = weak.lock();
            if (!television)
                co_return HttpResponse(503);
            auto action = actionName(request.header("SOAPAction"));
            auto body = std::move(request.body);
            auto answering = television->control(std::move(action), std::move(body));
            const auto answer = co_await std::move(answering);
            co_return HttpResponse::text(answer.status, std::string(xmlDeclaration) + answer.text, xmlContentType);
        },
        options);

    HttpServerConfiguration configuration;
    configuration.address = host;
    configuration.port = port;
    auto app = std::make_shared<HttpServer>(executor_, router, std::move(configuration));
    // Started ahead of the announcer, so the description URL is being served by the time it is
    // advertised.
    app->start();
    std::unique_ptr<server::Discovery> discovery;
    if (advertises) {
        // The destroyed server closes its listener, so a failed announcer leaves nothing running.
        discovery = std::make_unique<server::Discovery>(
            executor_, clock_, host,
            server::ssdp::Advertisement{descriptionURL_,
                                        settings_.udn,
                                        "SHP, UPnP/1.0, Samsung UPnP SDK/1.0",
                                        {std::string(upnp::mediaRendererDevice), std::string(upnp::avTransportService),
                                         std::string(upnp::renderingControlService)}});
    }
    // Stored only when both have started; the lock pairs with the one in `stop()`, which takes
    // them out again.
    const std::lock_guard lock(mutex_);
    app_ = std::move(app);
    discovery_ = std::move(discovery);
}

// Both owners are moved out under the lock and stopped outside it, so the mutex is not held across
// the `co_await`. A second call finds null pointers and does nothing. The announcer goes first, so
// the TV is no longer advertised while its server shuts down.
boost::asio::awaitable<void> SimulatedTelevision::stop() {
    std::shared_ptr<HttpServer> app;
    std::unique_ptr<server::Discovery> discovery;
    {
        const std::lock_guard lock(mutex_);
        app = std::move(app_);
        discovery = std::move(discovery_);
    }
    if (discovery)
        discovery->stop();
    discovery.reset();
    if (app)
        co_await app->stop();
}

// The name, model and UDN are escaped because they are free text from the settings: a name such as
// "A & B" would otherwise break the XML.
std::string SimulatedTelevision::descriptionXML() const {
    return "<root xmlns=\"urn:schemas-upnp-org:device-1-0\"><specVersion><major>1</major><minor>0</minor>"
           "</specVersion><device><deviceType>urn:schemas-upnp-org:device:MediaRenderer:1</deviceType>"
           "<friendlyName>[TV] "
           + xmlEscaped(settings_.name) + "</friendlyName><manufacturer>Samsung Electronics</manufacturer><modelName>"
           + xmlEscaped(settings_.model) + "</modelName><UDN>" + xmlEscaped(settings_.udn) + "</UDN><serviceList>"
           + serviceXML("RenderingControl") + serviceXML("AVTransport") + "</serviceList></device></root>";
}

// Returns a snapshot; actions that arrive later do not show up in it.
std::vector<std::string> SimulatedTelevision::actions() const {
    const std::lock_guard lock(mutex_);
    return actions_;
}

std::vector<SimulatedTelevision::MediaRequest> SimulatedTelevision::mediaRequests() const {
    const std::lock_guard lock(mutex_);
    return mediaRequests_;
}

// The end check may change the state, hence no `const`. It runs under the same lock as the read,
// so the answer already reflects whatever it changed.
std::string SimulatedTelevision::transportState() {
    const std::lock_guard lock(mutex_);
    stopIfEndedLocked();
    return state_;
}

std::int64_t SimulatedTelevision::positionSeconds() {
    const std::lock_guard lock(mutex_);
    stopIfEndedLocked();
    // The cast cuts the fraction off: 59.9 is reported as 59.
    return static_cast<std::int64_t>(currentPositionLocked());
}

// Without an anchor the position is frozen at `positionAtAnchor_`; with one it grows from there by
// the elapsed time multiplied by the speed. From 10 at the anchor, 4 seconds later at speed 2, it
// is 10 + 4 * 2 = 18. Unlike `positionSeconds`, this makes no end check and does not limit the
// result to the duration.
double SimulatedTelevision::position(Clock::Instant instant) const {
    const std::lock_guard lock(mutex_);
    if (!anchor_)
        return positionAtAnchor_;
    return positionAtAnchor_ + std::chrono::duration<double>(instant - *anchor_).count() * settings_.speed;
}

std::optional<std::string> SimulatedTelevision::currentURI() const {
    const std::lock_guard lock(mutex_);
    return uri_;
}

int SimulatedTelevision::volumeLevel() const {
    const std::lock_guard lock(mutex_);
    return volume_;
}

bool SimulatedTelevision::isMuted() const {
    const std::lock_guard lock(mutex_);
    return muted_;
}

// Reads both fields under one lock so they belong together. Calling `isMuted()` or `volumeLevel()`
// from here would lock the non-recursive mutex twice.
bool SimulatedTelevision::isSilent() const {
    const std::lock_guard lock(mutex_);
    return muted_ || volume_ == 0;
}

std::optional<std::int64_t> SimulatedTelevision::duration() const {
    const std::lock_guard lock(mutex_);
    return duration_;
}

bool SimulatedTelevision::durationGuessed() const {
    const std::lock_guard lock(mutex_);
    return durationGuessed_;
}

std::optional<std::int64_t> SimulatedTelevision::mediaSize() const {
    const std::lock_guard lock(mutex_);
    return mediaSize_;
}

bool SimulatedTelevision::opensProgramStream() const {
    const std::lock_guard lock(mutex_);
    return opensProgramStream_;
}

bool SimulatedTelevision::programStreamPlayerHangs() const {
    const std::lock_guard lock(mutex_);
    return programStreamPlayerHangs_;
}

// Shifts the base and leaves the anchor, so running playback carries on from the new place. With a
// base of 10 and a position of 18, moving by -5 makes the base 5 and the position 13. Nothing is
// clamped at zero or at the duration.
void SimulatedTelevision::movePosition(double seconds) {
    const std::lock_guard lock(mutex_);
    positionAtAnchor_ += seconds;
}

// The three values change together under one lock, and an empty optional clears the old value. The
// getters lock one by one, so two calls in a row may straddle an update.
void SimulatedTelevision::setMedia(std::optional<std::int64_t> duration, bool durationGuessed,
                                   std::optional<std::int64_t> mediaSize) {
    const std::lock_guard lock(mutex_);
    duration_ = duration;
    durationGuessed_ = durationGuessed;
    mediaSize_ = mediaSize;
}

}  // namespace vistagon::simulator
