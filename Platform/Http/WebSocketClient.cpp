/*
 * Opens client WebSockets and wraps them in a small receive/send/close interface. connect() runs
 * the TCP connection, the optional TLS handshake and the upgrade in that order, all against one
 * absolute deadline, and returns a Connection only when the last step succeeded. From then on
 * failures are reported through return values: receive() gives nothing, send() gives false, and
 * closeCode() tells how the socket ended.
 */
#include "Platform/Http/WebSocketClient.h"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/ssl.hpp>
#include <boost/beast/websocket.hpp>

#include "Platform/Http/detail/ClientConnection.h"
#include "Platform/Http/detail/ConnectionStream.h"

namespace vistagon {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace bhttp = boost::beast::http;
namespace websocket = boost::beast::websocket;
using Kind = HttpClientError::Kind;

WebSocketRefusedError::WebSocketRefusedError(int status, std::string body)
    : UserError("The server refused to open the connection."), status_(status), body_(std::move(body)) {}

// Owned jointly by the client and its connections, so a connection may outlive the WebSocketClient
// that opened it.
struct WebSocketClient::Shared {
    explicit Shared(HttpClientTls tls) : tls(std::move(tls)) {}
    detail::ClientTlsContext tls;
};

namespace {

// Plain or TLS alike: the WebSocket is compiled once, over the stream the server's connections use too.
class Connection final : public WebSocketClientConnection {
public:
    // `shared` keeps the TLS context the stream refers to alive.
    Connection(std::shared_ptr<WebSocketClient::Shared> shared, detail::ConnectionStream stream)
        : shared_(std::move(shared)), socket_(std::move(stream)) {}

    // For upgrade(), which needs the handshake and options that the public interface leaves out.
    websocket::stream<detail::ConnectionStream>& socket() { return socket_; }

    asio::awaitable<std::optional<std::string>> receive() override {
        if (closed_)
            co_return std::nullopt;
        // A new buffer for each message is enough: Beast keeps bytes read past the end of the
        // message inside the stream. An empty message comes back as an empty string, not as
        // nullopt.
        beast::flat_buffer buffer;
        const auto [error, size] = co_await socket_.async_read(buffer, asio::as_tuple(asio::use_awaitable));
        (void)size;
        // A read error is final, whether it is the server's close frame, a time-out or an
        // oversized message; later calls return at once.
        if (error) {
            markClosed();
            // The awaiting coroutine was cancelled. The read may have stopped inside a frame, so
            // the connection is closed instead of being reused.
            if (error == asio::error::operation_aborted) {
                boost::system::error_code ignored;
                beast::get_lowest_layer(socket_).socket().close(ignored);
            }
            co_return std::nullopt;
        }
        co_return beast::buffers_to_string(buffer.cdata());
    }

    asio::awaitable<bool> send(std::string text) override {
        if (closed_)
            co_return false;
        socket_.text(true);
        // `text` is a by-value parameter and so lives in the coroutine frame; the buffer stays
        // valid until the write completes.
        const auto [error, size] =
            co_await socket_.async_write(asio::buffer(text), asio::as_tuple(asio::use_awaitable));
        (void)size;
        // A failed write does not mark the socket closed; receive() or close() does that.
        co_return !error;
    }

    asio::awaitable<void> close(std::uint16_t code) override {
        if (closed_)
            co_return;
        // Sends the close frame and then reads until the server's own close frame arrives.
        const auto [error] =
            co_await socket_.async_close(websocket::close_reason(code), asio::as_tuple(asio::use_awaitable));
        // The closing handshake did not complete, so the TCP connection is ended directly.
        if (error) {
            boost::system::error_code ignored;
            beast::get_lowest_layer(socket_).socket().close(ignored);
        }
        markClosed();
    }

    std::optional<std::uint16_t> closeCode() const override { return closeCode_; }

private:
    void markClosed() {
        closed_ = true;
        // The first recorded code stays. A server that closes with 1001 yields 1001; a reason code
        // of 0, as after a lost connection, yields 1006.
        if (!closeCode_)
            closeCode_ = socket_.reason().code != 0 ? std::uint16_t(socket_.reason().code) : std::uint16_t(1006);
    }

