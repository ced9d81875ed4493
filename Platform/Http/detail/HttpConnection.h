/*
 * Serves one client connection as a coroutine: run() does the TLS handshake if there is one, calls
 * serveOne() until it returns false, then shuts the stream down unless the connection was
 * upgraded. Handlers see request bodies through StreamReader, which pulls bytes via readBody(),
 * and send produced bodies through ProducerWriter, which pushes them via writeAll(). Both work on
 * the connection's single stream and its counters, so neither may outlive the connection.
 * Deadlines are set on the TCP layer before each read or write. The object must be owned by a
 * shared_ptr, since run() and cancel() call shared_from_this().
 */
#pragma once

// One HTTP connection (plain or TLS) as a coroutine; include only from the server's .cpp files.

#include <sys/sendfile.h>
#include <sys/socket.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstring>
#include <fmt/format.h>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/ssl/error.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/websocket.hpp>

#include "Platform/Http/HttpError.h"
#include "Platform/Http/RequestBodyReader.h"
#include "Platform/Http/ResponseBodyWriter.h"
#include "Platform/Http/detail/BeastRequest.h"
#include "Platform/Http/detail/BeastWebSocket.h"
#include "Platform/Http/detail/ConnectionStream.h"
#include "Platform/Http/detail/HttpConnectionStart.h"
#include "Platform/Http/detail/HttpServerState.h"

namespace vistagon::detail {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
using asio::use_awaitable;
using Parser = http::request_parser<http::buffer_body>;

class HttpConnection : public std::enable_shared_from_this<HttpConnection> {
public:
    // The endpoint is read with an error code because the peer may already have gone; the address
    // then stays empty and the port 0 instead of the constructor throwing.
    HttpConnection(std::shared_ptr<HttpServer::State> state, ConnectionStream stream, std::uint64_t id)
        : state_(std::move(state)), stream_(std::move(stream)), id_(id) {
        boost::system::error_code error;
        const auto remote = tcp().socket().remote_endpoint(error);
        if (!error) {
            remoteAddress_ = remote.address().to_string();
            remotePort_ = remote.port();
        }
    }

    // Gives back the slot that counts against maxConnections, so a connection occupies it until
    // its last shared_ptr is released.
    ~HttpConnection() { state_->removeConnection(id_); }

    /// The canceller registered with the server: runs on the connection's strand.
    void cancel(bool) {
        // Posted because the caller may be on another thread, while the stream and upgraded_
        // belong to the connection's executor. The captured self keeps the object alive until the
        // posted work has run.
        asio::post(tcp().get_executor(), [self = this->shared_from_this()] {
            if (self->upgraded_)
                return;
            boost::system::error_code ignored;
            // Shutting the socket down and cancelling makes a pending read or write complete with
            // an error, which lets the waiting coroutine unwind.
            self->tcp().socket().shutdown(asio::ip::tcp::socket::shutdown_both, ignored);
            self->tcp().cancel();
        });
    }

    asio::awaitable<void> run() {
        // Held in the coroutine frame, so the connection lives at least as long as run() does.
        auto self = this->shared_from_this();
        bool polite = true;
        try {
            if (stream_.isTls()) {
                // One deadline covers the whole handshake, so a client that connects and stays
                // silent does not hold the connection forever.
                tcp().expires_after(config().readTimeout);
                co_await stream_.handshake();
            }
            bool more = true;
            while (more)
                more = co_await serveOne();
        } catch (const std::exception& error) {
            // A catch block cannot co_await, so the outcome is kept in this flag and the shutdown
            // happens after the handler.
            polite = false;
            state_->log(HttpLogLevel::debug, fmt::format("Connection from {} ended: {}", remoteAddress_, error.what()));
        }
        if (!upgraded_)
            co_await shutdown(polite);
    }

private:
    friend class ProducerWriter;
    friend class StreamReader;

    // The TCP stream under the optional TLS layer; the deadlines, the socket and the executor are
    // reached through it.
    beast::tcp_stream& tcp() { return beast::get_lowest_layer(stream_); }
    const HttpServerConfiguration& config() const { return state_->configuration; }

    // A timeout of zero means no limit. The deadline must then be cleared explicitly, or one left
    // over from an earlier read would also cut off the write.
    void setWriteDeadline() {
        if (config().writeTimeout.count() > 0) {
            tcp().expires_after(config().writeTimeout);
        } else {
            tcp().expires_never();
        }
    }

    // Writes the buffers completely under a single deadline and returns the error instead of
    // throwing it. Only the buffer descriptors are copied, so the memory they point to must stay
    // alive until the await ends.
    template <class Buffers>
    asio::awaitable<boost::system::error_code> writeAll(Buffers buffers) {
        setWriteDeadline();
        auto [error, written] = co_await asio::async_write(stream_, buffers, asio::as_tuple(use_awaitable));
        (void)written;
        co_return error;
    }

