/*
 * Implements the server's WebSocket interface over a Beast stream, plain or TLS. run() accepts the
 * upgrade, lets the route install its handlers, reads until the socket ends and then reports the
 * close code. Outgoing messages and close frames pass through one queue that a single drain()
 * coroutine empties, because Beast allows one write at a time. The queue, flags and handlers have
 * no lock: they are touched on the socket's strand, to which the public calls hop first. Only
 * open_ is atomic, for isOpen().
 */
#pragma once

// The server side of a WebSocket over Beast; include only from the server's .cpp file.

#include <atomic>
#include <deque>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/ssl.hpp>
#include <boost/beast/websocket.hpp>
#include <boost/beast/websocket/ssl.hpp>
#include <fmt/format.h>

#include "Platform/AsyncExecutor.h"
#include "Platform/Http/WebSocket.h"
#include "Platform/Http/detail/HttpServerState.h"

namespace vistagon::detail {

template <class Stream>
class BeastWebSocket final : public WebSocket, public std::enable_shared_from_this<BeastWebSocket<Stream>> {
public:
    BeastWebSocket(std::shared_ptr<HttpServer::State> state, Stream stream, std::uint64_t id, std::string remoteAddress)
        : state_(std::move(state)), socket_(std::move(stream)), id_(id), remoteAddress_(std::move(remoteAddress)) {}

    // The connection is unregistered on destruction, not on close, so a holder that keeps its
    // shared_ptr delays the removal.
    ~BeastWebSocket() override { state_->removeConnection(id_); }

    boost::asio::any_io_executor executor() { return socket_.get_executor(); }

    // `route` is held by reference and must stay valid until the upgrade has been answered and
    // `opened` has returned.
    boost::asio::awaitable<void> run(boost::beast::http::request<boost::beast::http::empty_body> upgrade,
                                     const WebSocketRoute& route, HttpRequest request) {
        namespace websocket = boost::beast::websocket;
        auto self = this->shared_from_this();
        // The WebSocket layer brings its own timers, and a deadline left on the TCP stream would
        // cut in on them.
        boost::beast::get_lowest_layer(socket_).expires_never();
        socket_.read_message_max(route.messageLimit);
        pingInterval_ = route.pingInterval;
        // Set before the accept, so that the handshake timeout already limits it.
        applyTimeouts();
        const auto [acceptError] =
            co_await socket_.async_accept(upgrade, boost::asio::as_tuple(boost::asio::use_awaitable));
        // open_ is still false here, so neither `opened` nor the close handler is called.
        if (acceptError) {
            state_->log(HttpLogLevel::debug,
                        fmt::format("WebSocket handshake with {} failed: {}", remoteAddress_, acceptError.message()));
            co_return;
        }
        // Must precede `opened`: enqueue() refuses messages while open_ is false, and the route
        // may send its first ones from there.
        open_ = true;
        if (route.opened)
            route.opened(self, request);
        // A cancel() that ran before open_ was set queued no close frame. It is queued now, behind
        // whatever `opened` has sent.
        if (cancelled_)
            enqueue(Outgoing{{}, std::uint16_t(1001), nullptr});

        boost::beast::flat_buffer buffer;
        boost::system::error_code readError;
        while (true) {
            const auto [error, size] =
                co_await socket_.async_read(buffer, boost::asio::as_tuple(boost::asio::use_awaitable));
            (void)size;
            // Copied because the binding ends with the loop body and the error is examined after
            // the loop.
            readError = error;
            if (error)
                break;
            // Without a handler, messages are read and dropped; reading must go on so that pings
            // and close frames are handled. The view passed on is valid only during the call.
            if (messageHandler_) {
                const auto data = buffer.cdata();
                messageHandler_(std::string_view(static_cast<const char*>(data.data()), data.size()),
                                !socket_.got_text());
            }
            // async_read appends to the buffer, so without this the next message would arrive with
            // the previous one in front of it.
            buffer.consume(buffer.size());
        }
        // Cleared before the handlers run, so a send from the close handler fails at once instead
        // of being queued.
        open_ = false;
        std::uint16_t code = socket_.reason().code != 0 ? std::uint16_t(socket_.reason().code) : std::uint16_t(1006);
        // The peer gave no code in this case, since the limit was exceeded on this side: 1009
        // replaces the 1006 chosen above.
        if (readError == websocket::error::message_too_big)
            code = 1009;
        failQueue();
        // Moved out of the member so that the handler and what it captured are released after the
        // call.
        if (auto handler = std::move(closeHandler_))
            handler(code);
        // The handler may hold a shared_ptr to this socket; keeping it would form a cycle that is
        // never freed.
        messageHandler_ = nullptr;
        boost::system::error_code ignored;
        boost::beast::get_lowest_layer(socket_).socket().close(ignored);
    }

