#pragma once

// The byte stream of one connection, plain TCP or TLS over it, behind one type: the server's connection and the
// WebSockets of both sides are compiled once for both (Beast's templates are slow to build). Include only from the
// HTTP .cpp files.

#include <array>
#include <chrono>
#include <cstddef>
#include <memory>
#include <optional>

#include <boost/asio/any_completion_handler.hpp>
#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/async_result.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/buffer.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core/role.hpp>
#include <boost/beast/core/tcp_stream.hpp>

namespace boost::asio::ssl {
class context;
}
namespace boost::beast {
template <class NextLayer>
class ssl_stream;
}

namespace vistagon::detail {

/// The first buffers of a sequence, held by value so that a queued operation keeps them; a read or write of fewer
/// bytes than the whole sequence is what a `*_some` operation may do anyway.
template <class Buffer, std::size_t capacity>
class BufferArray {
public:
    template <class Sequence>
    explicit BufferArray(const Sequence& sequence) {
        const auto end = boost::asio::buffer_sequence_end(sequence);
        for (auto at = boost::asio::buffer_sequence_begin(sequence); at != end && count_ < capacity; ++at) {
            const Buffer buffer(*at);
            if (buffer.size() > 0)
                buffers_[count_++] = buffer;
        }
    }
    const Buffer* begin() const { return buffers_.data(); }
    const Buffer* end() const { return buffers_.data() + count_; }

private:
    std::array<Buffer, capacity> buffers_{};
    std::size_t count_ = 0;
};

/// An AsyncReadStream and AsyncWriteStream over a plain or TLS connection. Every operation runs on the connection's
/// executor (its strand); the stream is movable, so a WebSocket can take it over after the upgrade.
class ConnectionStream {
public:
    using executor_type = boost::asio::any_io_executor;
    using ReadBuffers = BufferArray<boost::asio::mutable_buffer, 8>;
    using WriteBuffers = BufferArray<boost::asio::const_buffer, 16>;
    using IoHandler = boost::asio::any_completion_handler<void(boost::system::error_code, std::size_t)>;
    using TeardownHandler = boost::asio::any_completion_handler<void(boost::system::error_code)>;

    /// What differs between plain and TLS connections.
    class Layer {
    public:
        virtual ~Layer() = default;
        virtual boost::beast::tcp_stream& tcp() = 0;
        virtual bool isTls() const = 0;
        virtual void readSome(ReadBuffers buffers, IoHandler handler) = 0;
        virtual void writeSome(WriteBuffers buffers, IoHandler handler) = 0;
        virtual boost::asio::awaitable<void> handshake() = 0;
        virtual boost::asio::awaitable<void> shutdown() = 0;
        virtual void teardown(boost::beast::role_type role, boost::system::error_code& error) = 0;
        virtual void asyncTeardown(boost::beast::role_type role, TeardownHandler handler) = 0;
    };

    /// An accepted connection; a TLS one shakes hands when `handshake` is awaited.
    static ConnectionStream plain(boost::asio::ip::tcp::socket socket);
    static ConnectionStream tls(boost::asio::ip::tcp::socket socket, boost::asio::ssl::context& context);
    /// A client's connection, connected and, for TLS, past its handshake.
    static ConnectionStream plain(boost::beast::tcp_stream stream);
    static ConnectionStream tls(boost::beast::ssl_stream<boost::beast::tcp_stream> stream);

    executor_type get_executor() { return layer_->tcp().get_executor(); }

    /// The TCP stream under TLS, with its deadline; also what Beast's `get_lowest_layer` finds.
    boost::beast::tcp_stream& next_layer() { return layer_->tcp(); }
    bool isTls() const { return layer_->isTls(); }

    /// The server's side of the TLS handshake; nothing for a plain connection. Throws when it fails.
    boost::asio::awaitable<void> handshake() { return layer_->handshake(); }
    /// Ends TLS with close_notify, ignoring failures; nothing for a plain connection.
    boost::asio::awaitable<void> shutdown() { return layer_->shutdown(); }

    /// From now on each read and write waits at most `each` (none: no limit of its own), and never past `deadline`:
    /// the wait starts anew with every piece that moves, so a transfer that keeps trickling never times out on `each`
    /// while a stalled one does. Without this the TCP stream's own expiry applies, as its owner sets it.
    void limitWaits(std::optional<std::chrono::steady_clock::duration> each,
                    std::chrono::steady_clock::time_point deadline);

    template <class MutableBuffers, class Token>
    auto async_read_some(const MutableBuffers& buffers, Token&& token) {
        return boost::asio::async_initiate<Token, void(boost::system::error_code, std::size_t)>(
            [](auto handler, ConnectionStream* self, ReadBuffers buffers) {
                self->startWait();
                self->layer_->readSome(buffers, IoHandler(std::move(handler)));
            },
            token, this, ReadBuffers(buffers));
    }

    template <class ConstBuffers, class Token>
    auto async_write_some(const ConstBuffers& buffers, Token&& token) {
        return boost::asio::async_initiate<Token, void(boost::system::error_code, std::size_t)>(
            [](auto handler, ConnectionStream* self, WriteBuffers buffers) {
                self->startWait();
                self->layer_->writeSome(buffers, IoHandler(std::move(handler)));
            },
            token, this, WriteBuffers(buffers));
    }

    // How a WebSocket over this stream closes it (found by Beast through argument-dependent lookup).
    friend void teardown(boost::beast::role_type role, ConnectionStream& stream, boost::system::error_code& error) {
        stream.layer_->teardown(role, error);
    }
    template <class Handler>
    friend void async_teardown(boost::beast::role_type role, ConnectionStream& stream, Handler&& handler) {
        stream.layer_->asyncTeardown(role, TeardownHandler(std::forward<Handler>(handler)));
    }

private:
    struct WaitLimit {
        std::optional<std::chrono::steady_clock::duration> each;
        std::chrono::steady_clock::time_point deadline;
    };

    explicit ConnectionStream(std::unique_ptr<Layer> layer) : layer_(std::move(layer)) {}
    void startWait();

    std::unique_ptr<Layer> layer_;
    std::optional<WaitLimit> waitLimit_;
};

}  // namespace vistagon::detail
