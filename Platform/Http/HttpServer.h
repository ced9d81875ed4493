#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>

#include "Platform/Http/HttpLogLevel.h"

namespace vistagon {

class HttpRouter;

/// A certificate and its private key, both PEM, for the TLS variant (TLS 1.2 and newer).
struct HttpTlsIdentity {
    std::string certificatePem;
    std::string privateKeyPem;
};

struct HttpServerConfiguration {
    /// One IPv4 address to bind ("0.0.0.0" only when every interface is really wanted).
    std::string address = "127.0.0.1";
    /// 0: an ephemeral port; `HttpServer::port()` tells which.
    std::uint16_t port = 0;
    /// Set: the server speaks HTTPS only.
    std::optional<HttpTlsIdentity> tls;
    /// Request line and header fields together; larger requests are answered 431 and the connection closed.
    std::uint32_t headerLimit = 16 * 1024;
    /// How long a connection may take to deliver a whole request head (the first one, or the next on keep-alive).
    std::chrono::milliseconds idleTimeout = std::chrono::seconds(60);
    /// How long one read of a request body (or the TLS handshake) may wait.
    std::chrono::milliseconds readTimeout = std::chrono::seconds(30);
    /// How long one write of a response may wait; zero: no limit (a paused TV stops reading for a long time).
    std::chrono::milliseconds writeTimeout = std::chrono::milliseconds(0);
    /// How long `stop()` waits for connections to end after cancelling them.
    std::chrono::milliseconds stopTimeout = std::chrono::seconds(5);
    /// Connections beyond this are closed at once.
    std::size_t maxConnections = 1024;
    /// Where the server's own records go (the "Server" log category in the application). May be empty.
    std::function<void(HttpLogLevel, std::string_view)> log;
};

/// The one HTTP/1.x server: routes requests through an `HttpRouter`, serves keep-alive HTTP/1.0 and 1.1 clients,
/// streams file and producer bodies with back-pressure, upgrades WebSockets, and optionally speaks TLS.
/// Each connection runs on its own strand of the given executor's execution context, so a multi-threaded
/// io_context serves connections in parallel.
class HttpServer {
public:
    HttpServer(boost::asio::any_io_executor executor, std::shared_ptr<const HttpRouter> router,
               HttpServerConfiguration configuration);
    /// Closes the listener and cancels every connection without waiting.
    ~HttpServer();
    HttpServer(const HttpServer&) = delete;
    HttpServer& operator=(const HttpServer&) = delete;

    /// Binds and starts accepting. Throws `HttpAddressInUseError` when the port is taken, `HttpBindError` for other
    /// bind failures (such as an address this machine does not have), `HttpTlsError` for an unusable identity.
    void start();
    /// The bound port (after `start`).
    std::uint16_t port() const;
    /// Stops accepting, cancels every connection (open WebSockets get the close code 1001) and waits up to
    /// `stopTimeout` for them to end. Runs on the caller's executor.
    boost::asio::awaitable<void> stop();
    /// Open connections (WebSockets included).
    std::size_t connectionCount() const;

    struct State;

private:
    boost::asio::any_io_executor executor_;
    std::shared_ptr<State> state_;
};

}  // namespace vistagon
