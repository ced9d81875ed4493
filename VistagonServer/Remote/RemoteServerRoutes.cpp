// The phone API's JSON routes and its events socket.
#include "VistagonServer/Remote/RemoteServer.h"

#include <charconv>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>

#include "Platform/Http/HttpRouter.h"
#include "Platform/Http/WebSocket.h"
#include "VistagonServer/Conversion/ListeningAudio.h"
#include "VistagonServer/Remote/detail/RemoteResponses.h"

namespace vistagon::remote {

namespace asio = boost::asio;
using asio::awaitable;

namespace {

using Handler = std::function<awaitable<HttpResponse>(RemoteServer&, HttpRequest&)>;

// Wraps a handler body: the server is held weakly by the route table, and every failure is mapped to its answer.
HttpHandler routeHandler(std::weak_ptr<RemoteServer> weakServer, Handler handler) {
    return [weakServer = std::move(weakServer),
            handler = std::move(handler)](HttpRequest& request) -> awaitable<HttpResponse> {
        const auto server = weakServer.lock();
        if (!server)
            co_return detail::errorResponse(RemoteError(RemoteError::Reason::notReady, "Vistagon is not ready."));
        // Named, not temporary: g++ 12 mishandles temporaries with destructors inside co_await expressions.
        auto body = handler(*server, request);
        // Calling the handler only makes the coroutine; it starts when respond awaits it, so
        // everything it throws lands in respond's handlers. The strong server pointer stays in
        // this frame until then, which keeps the handler's plain reference valid across its waits.
        auto response = co_await detail::respond(request, std::move(body));
        co_return response;
    };
}

// Whole seconds; a missing, fractional or unreadable value, and a negative one, ask for second 0.
std::int64_t frameSeconds(const HttpRequest& request) {
    auto text = request.queryValue("seconds").value_or("");
    // from_chars takes a minus sign but not a plus, so "+15" has to lose its sign first to read as
    // 15.
    if (!text.empty() && text.front() == '+')
        text.remove_prefix(1);
    std::int64_t seconds = 0;
    // Parsing stops at the first character that is no digit, so success alone is not enough:
    // "12.5" yields 12 with the end at the dot and is refused by the end check. A number too big
    // for 64 bits sets the error. Both give 0.
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), seconds);
    if (error != std::errc() || end != text.data() + text.size() || text.empty())
        return 0;
    // A well-formed negative such as "-7" gets this far and becomes 0.
    return std::max<std::int64_t>(seconds, 0);
}

// A route without an id gives an empty string rather than an error. The copy can be moved into a
// backend call.
std::string identifier(const HttpRequest& request) { return std::string(request.parameter("id").value_or("")); }

}  // namespace

