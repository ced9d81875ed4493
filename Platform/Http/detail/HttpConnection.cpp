/*
 * Serves HTTP requests on accepted connections. startPlainConnection and startTlsConnection wrap a
 * socket, register it with the server state and spawn the connection's coroutine. serveOne reads
 * one request, routes it and passes the answer to respond, which sends it by the kind of body:
 * bytes, a file range or a producer. The boolean results say whether the connection can carry
 * another request, so false leads to closing. upgrade instead moves the stream into a WebSocket,
 * after which this object must leave the stream alone.
 */
#include "Platform/Http/detail/HttpConnection.h"

#include "Platform/Text.h"

// The one place the server's connection and WebSocket templates are compiled: each stream kind only adds its own
// reads and writes (ConnectionStream).

namespace vistagon::detail {

namespace {

// The ways a client commonly goes away or stalls. They get neither an answer nor an error in the
// log.
bool isQuietEnd(const boost::system::error_code& error) {
    return error == http::error::end_of_stream || error == beast::error::timeout || error == asio::error::eof
           || error == asio::error::operation_aborted || error == asio::error::connection_reset
           || error == asio::error::broken_pipe || error == asio::ssl::error::stream_truncated;
}

HttpResponse errorResponse(unsigned status, std::string body = {}, HttpHeaders headers = {}) {
    // With no body given, the reason phrase becomes the text, so an error answer is not blank.
    HttpResponse response(status, body.empty() ? std::string(httpReasonPhrase(status)) : std::move(body));
    response.headers = std::move(headers);
    // Headers that came with the error win; the default type only fills a gap.
    if (!response.headers.contains("Content-Type"))
        response.headers.set("Content-Type", "text/plain; charset=utf-8");
    return response;
}

}  // namespace

asio::awaitable<bool> HttpConnection::serveOne() {
    // A Beast parser handles one message, so each request gets a new one. buffer_ belongs to the
    // connection and carries bytes read past one request over to the next.
    Parser parser;
    configureRequestParser(parser, config().headerLimit);
    // One span covers both the wait for a next request and the arrival of its whole head, so a
    // head sent in drips does not extend it.
    tcp().expires_after(config().idleTimeout);
    const auto [readError, headBytes] =
        co_await http::async_read_header(stream_, buffer_, parser, asio::as_tuple(use_awaitable));
    (void)headBytes;
    if (readError) {
        if (isQuietEnd(readError) || readError == asio::ssl::error::stream_truncated)
            co_return false;
        const bool tooLarge = readError == http::error::header_limit || readError == http::error::buffer_overflow;
        // Comparing categories tells a malformed request from a broken transport: only an error of
        // Beast's HTTP category, or a head that is too large, gets an answer.
        if (readError.category() != http::make_error_code(http::error::bad_method).category() && !tooLarge) {
            co_return false;
        }
        state_->log(HttpLogLevel::debug, fmt::format("Bad request from {}: {}", remoteAddress_, readError.message()));
        auto response = errorResponse(tooLarge ? 431 : 400);
        // respond asks the request for its method and version, and no usable head was parsed, so
        // it gets an empty one.
        HttpRequest none;
        co_await respond(none, response, false);
        co_return false;
    }

    HttpRequest request = requestFromHead(parser.get().base());
    request.remoteAddress = remoteAddress_;
    request.remotePort = remotePort_;
    bool keepAlive = parser.keep_alive();
    // These members outlive a single request; left as they were, the last body's count and limit
    // would apply to this one.
    bodyRead_ = 0;
    bodyLimit_.reset();
    directRemaining_.reset();
    const auto expect = request.headers.get("Expect");
    // The expectation counts only for HTTP/1.1 and only while body bytes are still to come.
    expectsContinue_ = expect && text::equalsIgnoringASCIICase(*expect, "100-continue") && request.version >= 11
                       && !bodyComplete(parser);

    HttpResponse response;
    const auto match = state_->router->match(request.method, request.segments);
    try {
        // Thrown rather than answered on the spot, so that each refusal takes the same path as a
        // handler's own HttpError: an error response, the unread-body check and the log line.
        if (!match)
            throw HttpError(404);
        request.parameters = match->parameters;
        const HttpRoute& route = *match->route;
        if (route.webSocket) {
            if (!beast::websocket::is_upgrade(parser.get()))
                throw HttpError(426);
            co_await upgrade(request, *route.webSocket, parser);
            // The stream has moved into the WebSocket, so nothing may be sent from here. If it has
            // not moved, shouldUpgrade refused and the client gets the 403 below.
            if (upgraded_)
                co_return false;
            throw HttpError(403);
        }
        bodyLimit_ = route.options.bodyLimit;
        const auto declared = parser.content_length();
        // Refuses before a byte of the body is read: with a limit of 1000, a Content-Length of
        // 1001 ends here. A chunked body declares no length and passes this check.
        if (bodyLimit_ && declared && *declared > *bodyLimit_)
            throw HttpError(413);
        // Lives in this coroutine's frame, so a handler must not keep request.bodyReader beyond
        // its own run.
        StreamReader reader(*this, parser);
        if (route.options.bodyMode == HttpBodyMode::collect) {
            std::array<char, 16 * 1024> chunk{};
            while (true) {
                const auto got = co_await readBody(parser, chunk);
                // Zero bytes mark the end of the body.
                if (got == 0)
                    break;
                request.body.append(chunk.data(), got);
            }
        } else {
            request.bodyReader = &reader;
        }
        response = co_await route.handler(request);
        request.bodyReader = nullptr;
    } catch (const HttpError& error) {
        response = errorResponse(error.status(), error.body(), error.headers());
    } catch (const boost::system::system_error& error) {
        // The body's read failed: the client went away or stalled.
        if (isQuietEnd(error.code()))
            co_return false;
        // This handler has to stand before the one for std::exception, the base class, or a client
        // that went away would be logged as a failure and answered with 500.
        state_->log(HttpLogLevel::error, fmt::format("{} {} failed: {}", request.method, request.path, error.what()));
        response = errorResponse(500);
    } catch (const std::exception& error) {
        state_->log(HttpLogLevel::error, fmt::format("{} {} failed: {}", request.method, request.path, error.what()));
        response = errorResponse(500);
    }
    // Repeated because an exception skips the reset after the handler, and the reader it points to
    // is already destroyed.
    request.bodyReader = nullptr;
    // A body nobody read leaves the stream mid-request: answer, then close.
    bodyLeftUnread_ = !bodyComplete(parser);
    if (bodyLeftUnread_)
        keepAlive = false;
    // The final answer is about to go out, and an interim 100 Continue must not follow it.
    expectsContinue_ = false;
    state_->log(HttpLogLevel::debug,
                fmt::format("{} {} {} → {}", remoteAddress_, request.method, request.target, response.status));
    co_return co_await respond(request, response, keepAlive);
}

// Frames and sends one response. The result is true only if everything was sent and the connection
// may stay open, so a body cut short always ends it.
asio::awaitable<bool> HttpConnection::respond(const HttpRequest& request, HttpResponse& response, bool keepAlive) {
    const bool head = request.isHead();
    // HTTP allows no body with these statuses, so neither a length nor chunked coding is announced
    // for them.
    const bool noBody =
        response.status == 204 || response.status == 304 || (response.status >= 100 && response.status < 200);
    const auto length = response.bodyLength();
    const unsigned version = request.version == 10 ? 10 : 11;

    // Works on a copy. The framing headers are set from the body alone, since a handler's own
    // Content-Length could contradict the bytes that follow.
    HttpHeaders headers = response.headers;
    headers.remove("Content-Length");
    headers.remove("Transfer-Encoding");
    headers.remove("Connection");
    bool chunked = false;
    if (!noBody) {
        // An answer to HEAD still announces the length that a GET would have; with an unknown
        // length it simply goes without one.
        if (length) {
            headers.set("Content-Length", std::to_string(*length));
        } else if (!head) {
            // Unknown length: chunked for HTTP/1.1, the end of the connection for HTTP/1.0.
            if (version == 11) {
                chunked = true;
                headers.set("Transfer-Encoding", "chunked");
            } else {
                keepAlive = false;
            }
        }
    }
    if (!keepAlive) {
        headers.set("Connection", "close");
    } else if (version == 10) {
        headers.set("Connection", "keep-alive");
    }
    const std::string headText = responseHead(version, response.status, headers);

    if (head || noBody) {
        const auto error = co_await writeAll(asio::buffer(headText));
        co_return keepAlive && !error;
    }
    if (const auto* bytes = std::get_if<std::string>(&response.body)) {
        // Head and body go out as one gathered write, without copying the body behind the head.
        const std::array buffers{asio::buffer(headText), asio::buffer(*bytes)};
        const auto error = co_await writeAll(buffers);
        co_return keepAlive && !error;
    }
    // Null here means a produced body, the only kind left.
    const auto* range = std::get_if<HttpFileRange>(&response.body);
    // The head goes straight to the socket, with no trip through the executor before the file's bytes.
    const std::size_t headSent = range && range->length > 0 ? sendHeadBeforeFile(headText) : 0;
    // Sends whatever the direct attempt did not: with 150 bytes of a 200-byte head taken, the last
    // 50 go from here. For TLS, an empty range or a produced body that is the whole head.
    if (headSent < headText.size()) {
        const auto headError = co_await writeAll(asio::buffer(headText.data() + headSent, headText.size() - headSent));
        if (headError)
            co_return false;
    }
    if (range) {
        const bool sent = co_await sendFile(*range);
        co_return sent&& keepAlive;
    }
    // The head is out already, so a producer that fails from here on can no longer become an error
    // status; closing is the only signal left.
    const bool produced = co_await sendProduced(std::get<HttpProducedBody>(response.body), chunked);
    co_return produced&& keepAlive;
}

asio::awaitable<bool> HttpConnection::sendFile(const HttpFileRange& range) {
    // The kernel can copy file pages straight to a plain socket. Under TLS they must pass through
    // memory here to be encrypted.
    if (!stream_.isTls()) {
        co_return co_await sendFileByKernel(range);
    }
    constexpr std::size_t chunkSize = 128 * 1024;
    // A small file gets a small buffer: 10 bytes for a 10-byte range, 128 KiB at most, and one
    // byte for an empty range.
    std::vector<char> chunk(std::min<std::uint64_t>(chunkSize, std::max<std::uint64_t>(range.length, 1)));
    std::uint64_t offset = range.offset;
    std::uint64_t remaining = range.length;
    while (remaining > 0) {
        const auto want = static_cast<std::size_t>(std::min<std::uint64_t>(chunk.size(), remaining));
        // pread takes its own offset and leaves the descriptor's position alone, so responses
        // sharing one open file do not disturb each other. A missing file counts as a failed read.
        const auto got =
            range.file ? ::pread(range.file->descriptor(), chunk.data(), want, static_cast<off_t>(offset)) : -1;
        if (got <= 0) {
            // The file shrank or failed under us: the promised length cannot be kept.
            state_->log(HttpLogLevel::error, fmt::format("A file body ended {} bytes early.", remaining));
            co_return false;
        }
        // The next read waits for this write, so a slow client costs one chunk of memory and not
        // the whole file.
        const auto error = co_await writeAll(asio::buffer(chunk.data(), static_cast<std::size_t>(got)));
        if (error)
            co_return false;
        // Advances by what was read, which may be less than was asked for.
        offset += static_cast<std::uint64_t>(got);
        remaining -= static_cast<std::uint64_t>(got);
    }
    co_return true;
}

// Set once per connection: asking again would cost every response a system call.
bool HttpConnection::makeNonBlocking() {
    // The direct send and sendfile calls bypass Asio. On a blocking socket they would hold the
    // thread until the client reads; in this mode they return EAGAIN.
    auto& socket = tcp().socket();
    if (socket.native_non_blocking())
        return true;
    boost::system::error_code error;
    socket.native_non_blocking(true, error);
    return !error;
}

// On a plain connection, as much of the head as the socket takes now; the rest, if any, goes the usual way. The head
// ends its own segment (MSG_EOR): file pages appended behind a head in one buffer (MSG_MORE, or the kernel's
// autocorking) cost the kernel about twice the processor time per response at 32 connections over loopback.
std::size_t HttpConnection::sendHeadBeforeFile(std::string_view head) {
    // These bytes would bypass the encryption.
    if (stream_.isTls())
        return 0;
    auto& socket = tcp().socket();
    if (!makeNonBlocking())
        return 0;
    // MSG_NOSIGNAL turns a write to a closed connection into an error instead of a SIGPIPE, which
    // by default ends the process.
    const auto sent = ::send(socket.native_handle(), head.data(), head.size(), MSG_EOR | MSG_NOSIGNAL);
    // A failure counts as nothing sent; the caller's ordinary write then meets the same error, or
    // waits if the socket was merely full.
    return sent > 0 ? static_cast<std::size_t>(sent) : 0;
}

// Plain connections: the kernel copies the file to the socket (sendfile), waiting whenever the socket is full.
asio::awaitable<bool> HttpConnection::sendFileByKernel(const HttpFileRange& range) {
    using namespace asio::experimental::awaitable_operators;
    // One connection must not hold the thread while its client keeps up: let the others run now and then.
    constexpr std::uint64_t turn = 4 * 1024 * 1024;
    auto& socket = tcp().socket();
    if (!makeNonBlocking())
        co_return false;
    // sendfile moves this offset forward itself, so only the remaining count is kept by hand.
    auto offset = static_cast<off_t>(range.offset);
    std::uint64_t remaining = range.length;
    std::uint64_t sinceTurn = 0;
    while (remaining > 0) {
        const auto want = static_cast<std::size_t>(std::min<std::uint64_t>(remaining, 1U << 30));
        // A missing file yields 0 and so takes the same path as a file that ended early.
        const auto sent = range.file ? ::sendfile(socket.native_handle(), range.file->descriptor(), &offset, want) : 0;
        if (sent > 0) {
            remaining -= static_cast<std::uint64_t>(sent);
            sinceTurn += static_cast<std::uint64_t>(sent);
            if (sinceTurn >= turn && remaining > 0) {
                sinceTurn = 0;
                // Goes to the back of the executor's queue and resumes once the work queued before
                // it has had its turn.
                co_await asio::post(socket.get_executor(), use_awaitable);
            }
            continue;
        }
        if (sent == 0) {
            // The file shrank under us: the promised length cannot be kept.
            state_->log(HttpLogLevel::error, fmt::format("A file body ended {} bytes early.", remaining));
            co_return false;
        }
        if (errno == EINTR)
            continue;
        if (errno != EAGAIN && errno != EWOULDBLOCK) {
            // Saved at once, because the logging below may change errno.
            const auto failure = errno;
            // A client that left in the middle of a download is ordinary and is not logged.
            if (failure != EPIPE && failure != ECONNRESET && failure != ENOTCONN) {
                state_->log(HttpLogLevel::error, fmt::format("A file body failed: {}", std::strerror(failure)));
            }
            co_return false;
        }
        // The socket is full, so the wait below gives the thread away anyway and the count starts
        // again.
        sinceTurn = 0;
        if (config().writeTimeout.count() > 0) {
            // The TCP stream's expiry does not cover a wait on its raw socket, hence a timer here.
            // It is new for each wait, so a slow client that keeps reading is not cut off. A
            // timeout of zero waits without limit.
            asio::steady_timer deadline(socket.get_executor(), config().writeTimeout);
            const auto outcome =
                co_await (socket.async_wait(asio::ip::tcp::socket::wait_write, asio::as_tuple(use_awaitable))
                          || deadline.async_wait(asio::as_tuple(use_awaitable)));
            // Index 1 means that the timer finished first; otherwise the wait's own error decides.
            if (outcome.index() == 1 || std::get<0>(std::get<0>(outcome)))
                co_return false;
        } else {
            const auto [waitError] =
                co_await socket.async_wait(asio::ip::tcp::socket::wait_write, asio::as_tuple(use_awaitable));
            if (waitError)
                co_return false;
        }
    }
    co_return true;
}

asio::awaitable<bool> HttpConnection::sendProduced(const HttpProducedBody& body, bool chunked) {
    using namespace asio::experimental::awaitable_operators;
    // Shared by the producer, which writes through it, and the watcher, which marks it when the
    // client leaves.
    ProducerWriter writer(*this, chunked, body.length);
    bool failed = false;
    auto produce = [&]() -> asio::awaitable<void> {
        // Exceptions must not leave this coroutine: the `||` below waits for one side to succeed,
        // so after a throw it would keep waiting for a watcher that may never end.
        try {
            if (body.producer)
                co_await body.producer(writer);
        } catch (const std::exception& error) {
            failed = true;
            if (!writer.clientGone()) {
                state_->log(HttpLogLevel::error, fmt::format("A response body failed: {}", error.what()));
            }
        }
    };
    // Whichever side ends first cancels the other: a finished producer stops the watcher, and a
    // vanished client stops a producer that may be waiting for data of its own.
    co_await (produce() || watchForDisconnect(writer));
    // A body that failed or fell short is not finished off as if it were whole.
    if (failed || !writer.complete())
        co_return false;
    co_await writer.finish();
    co_return !writer.clientGone();
}

// Completes only when the client closed its side; pipelined bytes of a next request end the watch quietly.
asio::awaitable<void> HttpConnection::watchForDisconnect(ProducerWriter& writer) {
    auto& socket = tcp().socket();
    while (true) {
        const auto [error] =
            co_await socket.async_wait(asio::ip::tcp::socket::wait_read, asio::as_tuple(use_awaitable));
        if (error == asio::error::operation_aborted)
            co_return;
        char probe = 0;
        // Peeking leaves the byte in place for the next request's read.
        const auto peeked = error ? -1 : ::recv(socket.native_handle(), &probe, 1, MSG_PEEK | MSG_DONTWAIT);
        // The socket was reported readable but holds nothing, so wait again.
        if (peeked < 0 && !error && (errno == EAGAIN || errno == EWOULDBLOCK))
            continue;
        // Zero is the client's end of stream, a negative value an error. A client that has closed
        // only its sending side counts as gone too.
        if (peeked <= 0) {
            writer.markGone();
            co_return;
        }
        break;
    }
    // The waiting bytes keep the socket readable, so another wait would return at once and spin,
    // while returning would win the race and cancel the producer. This sleeps until the producer's
    // end cancels it.
    asio::steady_timer forever(socket.get_executor(), asio::steady_timer::time_point::max());
    co_await forever.async_wait(asio::as_tuple(use_awaitable));
}

asio::awaitable<void> HttpConnection::upgrade(HttpRequest& request, const WebSocketRoute& route, Parser& parser) {
    // A route without a shouldUpgrade rule accepts every upgrade.
    bool allowed = true;
    if (route.shouldUpgrade)
        allowed = co_await route.shouldUpgrade(request);
    if (!allowed)
        co_return;
    // Tells serveOne that stream_ is about to be moved away and that no HTTP answer may follow.
    upgraded_ = true;
    auto socket = std::make_shared<BeastWebSocket<ConnectionStream>>(state_, std::move(stream_), id_, remoteAddress_);
    // Keeps the existing registration but points it at the WebSocket, so a server stop still
    // reaches the connection. The weak pointer keeps the registry from prolonging the socket's
    // life.
    state_->replaceCanceller(id_, [weak = std::weak_ptr(socket)](bool hard) {
        if (const auto socket = weak.lock())
            socket->cancel(hard);
    });
    // The WebSocket now owns the registration; this connection must not remove it.
    id_ = 0;
    // The WebSocket handshake is answered from the client's original head, so it is taken out of
    // the parser, which is of no use afterwards.
    http::request<http::empty_body> upgradeRequest(parser.release().base());
    // Runs on its own from here, so serveOne can return while the WebSocket lives on.
    asio::co_spawn(socket->executor(), socket->run(std::move(upgradeRequest), route, std::move(request)),
                   asio::detached);
}

// Ends the sending side first and closes last. Without `polite` it waits for nothing from the
// client.
asio::awaitable<void> HttpConnection::shutdown(bool polite) {
    boost::system::error_code ignored;
    if (stream_.isTls() && polite) {
        // Bounds the close_notify exchange, as a client may never answer it.
        tcp().expires_after(std::chrono::seconds(1));
        co_await stream_.shutdown();
    }
    tcp().socket().shutdown(asio::ip::tcp::socket::shutdown_send, ignored);
    if (bodyLeftUnread_ && polite) {
        // Read a little of what the client still sends, so that closing does not reset the answer away.
        std::array<char, 16 * 1024> sink{};
        // Two limits end this: 4 MiB in total, or 2 seconds for the whole loop, since the expiry
        // is set once and not per read. It reads below TLS, because the bytes are thrown away
        // undecrypted.
        std::size_t drained = 0;
        tcp().expires_after(std::chrono::seconds(2));
        while (drained < 4 * 1024 * 1024) {
            const auto [error, got] = co_await tcp().async_read_some(asio::buffer(sink), asio::as_tuple(use_awaitable));
            if (error)
                break;
            drained += got;
        }
    }
    tcp().close();
}

namespace {

void startConnection(const std::shared_ptr<HttpServer::State>& state, ConnectionStream stream) {
    // Registration needs a canceller before the connection exists, and the connection needs the id
    // that registration returns. This empty slot breaks the circle: the canceller looks into it
    // when called and does nothing while it is empty or once the connection is gone.
    auto holder = std::make_shared<std::weak_ptr<HttpConnection>>();
    const auto id = state->addConnection([holder](bool hard) {
        if (const auto connection = holder->lock())
            connection->cancel(hard);
    });
    // Returning destroys the stream, which closes the client's socket without an HTTP answer.
    if (!id) {
        state->log(HttpLogLevel::info, "Refused a connection: the server is full or stopping.");
        return;
    }
    // Taken before the stream is moved into the connection.
    auto executor = stream.get_executor();
    auto connection = std::make_shared<HttpConnection>(state, std::move(stream), *id);
    *holder = connection;
    asio::co_spawn(executor, connection->run(), asio::detached);
}

}  // namespace

void startPlainConnection(const std::shared_ptr<HttpServer::State>& state, boost::asio::ip::tcp::socket socket) {
    startConnection(state, ConnectionStream::plain(std::move(socket)));
}

void startTlsConnection(const std::shared_ptr<HttpServer::State>& state, boost::asio::ip::tcp::socket socket) {
    // The server's TLS context must exist by now. Wrapping the socket exchanges nothing yet; the
    // handshake has to be awaited separately.
    startConnection(state, ConnectionStream::tls(std::move(socket), *state->tls));
}

}  // namespace vistagon::detail