    // Reads the next bytes of the request body into `buffer`; 0 at its end. Sends 100 Continue first when asked.
    asio::awaitable<std::size_t> readBody(Parser& parser, std::span<char> buffer) {
        // The interim response waits until the body is actually wanted, so a request answered
        // without reading its body never triggers it here. The flag is cleared first, so it goes
        // out at most once.
        if (expectsContinue_) {
            expectsContinue_ = false;
            const std::string interim = responseHead(11, 100, {});
            const auto error = co_await writeAll(asio::buffer(interim));
            if (error)
                throw boost::system::system_error(error);
        }
        // Once the bytes read with the head are used up, a body of known length goes from the stream straight into
        // the caller's buffer: through the parser it would be copied out of a buffer of a few hundred bytes, one
        // small read at a time.
        if (!directRemaining_ && !parser.is_done() && buffer_.size() == 0 && !parser.chunked())
            if (const auto remaining = parser.content_length_remaining())
                directRemaining_ = *remaining;
        // From here on the parser sees no more of the body. With a Content-Length of 1000 and 300
        // bytes that arrived with the head, the parser delivers those 300 and directRemaining_
        // starts at 700.
        if (directRemaining_)
            co_return co_await readBodyDirectly(buffer);
        while (!parser.is_done()) {
            auto& body = parser.get().body();
            // The parser writes into the caller's memory and lowers body.size by what it stored: a
            // buffer of 4096 with 3596 left over means 500 bytes were received.
            body.data = buffer.data();
            body.size = buffer.size();
            tcp().expires_after(config().readTimeout);
            auto [error, used] =
                co_await http::async_read_some(stream_, buffer_, parser, asio::as_tuple(use_awaitable));
            (void)used;
            // need_buffer only says that the caller's buffer is full, which is a normal end of one
            // read.
            if (error == http::error::need_buffer)
                error = {};
            if (error)
                throw boost::system::system_error(error);
            const std::size_t got = buffer.size() - body.size;
            bodyRead_ += got;
            // A body of exactly the limit passes; one byte more is answered with 413. Counting
            // received bytes also covers chunked bodies, which declare no length.
            if (bodyLimit_ && bodyRead_ > *bodyLimit_)
                throw HttpError(413);
            // A read may consume only chunk framing and yield no data. Returning 0 then would look
            // like the body's end, so the loop reads on.
            if (got > 0)
                co_return got;
        }
        co_return 0;
    }

    // Fills `buffer` as far as the body goes, each read from the client with its own deadline; 0 at the body's end.
    // Never reads past the body, so a next request on the connection stays in the stream.
    asio::awaitable<std::size_t> readBodyDirectly(std::span<char> buffer) {
        std::size_t got = 0;
        while (got < buffer.size() && *directRemaining_ > 0) {
            // Capped by both the free space and the rest of the body: with a 4096-byte buffer and
            // 5000 bytes to come, the first call asks for 4096 and the next for 904.
            const auto want = static_cast<std::size_t>(std::min<std::uint64_t>(buffer.size() - got, *directRemaining_));
            tcp().expires_after(config().readTimeout);
            auto [error, read] = co_await stream_.async_read_some(asio::buffer(buffer.data() + got, want),
                                                                  asio::as_tuple(use_awaitable));
            // The client ended the connection inside the body: what the parser would say of it.
            if (error == asio::error::eof)
                error = http::error::partial_message;
            if (error)
                throw boost::system::system_error(error);
            got += read;
            *directRemaining_ -= read;
            bodyRead_ += read;
            if (bodyLimit_ && bodyRead_ > *bodyLimit_)
                throw HttpError(413);
        }
        co_return got;
    }

    // Direct reads bypass the parser, so its is_done() stays false after them; a remaining count
    // of zero is then the sign that the body has ended.
    bool bodyComplete(const Parser& parser) const {
        return parser.is_done() || (directRemaining_ && *directRemaining_ == 0);
    }

    // The request body as a handler sees it. It holds only references, so the connection and the
    // parser must both outlive it.
    class StreamReader final : public RequestBodyReader {
    public:
        StreamReader(HttpConnection& connection, Parser& parser) : connection_(connection), parser_(parser) {}
        asio::awaitable<std::size_t> read(std::span<char> buffer) override {
            co_return co_await connection_.readBody(parser_, buffer);
        }
        // Taken from the Content-Length header; empty for a chunked body.
        std::optional<std::uint64_t> declaredLength() const override {
            const auto length = parser_.content_length();
            return length ? std::optional<std::uint64_t>(*length) : std::nullopt;
        }
        std::uint64_t bytesRead() const override { return connection_.bodyRead_; }

    private:
        HttpConnection& connection_;
        Parser& parser_;
    };