void RemoteServer::registerJsonRoutes(HttpRouter& router) {
    // Needs a shared_ptr that already owns the server. Called from the constructor, this would be
    // an empty pointer and every request would be answered with notReady.
    const auto weak = weak_from_this();
    const auto add = [&](std::string method, std::string_view path, Handler handler) {
        router.add(std::move(method), path, routeHandler(weak, std::move(handler)));
    };

    // This route and the pairing route ask for no bearer token. The other routes added here call
    // authenticate first, so a new one that needs a paired phone has to do the same; the table
    // does not check it.
    add("GET", "/api/v1/info", [](RemoteServer& server, HttpRequest&) -> awaitable<HttpResponse> {
        co_return detail::jsonResponse(server.info());
    });
    add("POST", "/api/v1/pair", [](RemoteServer& server, HttpRequest& request) -> awaitable<HttpResponse> {
        // A body that cannot be decoded throws here, before pair looks at the window or the code.
        auto pairing = detail::decodeBody<PairingRequest>(request, "PairingRequest");
        const auto answer = co_await server.pair(std::move(pairing));
        co_return detail::jsonResponse(answer);
    });
    add("GET", "/api/v1/state", [](RemoteServer& server, HttpRequest& request) -> awaitable<HttpResponse> {
        // Only the throw matters here: the device it returns is dropped, and without a valid token
        // the backend is not touched.
        server.authenticate(request);
        const auto backend = server.requireBackend();
        const auto answer = co_await backend->state();
        co_return detail::jsonResponse(answer);
    });
    add("GET", "/api/v1/library", [](RemoteServer& server, HttpRequest& request) -> awaitable<HttpResponse> {
        server.authenticate(request);
        const auto backend = server.requireBackend();
        const auto answer = co_await backend->library();
        co_return detail::jsonResponse(answer);
    });
    add("POST", "/api/v1/library/commands", [](RemoteServer& server, HttpRequest& request) -> awaitable<HttpResponse> {
        server.authenticate(request);
        // Decoding follows authentication, so a request without a valid token is answered
        // unauthorized whatever its body holds.
        auto command = detail::decodeBody<RemoteLibraryCommand>(request, "RemoteLibraryCommand");
        const auto backend = server.requireBackend();
        const auto answer = co_await backend->perform(std::move(command));
        co_return detail::jsonResponse(answer);
    });
    add("GET", "/api/v1/videos/:id/frame", [](RemoteServer& server, HttpRequest& request) -> awaitable<HttpResponse> {
        server.authenticate(request);
        auto video = identifier(request);
        const auto seconds = frameSeconds(request);
        const auto backend = server.requireBackend();
        auto image = co_await backend->frame(std::move(video), seconds);
        // A missing image is answered as an unknown video, so the phone cannot tell a wrong id
        // from a video that gave no picture.
        if (!image)
            throw RemoteError(RemoteError::Reason::unknownVideo, "No frame for that video.");
        auto response = HttpResponse::text(200, std::move(*image), "image/jpeg");
        // 3600 seconds is one hour. Within it a cache may answer the same address without asking
        // the server, so a changed frame can show up late.
        response.headers.set("Cache-Control", "public, max-age=3600");
        co_return response;
    });
    add("GET", "/api/v1/televisions/:id/tracks",
        [](RemoteServer& server, HttpRequest& request) -> awaitable<HttpResponse> {
            server.authenticate(request);
            auto television = identifier(request);
            const auto backend = server.requireBackend();
            const auto answer = co_await backend->tracks(std::move(television));
            co_return detail::jsonResponse(answer);
        });
    add("GET", "/api/v1/televisions/:id/position",
        [](RemoteServer& server, HttpRequest& request) -> awaitable<HttpResponse> {
            // The device is kept, unlike in most routes, because the backend is told which phone
            // is asking.
            const auto device = server.authenticate(request);
            auto television = identifier(request);
            const auto backend = server.requireBackend();
            const auto answer = co_await backend->listeningPosition(std::move(television), device.id);
            co_return detail::jsonResponse(answer);
        });
    add("GET", "/api/v1/televisions/:id/listen",
        [](RemoteServer& server, HttpRequest& request) -> awaitable<HttpResponse> {
            server.authenticate(request);
            auto television = identifier(request);
            const auto backend = server.requireBackend();
            const auto sound = co_await backend->listeningSound(std::move(television));
            // The phone is a listener through its position requests, not through this stream.
            co_return ListeningAudio::response(request, sound);
        });
    add("DELETE", "/api/v1/televisions/:id/listen",
        [](RemoteServer& server, HttpRequest& request) -> awaitable<HttpResponse> {
            const auto device = server.authenticate(request);
            auto television = identifier(request);
            const auto backend = server.requireBackend();
            // The device id goes along so that the backend knows which phone stops. Success has no
            // body, hence 204.
            co_await backend->stopListening(std::move(television), device.id);
            co_return HttpResponse(204);
        });
    add("POST", "/api/v1/televisions/:id/commands",
        [](RemoteServer& server, HttpRequest& request) -> awaitable<HttpResponse> {
            server.authenticate(request);
            auto television = identifier(request);
            auto command = detail::decodeBody<RemoteCommand>(request, "RemoteCommand");
            const auto backend = server.requireBackend();
            // The television comes second; the library route calls the perform overload that takes
            // a command alone.
            const auto answer = co_await backend->perform(std::move(command), std::move(television));
            co_return detail::jsonResponse(answer);
        });
}

void RemoteServer::registerEventsRoute(HttpRouter& router) {
    WebSocketRoute route;
    const auto weak = weak_from_this();
    // Decides before the handshake is answered. Any exception, not only a refused token, counts as
    // a no, so nothing is thrown into the HTTP layer from here.
    route.shouldUpgrade = [weak](const HttpRequest& request) -> awaitable<bool> {
        const auto server = weak.lock();
        if (!server)
            co_return false;
        try {
            server->authenticate(request);
            co_return true;
        } catch (const std::exception&) {
            co_return false;
        }
    };
    route.opened = [weak](std::shared_ptr<WebSocket> socket, const HttpRequest& request) {
        const auto server = weak.lock();
        if (!server)
            return;
        // The phone may have been unpaired between the handshake and now: check the token once more.
        asio::co_spawn(
            server->executor_,
            [server, socket, request]() -> awaitable<void> {
                // The result is carried out of the try block because C++ forbids co_await inside a
                // catch handler; the close has to come after it.
                std::optional<RemoteDevice> device;
                try {
                    device = server->authenticate(request);
                } catch (const std::exception&) {
                }
                if (!device) {
                    // The same code that unpair and stop use to close event sockets. The socket
                    // has not been passed to connected at this point.
                    co_await socket->close(1001);
                    co_return;
                }
                co_await server->connected(socket, std::move(*device));
            },
            asio::detached);
    };
    route.messageLimit = 16 * 1024;
    route.pingInterval = std::chrono::seconds(20);
    router.webSocket("/api/v1/events", std::move(route));
}

}  // namespace vistagon::remote
