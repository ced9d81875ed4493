/*
 * Answers the phone-remote routes over loopback HTTPS with scripted replies and notes what the
 * client sent. The constructor builds the whole router and then starts the server on it. Each HTTP
 * handler calls record() first, then answers from a constant, a sample or a value that a setter
 * stored. Handlers, setters and accessors share the fields under `mutex_`, so a test may change an
 * answer or read the results while the server runs. The events socket stands apart: it checks the
 * token, sends a fixed series of messages and records nothing.
 */
#include "tests/VistagonRemote/FakeRemoteServer.h"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "Platform/Http/RequestBodyReader.h"
#include "Platform/Http/ResponseBodyWriter.h"
#include "Platform/Http/WebSocket.h"
#include "RemoteProtocol/RemoteCoding.h"

namespace vistagon::remote::test {

namespace asio = boost::asio;
using asio::awaitable;

namespace {

// The timer runs on the calling coroutine's own executor, so the wait suspends that coroutine and
// leaves the thread free for other requests.
awaitable<void> pause(std::chrono::milliseconds duration) {
    asio::steady_timer timer(co_await asio::this_coro::executor, duration);
    co_await timer.async_wait(asio::use_awaitable);
}

// A 200 answer whose body goes out in `pieces` parts with a pause before each but the first.
HttpResponse trickled(std::string body, int pieces, std::chrono::milliseconds pauseBetween) {
    HttpResponse response(200);
    response.headers.set("Content-Type", "application/json");
    // Taken before the lambda below moves `body` away; afterwards the string could no longer give
    // its length.
    const auto length = body.size();
    response.body =
        HttpProducedBody{[body = std::move(body), pieces, pauseBetween](ResponseBodyWriter& writer) -> awaitable<void> {
                             // Rounded up so that no short extra piece is left over: 19 bytes in 2
                             // pieces go out as 10 and 9. An empty body gives size 0, but then the
                             // loop doesn't run at all.
                             const auto size = (body.size() + pieces - 1) / pieces;
                             for (std::size_t at = 0; at < body.size(); at += size) {
                                 if (at > 0)
                                     co_await pause(pauseBetween);
                                 co_await writer.write(std::string_view(body).substr(at, size));
                             }
                         },
                         length};
    return response;
}

}  // namespace

RemoteState sampleState() {
    return RemoteState{{RemoteTelevision{"tv/1", "Den", true, true, {}, RemoteVolume{20, false}, {}, {}}}, 4};
}

RemoteLibrary sampleLibrary() {
    RemoteLibraryFolder folder{"f-1", "Films", {}};
    for (int index = 0; index < 40; ++index)
        folder.videos.push_back(RemoteVideo{"v-" + std::to_string(index), "Film " + std::to_string(index), std::nullopt,
                                            std::nullopt, 5400.0, std::nullopt, false});
    // "v-3" is the id of one of the videos made above, so the reference has something to point to.
    return RemoteLibrary{7, {folder}, {"v-3"}, {}};
}

FakeRemoteServer::FakeRemoteServer(const Certificate& certificate) {
    auto router = std::make_shared<HttpRouter>();
    // Handlers capture this helper by value because they run after the constructor's locals are
    // gone.
    const auto json = [](unsigned status, const std::string& body) {
        return HttpResponse::text(status, body, "application/json");
    };
    router->get("/api/v1/info", [this, json](HttpRequest& request) -> awaitable<HttpResponse> {
        record(request);
        co_return json(200, RemoteCoding::encode(RemoteServerInfo{"s", "Box", RemotePlatform::linux(), 1, "0.1"}));
    });
    router->post("/api/v1/pair", [this, json](HttpRequest& request) -> awaitable<HttpResponse> {
        record(request);
        co_return json(200, RemoteCoding::encode(PairingResponse{
                                token, RemoteServerInfo{"s", "Box", RemotePlatform::linux(), 1, "0.1"}}));
    });
    router->get("/api/v1/state", [this, json](HttpRequest& request) -> awaitable<HttpResponse> {
        record(request);
        co_return json(200, RemoteCoding::encode(sampleState()));
    });
    router->get("/api/v1/library", [this](HttpRequest& request) -> awaitable<HttpResponse> {
        record(request);
        // record() has to return before this lock is taken: it locks the same mutex, which is not
        // recursive.
        const std::lock_guard held(mutex_);
        // Forty pieces have 39 pauses between them, hence the division by 39: a duration of 3900
        // ms gives pauses of 100 ms. The body is produced after this handler has returned, so the
        // lock is not held while it trickles.
        if (libraryTrickle_)
            co_return trickled(RemoteCoding::encode(sampleLibrary()), 40, *libraryTrickle_ / 39);
        co_return HttpResponse::text(502, "<html>Bad Gateway</html>", "text/html");
    });
    router->post("/api/v1/televisions/:id/commands", [this, json](HttpRequest& request) -> awaitable<HttpResponse> {
        record(request);
        // The TV's id selects the answer: "busy" gives an error with an encoded reason, "empty" an
        // error status without a body, and other ids succeed.
        if (request.parameter("id") == "busy")
            co_return json(409, RemoteCoding::encode(RemoteError(RemoteError::Reason::busy, "The Mac is busy.")));
        if (request.parameter("id") == "empty")
            co_return HttpResponse(401);
        co_return json(200, R"({"message":"Paused."})");
    });
    router->get("/api/v1/televisions/:id/tracks", [this](HttpRequest& request) -> awaitable<HttpResponse> {
        record(request);
        co_return HttpResponse(200);
    });
    router->get("/api/v1/televisions/:id/position", [this, json](HttpRequest& request) -> awaitable<HttpResponse> {
        record(request);
        const std::lock_guard held(mutex_);
        // Checked before the stored answers, so answerPosition() has no effect for this id. The 19
        // bytes go out as 10, then an hour's pause holds back the other 9.
        if (request.parameter("id") == "stalled")
            co_return trickled(R"({"state":"playing"})", 2, std::chrono::hours(1));
        const auto answer = positions_.find(std::string(request.parameter("id").value_or("")));
        if (answer == positions_.end())
            co_return HttpResponse(404);
        co_return json(answer->second.first, answer->second.second);
    });
    router->get("/api/v1/televisions/:id/listen", [this](HttpRequest& request) -> awaitable<HttpResponse> {
        record(request);
        const std::lock_guard held(mutex_);
        co_return HttpResponse::text(200, sound_, "audio/L16;rate=48000;channels=2");
    });
    router->add("DELETE", "/api/v1/televisions/:id/listen", [this](HttpRequest& request) -> awaitable<HttpResponse> {
        record(request);
        co_return HttpResponse(204);
    });
    router->get("/api/v1/videos/:id/frame", [this](HttpRequest& request) -> awaitable<HttpResponse> {
        record(request);
        // The body ends with the `seconds` value as it was sent, so a test can tell which frame
        // was asked for: `?seconds=12` gives a body ending in "frame 12".
        co_return HttpResponse::text(
            200, std::string("\xff\xd8 frame ") + std::string(request.queryValue("seconds").value_or("")),
            "image/jpeg");
    });
    HttpRouteOptions streamed;
    streamed.bodyMode = HttpBodyMode::stream;
    streamed.bodyLimit = std::nullopt;
    router->add(
        "POST", "/api/v1/media",
        [this, json](HttpRequest& request) -> awaitable<HttpResponse> {
            record(request);
            // One buffer is reused for the whole upload and its content is dropped after counting,
            // so memory use doesn't grow with the upload.
            std::vector<char> buffer(64 * 1024);
            std::uint64_t total = 0;
            while (const auto count = co_await request.bodyReader->read(buffer))
                total += count;
            {
                // Locked only after the last read: a mutex held across a co_await would block the
                // other handlers for as long as the upload takes. The total replaces that of an
                // earlier upload and shows only once the body has ended.
                const std::lock_guard held(mutex_);
                uploadedBytes_ = total;
            }
            co_return json(200, RemoteCoding::encode(RemoteMediaUpload{"m-1", RemoteMediaUpload::Kind::video}));
        },
        streamed);
    WebSocketRoute events;
    // A missing header is an empty optional, which compares unequal to the string, so it is
    // refused like a wrong token.
    events.shouldUpgrade = [](const HttpRequest& request) -> awaitable<bool> {
        co_return request.header("Authorization") == "Bearer " + token;
    };
    // Mixes encoded events with a handwritten "goodbye" message and text that isn't JSON. The
    // library change comes after "goodbye", so a client sees it only if it keeps reading past that
    // message.
    events.opened = [](std::shared_ptr<WebSocket> socket, const HttpRequest&) {
        socket->post(RemoteCoding::encode(RemoteEvent{RemoteEvent::State{sampleState()}}));
        socket->post(R"({"type":"goodbye"})");
        socket->post(RemoteCoding::encode(RemoteEvent{RemoteEvent::LibraryChanged{9}}));
        socket->post("not json");
    };
    router->webSocket("/api/v1/events", std::move(events));

    HttpServerConfiguration configuration;
    configuration.tls = HttpTlsIdentity{certificate.pem, certificate.keyPem};
    // Created last, when all routes are in place. `server_` is also the last member declared and
    // so the first destroyed, while the mutex and fields its handlers use still exist.
    server_ = std::make_unique<vistagon::test::LoopbackHttpServer>(router, configuration);
}

// Returns a copy, so the caller can go through it without the lock while more requests arrive.
std::vector<FakeRemoteServer::Seen> FakeRemoteServer::seen() const {
    const std::lock_guard held(mutex_);
    return seen_;
}

std::uint64_t FakeRemoteServer::uploadedBytes() const {
    const std::lock_guard held(mutex_);
    return uploadedBytes_;
}

void FakeRemoteServer::answerPosition(const std::string& television, unsigned status, std::string body) {
    const std::lock_guard held(mutex_);
    positions_[television] = {status, std::move(body)};
}

void FakeRemoteServer::setSound(std::string bytes) {
    const std::lock_guard held(mutex_);
    sound_ = std::move(bytes);
}

void FakeRemoteServer::trickleLibrary(std::chrono::milliseconds duration) {
    const std::lock_guard held(mutex_);
    libraryTrickle_ = duration;
}

// Copies the header views into strings because the entry outlives the request. A missing header
// stays nullopt and so differs from an empty one.
void FakeRemoteServer::record(const HttpRequest& request) {
    const std::lock_guard held(mutex_);
    const auto text = [](std::optional<std::string_view> value) {
        return value ? std::optional<std::string>(*value) : std::nullopt;
    };
    seen_.push_back({request.method, request.target, text(request.header("Authorization")),
                     text(request.header("Content-Type")), request.body, request.remotePort});
}

}  // namespace vistagon::remote::test