    // Sends a produced response body, either framed in chunks or as raw bytes that must add up to
    // the declared length. A failed write sets gone_, and every later write() then throws at once
    // without touching the stream.
    class ProducerWriter final : public ResponseBodyWriter {
    public:
        ProducerWriter(HttpConnection& connection, bool chunked, std::optional<std::uint64_t> length)
            : connection_(connection), chunked_(chunked), length_(length) {}

        asio::awaitable<void> write(std::string_view chunk) override {
            if (gone_)
                throw boost::system::system_error(asio::error::connection_aborted);
            if (finished_)
                throw std::logic_error("A response body was written after its end.");
            // In chunked coding a chunk of size zero ends the body, so an empty write must send
            // nothing.
            if (chunk.empty())
                co_return;
            // Checked before sending, so the client never receives bytes beyond the declared
            // length, which it would take for the start of the next response. overrun_ keeps
            // complete() false even if the producer swallows the exception.
            if (length_ && written_ + chunk.size() > *length_) {
                overrun_ = true;
                throw std::length_error("A response body exceeded its declared length.");
            }
            boost::system::error_code error;
            if (chunked_) {
                // Chunk sizes are hexadecimal: 26 bytes give "1a" and a line break. The string
                // lives in the coroutine frame, so the buffer stays valid during the write.
                const std::string size = fmt::format("{:x}\r\n", chunk.size());
                const std::array buffers{asio::buffer(size), asio::buffer(chunk), asio::buffer("\r\n", 2)};
                error = co_await connection_.writeAll(buffers);
            } else {
                error = co_await connection_.writeAll(asio::buffer(chunk));
            }
            if (error) {
                gone_ = true;
                throw boost::system::system_error(error);
            }
            // Counts payload only, without chunk framing, and only after the write succeeded.
            written_ += chunk.size();
        }

        asio::awaitable<void> finish() override {
            // Calling finish() again sends nothing, since finished_ is set before the write
            // begins. A body with a declared length needs no end marker.
            const bool needsLastChunk = chunked_ && !finished_ && !gone_;
            finished_ = true;
            if (needsLastChunk) {
                static constexpr std::string_view lastChunk = "0\r\n\r\n";
                const asio::const_buffer buffer(lastChunk.data(), lastChunk.size());
                const auto error = co_await connection_.writeAll(buffer);
                // A failure here is recorded rather than thrown; callers learn of it through
                // clientGone() or complete().
                gone_ = gone_ || error.failed();
            }
        }

        bool clientGone() const override { return gone_; }
        std::uint64_t bytesWritten() const override { return written_; }

        // Lets code outside write() record that the client has left, so that the producer's next
        // write() throws.
        void markGone() { gone_ = true; }
        // With a declared length of 10 and 8 bytes written this is false: the client would still
        // be waiting for 2 bytes. Without a declared length, only a lost client or an overrun
        // counts.
        bool complete() const { return !gone_ && !overrun_ && (!length_ || written_ == *length_); }

    private:
        HttpConnection& connection_;
        bool chunked_;
        std::optional<std::uint64_t> length_;
        std::uint64_t written_ = 0;
        bool finished_ = false;
        bool gone_ = false;
        bool overrun_ = false;
    };

    asio::awaitable<bool> serveOne();
    asio::awaitable<bool> respond(const HttpRequest& request, HttpResponse& response, bool keepAlive);
    asio::awaitable<bool> sendFile(const HttpFileRange& range);
    asio::awaitable<bool> sendFileByKernel(const HttpFileRange& range);
    std::size_t sendHeadBeforeFile(std::string_view head);
    bool makeNonBlocking();
    asio::awaitable<bool> sendProduced(const HttpProducedBody& body, bool chunked);
    asio::awaitable<void> watchForDisconnect(ProducerWriter& writer);
    asio::awaitable<void> upgrade(HttpRequest& request, const WebSocketRoute& route, Parser& parser);
    asio::awaitable<void> shutdown(bool polite);

    // Shared ownership, because the destructor still needs the state to remove the connection.
    std::shared_ptr<HttpServer::State> state_;
    ConnectionStream stream_;
    std::uint64_t id_;
    // Bytes read from the stream but not yet consumed by the parser. Body reads must drain it
    // before they go to the stream directly, or bytes would be lost or reordered.
    beast::flat_buffer buffer_;
    std::string remoteAddress_;
    std::uint16_t remotePort_ = 0;
    bool expectsContinue_ = false;
    std::optional<std::uint64_t> bodyLimit_;
    std::uint64_t bodyRead_ = 0;
    std::optional<std::uint64_t> directRemaining_;  // the body's bytes still to come, once read past the parser
    bool bodyLeftUnread_ = false;
    // Once set, run() no longer shuts the stream down and cancel() does nothing.
    bool upgraded_ = false;
};

}  // namespace vistagon::detail