    // Declared before socket_ and therefore destroyed after it, so the TLS context outlasts the
    // stream that refers to it.
    std::shared_ptr<WebSocketClient::Shared> shared_;
    websocket::stream<detail::ConnectionStream> socket_;
    bool closed_ = false;
    std::optional<std::uint16_t> closeCode_;
};

asio::awaitable<void> upgrade(Connection& connection, const detail::ClientTarget& target,
                              const WebSocketClientRequest& request, detail::ClientClock::time_point deadline) {
    auto& socket = connection.socket();
    // An absolute time, so earlier steps count against it: with a 30 s timeout and 4 s spent on
    // connecting and TLS, 26 s remain for the upgrade.
    beast::get_lowest_layer(socket).expires_at(deadline);
    // Called during the handshake below, while the captured request is still alive in connect().
    // set() replaces a field, so of two headers with the same name the last one is sent.
    socket.set_option(websocket::stream_base::decorator([&request](websocket::request_type& upgradeRequest) {
        for (const auto& [name, value] : request.headers)
            upgradeRequest.set(name, value);
    }));
    websocket::response_type response;
    const auto [error] =
        co_await socket.async_handshake(response, target.hostField, target.path, asio::as_tuple(asio::use_awaitable));
    if (error) {
        if (response.result_int() != 0 && response.result() != bhttp::status::switching_protocols)
            throw WebSocketRefusedError(static_cast<int>(response.result_int()), response.body());
        detail::failClientOperation(error, Kind::connectionFailed);
    }
    // The whole-request deadline ends here; from now on the socket's own idle rule and pings watch the server.
    beast::get_lowest_layer(socket).expires_never();
    websocket::stream_base::timeout timeouts{};
    // The opening handshake is over, so what this still limits is the closing handshake in
    // close().
    timeouts.handshake_timeout = std::chrono::seconds(30);
    // Beast pings after half the idle time. An interval of 30 s gives 60 s: a ping after 30 s of
    // silence, and a failed read after 60 s.
    timeouts.idle_timeout = request.pingInterval * 2;
    timeouts.keep_alive_pings = true;
    socket.set_option(timeouts);
    socket.read_message_max(request.messageLimit);
}

}  // namespace

WebSocketClient::WebSocketClient(asio::any_io_executor executor, HttpClientTls tls)
    : executor_(std::move(executor)), shared_(std::make_shared<Shared>(std::move(tls))) {}

WebSocketClient::~WebSocketClient() = default;

// The request is taken by value because the steps below refer to it across suspensions.
asio::awaitable<std::unique_ptr<WebSocketClientConnection>> WebSocketClient::connect(WebSocketClientRequest request) {
    const auto target = detail::readClientTarget(request.url, true);
    // Fixed once, so a slow step shortens the time left for the later ones instead of starting a
    // new timeout.
    const auto deadline = detail::ClientClock::now() + request.timeout;
    auto executor = co_await asio::this_coro::executor;
    beast::tcp_stream socket(executor);
    co_await detail::connectClient(socket, target, deadline);
    std::unique_ptr<Connection> connection;
    if (target.secure) {
        // The stream keeps a reference to this context, which is why shared_ is handed to the
        // Connection as well.
        beast::ssl_stream<beast::tcp_stream> stream(std::move(socket), shared_->tls.context());
        co_await shared_->tls.handshake(stream, target, deadline);
        connection = std::make_unique<Connection>(shared_, detail::ConnectionStream::tls(std::move(stream)));
    } else {
        connection = std::make_unique<Connection>(shared_, detail::ConnectionStream::plain(std::move(socket)));
    }
    // If this throws, the unique_ptr destroys the connection and its socket with it.
    co_await upgrade(*connection, target, request, deadline);
    co_return connection;
}

}  // namespace vistagon
