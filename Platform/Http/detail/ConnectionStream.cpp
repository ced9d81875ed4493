/*
 * Hides whether a connection is plain TCP or TLS behind ConnectionStream::Layer. StreamLayer
 * implements that interface once for each of the two stream types, and the factory functions at
 * the end choose which one a ConnectionStream owns. Reads and writes arrive with type-erased
 * handlers, are tied to the stream's executor by onStream and go to the Beast stream; limitWaits
 * stores a limit that startWait turns into an expiry before each of them.
 */
#include "Platform/Http/detail/ConnectionStream.h"

#include <algorithm>
#include <type_traits>
#include <utility>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/bind_executor.hpp>
#include <boost/asio/ssl/stream.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/beast/core/stream_traits.hpp>
#include <boost/beast/ssl/ssl_stream.hpp>
#include <boost/beast/websocket/ssl.hpp>
#include <boost/beast/websocket/teardown.hpp>

namespace vistagon::detail {

namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;

// Boost 1.81's erased handler has an executor that some operations cannot ask for non-blocking posts; the stream's own
// executor (the connection's strand, where every operation of the connection starts) can.
template <class Stream, class Handler>
auto onStream(Stream& stream, Handler handler) {
    // Both the operation's intermediate steps and the final handler then run on the connection's
    // executor.
    return asio::bind_executor(stream.get_executor(), std::move(handler));
}

// Instantiates the stream's operations once, for the type-erased handler.
template <class Stream>
class StreamLayer final : public ConnectionStream::Layer {
public:
    // Drives the `if constexpr` branches below: tcp_stream has no async_handshake or
    // async_shutdown, so those calls must not be compiled for it.
    static constexpr bool tls = !std::is_same_v<Stream, beast::tcp_stream>;

    template <class... Arguments>
    explicit StreamLayer(Arguments&&... arguments) : stream_(std::forward<Arguments>(arguments)...) {}

    beast::tcp_stream& tcp() override { return beast::get_lowest_layer(stream_); }
    bool isTls() const override { return tls; }
    void readSome(ConnectionStream::ReadBuffers buffers, ConnectionStream::IoHandler handler) override {
        stream_.async_read_some(buffers, onStream(stream_, std::move(handler)));
    }
    void writeSome(ConnectionStream::WriteBuffers buffers, ConnectionStream::IoHandler handler) override {
        stream_.async_write_some(buffers, onStream(stream_, std::move(handler)));
    }
    asio::awaitable<void> handshake() override {
        // Always the server's role; a client's stream is already past its handshake when it is
        // wrapped.
        if constexpr (tls)
            co_await stream_.async_handshake(asio::ssl::stream_base::server, asio::use_awaitable);
        co_return;
    }
    asio::awaitable<void> shutdown() override {
        // The tuple form turns an error into a value, which is dropped here, so a peer that has
        // already left does not make this throw.
        if constexpr (tls)
            co_await stream_.async_shutdown(asio::as_tuple(asio::use_awaitable));
        co_return;
    }
    void teardown(beast::role_type role, boost::system::error_code& error) override {
        using beast::websocket::teardown;
        // The using declaration is needed because this member function has the same name and would
        // hide Beast's overloads.
        teardown(role, stream_, error);
    }
    void asyncTeardown(beast::role_type role, ConnectionStream::TeardownHandler handler) override {
        using beast::websocket::async_teardown;
        async_teardown(role, stream_, onStream(stream_, std::move(handler)));
    }

private:
    Stream stream_;
};

}  // namespace

void ConnectionStream::limitWaits(std::optional<std::chrono::steady_clock::duration> each,
                                  std::chrono::steady_clock::time_point deadline) {
    // Only stored here; it takes effect with the next read or write.
    waitLimit_ = WaitLimit{each, deadline};
}

void ConnectionStream::startWait() {
    // With no limit set, the expiry that the owner put on the TCP stream stays untouched.
    if (!waitLimit_)
        return;
    auto expiry = waitLimit_->deadline;
    // The earlier time wins: with 30 seconds per wait and a deadline 10 seconds away, this wait
    // ends after 10.
    if (waitLimit_->each)
        expiry = std::min(expiry, std::chrono::steady_clock::now() + *waitLimit_->each);
    // The expiry sits on the TCP stream, so under TLS it also covers the socket operations that
    // one decrypted read needs.
    layer_->tcp().expires_at(expiry);
}

ConnectionStream ConnectionStream::plain(asio::ip::tcp::socket socket) {
    return ConnectionStream(std::make_unique<StreamLayer<beast::tcp_stream>>(std::move(socket)));
}

ConnectionStream ConnectionStream::tls(asio::ip::tcp::socket socket, asio::ssl::context& context) {
    return ConnectionStream(std::make_unique<StreamLayer<beast::ssl_stream<beast::tcp_stream>>>(
        beast::tcp_stream(std::move(socket)), context));
}

ConnectionStream ConnectionStream::plain(beast::tcp_stream stream) {
    return ConnectionStream(std::make_unique<StreamLayer<beast::tcp_stream>>(std::move(stream)));
}

ConnectionStream ConnectionStream::tls(beast::ssl_stream<beast::tcp_stream> stream) {
    return ConnectionStream(std::make_unique<StreamLayer<beast::ssl_stream<beast::tcp_stream>>>(std::move(stream)));
}

}  // namespace vistagon::detail
