#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <boost/asio/awaitable.hpp>

#include "Platform/Http/HttpRequest.h"
#include "Platform/Http/HttpResponse.h"

namespace vistagon {

class WebSocket;

/// A route handler: a coroutine run on the connection's executor. It returns the response or throws (`HttpError`
/// for a status; anything else is answered 500).
using HttpHandler = std::function<boost::asio::awaitable<HttpResponse>(HttpRequest&)>;

enum class HttpBodyMode {
    collect,  ///< the body is read into `HttpRequest::body` before the handler runs (413 beyond `bodyLimit`)
    stream,   ///< the handler reads the body through `HttpRequest::bodyReader`
};

struct HttpRouteOptions {
    HttpBodyMode bodyMode = HttpBodyMode::collect;
    /// The largest body accepted; larger ones are answered 413 before the handler runs (collect) or fail the read
    /// (stream). Nothing: no limit.
    std::optional<std::uint64_t> bodyLimit = 16 * 1024;
};

/// A WebSocket route: `shouldUpgrade` decides (false: the handshake is refused with 403), then `opened` is called on
/// the socket's strand; it installs the socket's handlers and returns at once. Incoming messages larger than
/// `messageLimit` close the socket.
struct WebSocketRoute {
    std::function<boost::asio::awaitable<bool>(const HttpRequest&)> shouldUpgrade;
    std::function<void(std::shared_ptr<WebSocket>, const HttpRequest&)> opened;
    std::uint64_t messageLimit = 16 * 1024;
    std::chrono::milliseconds pingInterval = std::chrono::seconds(20);
};

struct HttpRoute {
    std::string method;
    std::string pattern;
    std::vector<std::string> segments;  ///< the pattern split at "/"
    HttpHandler handler;
    HttpRouteOptions options;
    std::shared_ptr<const WebSocketRoute> webSocket;  ///< set for WebSocket routes (method GET)
};

/// Routes by method and path. A pattern is made of constant segments, ":name" parameters (one segment each, handed
/// to the handler percent-decoded) and a final "**" (one or more segments). At each position a constant beats a
/// parameter and a parameter beats "**", whatever the registration order; among equals the first registered wins.
/// A HEAD request without a HEAD route is matched against the GET routes. The table is built before the server
/// starts and only read afterwards (so it is shared across threads without a lock).
class HttpRouter {
public:
    struct Match {
        const HttpRoute* route = nullptr;
        std::map<std::string, std::string, std::less<>> parameters;
    };

    /// Adds a route; throws `std::invalid_argument` for a pattern with "**" anywhere but last.
    void add(std::string method, std::string_view pattern, HttpHandler handler, HttpRouteOptions options = {});
    void get(std::string_view pattern, HttpHandler handler) { add("GET", pattern, std::move(handler)); }
    void post(std::string_view pattern, HttpHandler handler, HttpRouteOptions options = {}) {
        add("POST", pattern, std::move(handler), options);
    }
    /// A WebSocket upgrade route on GET.
    void webSocket(std::string_view pattern, WebSocketRoute route);

    /// The route for a method and decoded path segments, with its parameters; nothing for no route (404).
    std::optional<Match> match(std::string_view method, const std::vector<std::string>& segments) const;

    const std::vector<HttpRoute>& routes() const { return routes_; }

private:
    std::optional<Match> matchExactly(std::string_view method, const std::vector<std::string>& segments) const;

    std::vector<HttpRoute> routes_;
};

}  // namespace vistagon
