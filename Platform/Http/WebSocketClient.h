#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>

#include "Platform/Http/HttpClient.h"
#include "Platform/Http/HttpHeaders.h"
#include "Platform/UserError.h"

namespace vistagon {

struct WebSocketClientRequest {
    /// A "ws" or "wss" URL.
    std::string url;
    /// Sent with the upgrade request (an Authorization header, for example).
    HttpHeaders headers;
    /// For connecting, TLS and the upgrade together.
    std::chrono::milliseconds timeout{std::chrono::seconds(30)};
    /// Incoming messages larger than this close the socket.
    std::uint64_t messageLimit = 1024 * 1024;
    /// Pings after this much silence; a server silent for as long again is taken as gone.
    std::chrono::milliseconds pingInterval{std::chrono::seconds(30)};
};

/// The server answered the upgrade with something other than 101; its status and body are kept.
class WebSocketRefusedError : public UserError {
public:
    WebSocketRefusedError(int status, std::string body);
    int status() const { return status_; }
    const std::string& body() const { return body_; }

private:
    int status_;
    std::string body_;
};

/// One open client WebSocket. Use it from one executor (single-threaded, or a strand): one `receive` and one
/// `send` may be in flight at once.
class WebSocketClientConnection {
public:
    virtual ~WebSocketClientConnection() = default;
    /// The next message (text or binary), or nothing once the socket has closed for whatever reason.
    /// Cancelling the awaiting coroutine closes the connection.
    virtual boost::asio::awaitable<std::optional<std::string>> receive() = 0;
    /// Sends a text message; false when the socket is closed or the write failed.
    virtual boost::asio::awaitable<bool> send(std::string text) = 0;
    /// Sends a close frame and waits for the server's answer (or the end of the connection).
    virtual boost::asio::awaitable<void> close(std::uint16_t code = 1000) = 0;
    /// The server's close code once closed (1006 when the connection was lost).
    virtual std::optional<std::uint16_t> closeCode() const = 0;
};

/// Opens client WebSockets with the same TLS rules as `HttpClient` (authorities and host name, a pinned key, or
/// the caller's own trust decision).
class WebSocketClient {
public:
    explicit WebSocketClient(boost::asio::any_io_executor executor, HttpClientTls tls = {});
    ~WebSocketClient();
    WebSocketClient(const WebSocketClient&) = delete;
    WebSocketClient& operator=(const WebSocketClient&) = delete;

    /// Connects and upgrades. Runs on the awaiting coroutine's executor, which the connection then uses. Throws
    /// `HttpClientError` for connection, TLS and time-out failures and `WebSocketRefusedError` for a refused upgrade.
    boost::asio::awaitable<std::unique_ptr<WebSocketClientConnection>> connect(WebSocketClientRequest request);

    struct Shared;

private:
    boost::asio::any_io_executor executor_;
    std::shared_ptr<Shared> shared_;
};

}  // namespace vistagon