    // May be called from other threads. A soft cancel of an open socket lets queued messages go
    // out before close code 1001; otherwise the TCP connection is closed, which makes the pending
    // read or accept fail and run() end.
    void cancel(bool hard) {
        boost::asio::post(executor(), [self = this->shared_from_this(), hard] {
            self->cancelled_ = true;
            if (hard || !self->open_) {
                boost::beast::get_lowest_layer(self->socket_).close();
            } else {
                self->enqueue(Outgoing{{}, std::uint16_t(1001), nullptr});
            }
        });
    }

    boost::asio::awaitable<bool> send(std::string text) override {
        Outgoing outgoing{std::move(text), std::nullopt, nullptr};
        co_return co_await deliver(std::move(outgoing));
    }

    void post(std::string text) override {
        boost::asio::post(executor(), [self = this->shared_from_this(), text = std::move(text)]() mutable {
            self->enqueue(Outgoing{std::move(text), std::nullopt, nullptr});
        });
    }

    // Returns once the close frame's turn in the queue has passed, or at once if the socket is not
    // open. The result is dropped, so a failed close looks the same as a completed one.
    boost::asio::awaitable<void> close(std::uint16_t code) override {
        Outgoing outgoing{{}, code, nullptr};
        co_await deliver(std::move(outgoing));
    }

    void setPingInterval(std::chrono::milliseconds interval) override {
        boost::asio::post(executor(), [self = this->shared_from_this(), interval] {
            self->pingInterval_ = interval;
            self->applyTimeouts();
        });
    }

    void onMessage(std::function<void(std::string_view, bool)> handler) override {
        // dispatch() runs inline when already on the strand, so a handler set from `opened` is in
        // place before the first read.
        boost::asio::dispatch(executor(), [self = this->shared_from_this(), handler = std::move(handler)]() mutable {
            self->messageHandler_ = std::move(handler);
        });
    }

    void onClose(std::function<void(std::uint16_t)> handler) override {
        boost::asio::dispatch(executor(), [self = this->shared_from_this(), handler = std::move(handler)]() mutable {
            self->closeHandler_ = std::move(handler);
        });
    }

    bool isOpen() const override { return open_; }
    std::string remoteAddress() const override { return remoteAddress_; }

private:
    // Lets a sender wait for its queue entry: the timer serves as a signal, and cancelling it
    // wakes the waiter.
    struct Completion {
        explicit Completion(boost::asio::any_io_executor executor) : timer(executor) {}
        boost::asio::steady_timer timer;
        bool done = false;
        bool ok = false;
    };
    // With closeCode set the entry is a close frame and the text is ignored. A null completion
    // means that nobody waits for the result.
    struct Outgoing {
        std::string text;
        std::optional<std::uint16_t> closeCode;
        std::shared_ptr<Completion> completion;
    };

    void applyTimeouts() {
        boost::beast::websocket::stream_base::timeout timeouts{};
        timeouts.handshake_timeout = state_->configuration.readTimeout;
        // The idle time is twice the interval because Beast pings at half of it: 20 s gives 40 s,
        // with a ping after 20 s of silence. An interval of 0 turns off both pings and the idle
        // limit.
        timeouts.idle_timeout = pingInterval_.count() > 0
                                    ? std::chrono::duration_cast<std::chrono::steady_clock::duration>(pingInterval_ * 2)
                                    : boost::beast::websocket::stream_base::none();
        timeouts.keep_alive_pings = pingInterval_.count() > 0;
        socket_.set_option(timeouts);
    }

