/*
 * Serves made-up media files and a canned Browse answer over loopback HTTP, runs a simulated TV on
 * a thread of its own, and builds the SOAP requests that drive it. A test stores a file with
 * serve(), hands its URL to the TV through soap() or soapLater(), and the TV's fetches land in the
 * route handlers, which record them for received(). Handlers and test meet in one Shared object.
 * The TV runs on a clock the test moves by hand, so a request that waits on that clock must not
 * block the test thread. TearDown has to free such waits before it stops the TV.
 */
#include "tests/VistagonServer/Simulator/SimulatedTelevisionFixture.h"

#include <chrono>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/use_future.hpp>

#include "Platform/Http/HttpRouter.h"
#include "Platform/XmlText.h"
#include "VistagonServer/Simulator/SimulatedTelevisionXml.h"

namespace vistagon::simulator::test {

namespace asio = boost::asio;
using namespace std::chrono_literals;

// State used by both the test thread and the server's handlers. The handlers hold it by
// shared_ptr, so it lives as long as the last of them. The mutex covers the other fields, while
// `released` is atomic because waiting handlers poll it without the lock.
struct MediaStandIn::Shared {
    mutable std::mutex mutex;
    std::map<std::string, ServedFile> files;
    std::vector<ReceivedRequest> received;
    std::atomic<bool> released = false;
    unsigned browseStatus = 200;
    std::string browseAnswer;
    std::string browseBody;
};

namespace {

std::optional<std::string> headerOf(const HttpRequest& request, std::string_view name) {
    const auto value = request.header(name);
    return value ? std::optional<std::string>(std::string(*value)) : std::nullopt;
}

// "bytes=N-" as the TV sends it; nothing for anything else.
std::optional<std::uint64_t> rangeStart(const std::optional<std::string>& range) {
    // "bytes=10000-" is 13 characters, so the substring starts at 6 and takes 13 - 7 = 6
    // characters, up to but not including the dash. "bytes=-" leaves an empty string, on which
    // stoull throws, and that ends as nothing too.
    if (!range || !range->starts_with("bytes=") || !range->ends_with("-"))
        return std::nullopt;
    try {
        return std::stoull(range->substr(6, range->size() - 7));
    } catch (const std::exception&) {
        return std::nullopt;
    }
}

}  // namespace

MediaStandIn::MediaStandIn() : shared_(std::make_shared<Shared>()), released_(shared_->released) {
    auto router = std::make_shared<HttpRouter>();
    // The handlers capture this pointer and not `this`, so they do not depend on the MediaStandIn
    // object itself.
    const auto shared = shared_;
    router->get("/media/:name", [shared](HttpRequest& request) -> asio::awaitable<HttpResponse> {
        const std::string name(*request.parameter("name"));
        ReceivedRequest received{request.path, headerOf(request, "Range"), headerOf(request, "User-Agent"),
                                 headerOf(request, "getcontentFeatures.dlna.org")};
        std::optional<ServedFile> found;
        {
            const std::lock_guard lock(shared->mutex);
            // Recorded before the lookup, so requests answered with 404 show up in received() as
            // well.
            shared->received.push_back(received);
            const auto entry = shared->files.find(name);
            // The file is copied out so that the lock ends here. Holding it across the wait below
            // would block serve() and received() for as long as the answer is held.
            if (entry != shared->files.end())
                found = entry->second;
        }
        if (!found)
            co_return HttpResponse(404, "no such file");
        const auto file = *found;
        if (file.held) {
            asio::steady_timer timer(co_await asio::this_coro::executor);
            // Polls every 5 ms, suspending in between, so a held answer does not tie up a server
            // thread.
            while (!shared->released) {
                timer.expires_after(5ms);
                co_await timer.async_wait(asio::use_awaitable);
            }
        }
        HttpResponse response(file.status.value_or(200), file.bytes);
        response.headers.set("Content-Type", file.contentType);
        response.headers.set("Accept-Ranges", "bytes");
        response.headers.set("contentFeatures.dlna.org",
                             "DLNA.ORG_OP=01;DLNA.ORG_FLAGS=01700000000000000000000000000000");
        const auto start = rangeStart(received.range);
        // For 100000 bytes, "bytes=10000-" gives 206 with 90000 bytes and "bytes
        // 10000-99999/100000". A start at or past the end, an unreadable range or a fixed `status`
        // leaves the whole body in place.
        if (!file.status && start && *start < file.bytes.size()) {
            response.status = 206;
            response.body = file.bytes.substr(*start);
            if (file.sendsContentRange)
                response.headers.set("Content-Range", "bytes " + std::to_string(*start) + "-"
                                                          + std::to_string(file.bytes.size() - 1) + "/"
                                                          + std::to_string(file.bytes.size()));
        }
        co_return response;
    });
    HttpRouteOptions options;
    options.bodyLimit = 1024 * 1024;
    router->post(
        "/content/control",
        [shared](HttpRequest& request) -> asio::awaitable<HttpResponse> {
            const std::lock_guard lock(shared->mutex);
            shared->browseBody = request.body;
            co_return HttpResponse::text(shared->browseStatus, shared->browseAnswer, "text/xml; charset=utf-8");
        },
        options);
    server_ = std::make_unique<vistagon::test::LoopbackHttpServer>(router, HttpServerConfiguration{}, 2);
}

// Runs before the members are destroyed, so held handlers can finish while server_ goes away.
MediaStandIn::~MediaStandIn() { release(); }

// A second call with the same name replaces the file. An answer already being prepared keeps its
// own copy of the old one.
void MediaStandIn::serve(const std::string& name, ServedFile file) {
    const std::lock_guard lock(shared_->mutex);
    shared_->files.insert_or_assign(name, std::move(file));
}

std::string MediaStandIn::url(const std::string& name) const { return server_->url("/media/" + name); }

std::vector<ReceivedRequest> MediaStandIn::received() const {
    const std::lock_guard lock(shared_->mutex);
    return shared_->received;
}

void MediaStandIn::answerBrowse(unsigned status, std::string body) {
    const std::lock_guard lock(shared_->mutex);
    shared_->browseStatus = status;
    shared_->browseAnswer = std::move(body);
}

std::string MediaStandIn::lastBrowseBody() const {
    const std::lock_guard lock(shared_->mutex);
    return shared_->browseBody;
}

// Relies on the declaration order context_, guard_, thread_. Without the guard in place first,
// run() would find no work and return, and later operations would never be carried out.
TelevisionLoop::TelevisionLoop() : guard_(asio::make_work_guard(context_)), thread_([this] { context_.run(); }) {}

TelevisionLoop::~TelevisionLoop() {
    // stop() makes run() return even with operations pending, and those are dropped. The join must
    // follow, because destroying a joinable std::thread terminates the program.
    guard_.reset();
    context_.stop();
    thread_.join();
}

std::optional<std::string> Soap::value(std::string_view name) const {
    const auto document = parseXml(body);
    return xmlValue(name, document.get());
}

HttpClientRequest soapRequest(const SimulatedTelevision& television, const std::string& action,
                              const std::string& arguments, const std::string& service) {
    // Keeps scheme, host and port, the part before "/dmr/". The control path is then built from
    // the service name, so "AVTransport" gives "/upnp/control/AVTransport1".
    const auto base = television.descriptionURL().substr(0, television.descriptionURL().find("/dmr/"));
    HttpHeaders headers;
    headers.set("Content-Type", "text/xml; charset=\"utf-8\"");
    headers.set("SOAPAction", "\"urn:schemas-upnp-org:service:" + service + ":1#" + action + "\"");
    return HttpClientRequest::post(
        base + "/upnp/control/" + service + "1", std::move(headers),
        "<?xml version=\"1.0\"?><s:Envelope xmlns:s=\"http://schemas.xmlsoap.org/soap/envelope/\" "
        "s:encodingStyle=\"http://schemas.xmlsoap.org/soap/encoding/\"><s:Body><u:"
            + action + " xmlns:u=\"urn:schemas-upnp-org:service:" + service + ":1\"><InstanceID>0</InstanceID>"
            + arguments + "</u:" + action + "></s:Body></s:Envelope>");
}

Soap send(HttpClientRequest request) {
    request.timeout = 60s;
    const auto response = vistagon::test::sendHttp(std::move(request));
    return {response.status, response.body};
}

Soap soap(const SimulatedTelevision& television, const std::string& action, const std::string& arguments,
          const std::string& service) {
    return send(soapRequest(television, action, arguments, service));
}

std::future<Soap> soapLater(const SimulatedTelevision& television, const std::string& action,
                            const std::string& arguments) {
    // Built on the calling thread, so the new thread works from its own request and does not touch
    // `television`. The future comes from std::async, so destroying it waits for the answer:
    // advance the clock before letting it go.
    auto request = soapRequest(television, action, arguments);
    return std::async(std::launch::async, [request = std::move(request)] { return send(request); });
}

std::string videoMetadata(const std::string& url, const std::string& duration, const std::string& extra,
                          const std::string& upnpClass) {
    // An empty duration leaves the attribute out entirely, which is different from sending an
    // empty one.
    const auto durationAttribute = duration.empty() ? std::string() : " duration=\"" + duration + "\"";
    // The document travels as text inside another XML document, so it is escaped as a whole, and
    // the URL inside it twice: "&" becomes "&amp;" and then "&amp;amp;". `extra` is escaped just
    // once here, so it must already be valid XML.
    return xmlEscaped(
        "<DIDL-Lite xmlns=\"urn:schemas-upnp-org:metadata-1-0/DIDL-Lite/\" "
        "xmlns:dc=\"http://purl.org/dc/elements/1.1/\" xmlns:upnp=\"urn:schemas-upnp-org:metadata-1-0/upnp/\" "
        "xmlns:sec=\"http://www.sec.co.kr/\"><item id=\"1\" parentID=\"0\" restricted=\"1\"><dc:title>Video"
        "</dc:title><upnp:class>"
        + upnpClass + "</upnp:class><res protocolInfo=\"http-get:*:video/x-matroska:*\"" + durationAttribute + ">"
        + xmlEscaped(url) + "</res>" + extra + "</item></DIDL-Lite>");
}

std::string uriArguments(const std::string& url, const std::string& escapedMetadata) {
    return "<CurrentURI>" + xmlEscaped(url) + "</CurrentURI><CurrentURIMetaData>" + escapedMetadata
           + "</CurrentURIMetaData>";
}

std::shared_ptr<SimulatedTelevision>
SimulatedTelevisionTest::startTelevision(const std::function<void(SimulatedTelevision::Settings&)>& adjust) {
    SimulatedTelevision::Settings settings;
    settings.name = "Living Room";
    settings.model = "UE55TU7000";
    settings.udn = "uuid:5a6e5f2c-0000-4000-8000-00000000a1b2";
    settings.host = "127.0.0.1";
    settings.speed = 1;
    settings.defaultDuration = 3600;
    // The mutex lets the TV write lines from the loop thread while the test reads them with
    // logLines().
    settings.log = [this](const std::string& line) {
        const std::lock_guard lock(logMutex_);
        log_.push_back(line);
    };
    if (adjust)
        adjust(settings);
    // A second call replaces the TV. The earlier one is stopped first, on the loop it runs on.
    if (television)
        loop.await(television->stop());
    television = SimulatedTelevision::start(loop.context().get_executor(), clock, std::move(settings));
    return television;
}

void SimulatedTelevisionTest::TearDown() {
    // Comes first, since a TV still waiting for a held answer could not run to its end.
    media.release();
    if (!television)
        return;
    // Nothing may stay parked on the test clock once the loop is gone.
    EXPECT_TRUE(eventually([this] {
        // Repeated because a woken operation may go to sleep again, so one step of an hour need
        // not empty the clock.
        clock.advance(1h);
        return clock.pendingSleeps() == 0;
    }));
    loop.await(television->stop());
}

std::vector<std::string> SimulatedTelevisionTest::logLines() const {
    const std::lock_guard lock(logMutex_);
    return log_;
}

}  // namespace vistagon::simulator::test