    // Runs on the caller's executor; the queueing and the wait happen on the socket's strand.
    boost::asio::awaitable<bool> deliver(Outgoing outgoing) {
        // Named, not temporary: g++ 12 mishandles temporaries with destructors inside co_await expressions.
        auto delivering = deliverOnStrand(this->shared_from_this(), std::move(outgoing));
        co_return co_await runOn(executor(), std::move(delivering));
    }

    // Static with `self` by value, so the coroutine frame keeps the socket alive while it waits.
    static boost::asio::awaitable<bool> deliverOnStrand(std::shared_ptr<BeastWebSocket> self, Outgoing outgoing) {
        auto completion = std::make_shared<Completion>(self->executor());
        // The timer is never meant to expire; the wait ends when complete() cancels it.
        completion->timer.expires_at(boost::asio::steady_timer::time_point::max());
        outgoing.completion = completion;
        self->enqueue(std::move(outgoing));
        // enqueue() may already have completed the entry, for example on a closed socket. A cancel
        // without a waiter wakes nobody, so waiting then would not end. On the strand, nothing can
        // complete the entry between this check and the wait.
        if (!completion->done)
            co_await completion->timer.async_wait(boost::asio::as_tuple(boost::asio::use_awaitable));
        co_return completion->ok;
    }

    void enqueue(Outgoing outgoing) {
        if (!open_) {
            complete(outgoing.completion, false);
            return;
        }
        queue_.push_back(std::move(outgoing));
        if (!writing_) {
            // Set before the spawn, so a further message joins the queue instead of starting a
            // second writer.
            writing_ = true;
            boost::asio::co_spawn(executor(), drain(this->shared_from_this()), boost::asio::detached);
        }
    }

    // `self` keeps the socket alive while the queue drains.
    boost::asio::awaitable<void> drain(std::shared_ptr<BeastWebSocket> /*self*/) {
        while (!queue_.empty()) {
            // Taken off the queue before the write suspends, since other messages may be queued
            // meanwhile. The local also keeps the text alive for the write.
            auto outgoing = std::move(queue_.front());
            queue_.pop_front();
            bool ok = false;
            // Once a close frame has started or the socket has ended, remaining entries fail
            // unsent. For the queue "a", close, "b": "a" is written, the close is performed and
            // "b" completes with false.
            if (open_ && !closing_) {
                if (outgoing.closeCode) {
                    closing_ = true;
                    const auto [error] =
                        co_await socket_.async_close(boost::beast::websocket::close_reason(*outgoing.closeCode),
                                                     boost::asio::as_tuple(boost::asio::use_awaitable));
                    ok = !error;
                } else {
                    socket_.text(true);
                    const auto [error, size] = co_await socket_.async_write(
                        boost::asio::buffer(outgoing.text), boost::asio::as_tuple(boost::asio::use_awaitable));
                    (void)size;
                    ok = !error;
                }
            }
            complete(outgoing.completion, ok);
        }
        // There is no suspension between finding the queue empty and this line, so a message
        // cannot be queued in between and left without a writer.
        writing_ = false;
    }

    static void complete(const std::shared_ptr<Completion>& completion, bool ok) {
        if (!completion)
            return;
        // The result is stored before the timer is cancelled, so the woken waiter finds it.
        completion->done = true;
        completion->ok = ok;
        completion->timer.cancel();
    }

    void failQueue() {
        if (writing_)
            return;  // the drain loop completes what is left, as failures
        while (!queue_.empty()) {
            complete(queue_.front().completion, false);
            queue_.pop_front();
        }
    }

    std::shared_ptr<HttpServer::State> state_;
    boost::beast::websocket::stream<Stream> socket_;
    std::uint64_t id_;
    std::string remoteAddress_;
    std::chrono::milliseconds pingInterval_{0};
    std::deque<Outgoing> queue_;
    bool writing_ = false;
    std::atomic<bool> open_{false};  // read by isOpen() from any thread
    // Set by drain() when it starts a close frame and not reset: nothing may be written after that
    // frame.
    bool closing_ = false;
    bool cancelled_ = false;
    std::function<void(std::string_view, bool)> messageHandler_;
    std::function<void(std::uint16_t)> closeHandler_;
};

}  // namespace vistagon::detail
