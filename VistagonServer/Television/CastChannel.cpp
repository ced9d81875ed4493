/*
 * Carries Cast messages over one TLS connection, pairing replies with requests and handing other
 * messages out as events. `CastChannel` is a thin owner of a shared `Core`, which the running
 * coroutines keep alive. `open` connects, then starts the read loop and the heartbeat. Outgoing
 * frames are posted to the strand and written by a single loop; incoming ones go through `handle`.
 * The stream and write queue belong to the strand, while the request table and closed flag are
 * under a mutex. Closing is final: it fails the waiting requests and ends the events.
 */
#include "VistagonServer/Television/CastChannel.h"

#include <array>
#include <deque>
#include <exception>
#include <map>
#include <mutex>
#include <utility>
#include <variant>

#include <boost/asio/bind_cancellation_slot.hpp>
#include <boost/asio/cancellation_signal.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/this_coro.hpp>

#include "Platform/AsyncChannel.h"
#include "Platform/AsyncDeadline.h"
#include "Platform/AsyncExecutor.h"
#include "Platform/JsonCoding.h"
#include "VistagonServer/Television/CastError.h"
#include "VistagonServer/Television/detail/CastTlsStream.h"
#include "VistagonServer/VistagonLog.h"

namespace vistagon {

namespace asio = boost::asio;
using Json = nlohmann::json;
using namespace std::chrono_literals;

namespace {

constexpr Clock::Duration connectLimit = 5s;
// Not bounded by the platform's own rules; a receiver that stalls the handshake is given as long as a reply.
constexpr Clock::Duration handshakeLimit = 10s;
constexpr Clock::Duration resolveLimit = 5s;
constexpr Clock::Duration heartbeatInterval = 5s;
// Three heartbeat intervals, so a single lost answer does not end the connection.
constexpr Clock::Duration silenceLimit = 15s;
constexpr std::size_t channelReadChunk = 65'536;
constexpr std::string_view senderID = "sender-0";

// A waiting request's outcome: its reply, or the error it ends with.
using Outcome = std::variant<CastMessage, std::exception_ptr>;

// Whoever removes the entry from the table, under the mutex, is the one that sends its outcome.
// That way a request gets exactly one, even when a reply, a timeout and a close race.
struct Pending {
    AsyncChannel<Outcome> outcome{1};
};

}  // namespace

// Kept apart from `CastChannel` so that posted handlers and loops can outlive it. It must be owned
// by a `shared_ptr`, since `shared_from_this` throws otherwise.
struct CastChannel::Core : std::enable_shared_from_this<Core> {
    // The clock must not be null and must outlive the core; `keys` and `browser` may be null,
    // which `open` checks. `lastHeard` reads the member `clock`, so it has to stay declared after
    // it.
    Core(CastChannelSetup setup, CastEndpoint endpoint, std::string keyName)
        : strand(makeStrand(setup.executor)), clock(*setup.clock), keys(setup.keys), browser(setup.browser),
          endpoint(std::move(endpoint)), keyName(std::move(keyName)), lastHeard(clock.now()) {}

    bool isClosed() const {
        const std::lock_guard guard(mutex);
        return closed;
    }

    // Callable from any thread and more than once; a repeated call finds the table already taken.
    // It does not wait for the stream to close.
    void close() {
        std::map<std::int64_t, std::shared_ptr<Pending>> taken;
        {
            const std::lock_guard guard(mutex);
            if (!closed) {
                closed = true;
                taken.swap(pending);
            }
        }
        // The stream, the queue and the cancellation signal belong to the strand, so they are
        // closed there. The captured pointer keeps the core alive when the destructor made this
        // call.
        asio::post(strand, [self = shared_from_this()] {
            self->heartbeatCancel.emit(asio::cancellation_type::terminal);
            if (self->stream)
                self->stream->close();
            self->outgoing.clear();
        });
        events.close();
        // Sent after the mutex is released, because a woken request may call `fail`, which locks
        // the same mutex.
        for (auto& [id, waiting] : taken)
            waiting->outcome.send(std::make_exception_ptr(CastError::connectionClosed()));
    }

    // Resumes the request `id` with `error` unless something else has resumed it already.
    void fail(std::int64_t id, std::exception_ptr error) {
        std::shared_ptr<Pending> waiting;
        {
            const std::lock_guard guard(mutex);
            if (const auto found = pending.find(id); found != pending.end()) {
                waiting = std::move(found->second);
                pending.erase(found);
            }
        }
        if (waiting)
            waiting->outcome.send(std::move(error));
    }

    // Encodes and frames the message in the caller's thread, so errors there reach the caller. It
    // returns before anything is written; a later write failure shows only as the channel closing.
    void send(std::string_view namespace_, std::string destination, const Json& payload) {
        if (isClosed())
            throw CastError::connectionClosed();
        CastMessage message{std::string(senderID), std::move(destination), std::string(namespace_),
                            JsonCoding::encode(payload), std::nullopt};
        asio::post(strand,
                   [self = shared_from_this(), frame = message.framed()]() mutable { self->queue(std::move(frame)); });
    }

    // On the strand: frames go out one after another, each whole.
    void queue(std::string frame) {
        // Checked again because the channel may have closed after the frame was posted.
        if (isClosed())
            return;
        outgoing.push_back(std::move(frame));
        startWriting();
    }

    void startWriting() {
        // Frames sent before the connection is ready stay queued until `open` calls this again.
        // The `writing` flag allows one loop at a time, since overlapping writes could mix the
        // bytes of two frames.
        if (writing || !stream || !opened || outgoing.empty())
            return;
        // Set before the loop starts, so another frame queued in between does not start a second
        // one.
        writing = true;
        asio::co_spawn(strand, writeLoop(shared_from_this()), asio::detached);
    }

    static asio::awaitable<void> writeLoop(std::shared_ptr<Core> self) {
        while (!self->outgoing.empty() && !self->isClosed()) {
            // Taken out of the queue before the write, because `close` may clear the queue while
            // the write is suspended.
            const auto frame = std::move(self->outgoing.front());
            self->outgoing.pop_front();
            boost::system::error_code error;
            co_await self->stream->write(frame, error);
            if (error) {
                VistagonLog::television().info("Writing to the Cast device {} failed: {}", self->keyName,
                                               error.message());
                self->close();
                break;
            }
        }
        // Nothing suspends between the last look at the queue and this line, so no frame can be
        // queued unnoticed in between.
        self->writing = false;
    }

    // Must run on the strand, since it sets `stream` and `opened`. A host endpoint is used as it
    // is, while a service instance is resolved through the browser first.
    static asio::awaitable<void> open(std::shared_ptr<Core> self) {
        try {
            CastHostEndpoint target;
            if (const auto* host = std::get_if<CastHostEndpoint>(&self->endpoint)) {
                target = *host;
            } else {
                if (!self->browser)
                    throw CastConnectionError(boost::system::error_code(asio::error::host_not_found));
                auto resolving = detail::resolveCastService(*self->browser, std::get<ServiceInstance>(self->endpoint),
                                                            self->clock, resolveLimit);
                target = co_await std::move(resolving);
            }
            if (!self->keys)
                throw CastConnectionError();
            self->stream = std::make_unique<detail::CastTlsStream>(self->strand, *self->keys, self->keyName);
            co_await self->stream->connect(target, self->clock, connectLimit, handshakeLimit);
        } catch (...) {
            // Any failure, also a cancellation, closes the channel for good, so another attempt
            // needs a new one.
            self->close();
            throw;
        }
        // Another thread may have closed the channel during the connect; without this check the
        // loops would start on a closed connection.
        if (self->isClosed())
            throw CastError::connectionClosed();
        self->opened = true;
        asio::co_spawn(self->strand, readLoop(self), asio::detached);
        // The slot lets `close` cut the heartbeat's sleep short, instead of the core staying alive
        // until the interval ends.
        asio::co_spawn(self->strand, heartbeat(self),
                       asio::bind_cancellation_slot(self->heartbeatCancel.slot(), asio::detached));
        self->startWriting();
    }

    static asio::awaitable<void> readLoop(std::shared_ptr<Core> self) {
        std::string chunk(channelReadChunk, '\0');
        // Lives across reads, because one read may bring part of a frame or several frames at
        // once.
        CastFrameBuffer buffer;
        while (!self->isClosed()) {
            boost::system::error_code error;
            const auto count = co_await self->stream->readSome(std::span<char>(chunk.data(), chunk.size()), error);
            // Handled before the error, as a last read can bring both bytes and an error.
            if (count > 0) {
                {
                    const std::lock_guard guard(self->mutex);
                    // Any received bytes count as a sign of life, not just a PONG.
                    self->lastHeard = self->clock.now();
                }
                buffer.append(std::string_view(chunk.data(), count));
                std::vector<CastMessage> messages;
                try {
                    messages = CastMessage::frames(buffer);
                } catch (const std::exception&) {
                    VistagonLog::television().error("The Cast device {} sent a frame that could not be read.",
                                                    self->keyName);
                    // After an unreadable frame the start of the next one is unknown, so reading
                    // cannot go on.
                    self->close();
                    co_return;
                }
                for (auto& message : messages)
                    self->handle(std::move(message));
            }
            if (error) {
                self->close();
                co_return;
            }
        }
    }

    // The order of the checks matters: heartbeats are used up first, then replies go to their
    // requests, then a CLOSE from the platform ends the channel. The rest becomes events.
    void handle(CastMessage message) {
        const auto json = message.json();
        const auto type = CastMessage::typeIn(json);
        if (message.namespace_ == CastNamespace::heartbeat) {
            if (type == "PING") {
                try {
                    send(CastNamespace::heartbeat, message.sourceID, Json{{"type", "PONG"}});
                } catch (const std::exception&) {
                    // A closing channel answers no more pings.
                }
            }
            return;
        }
        // Id 0 never belongs to a request here, as the ids start at 1. A message whose id is no
        // longer in the table goes on to the checks below.
        if (const auto id = CastMessage::requestIDIn(json); id && *id != 0) {
            std::shared_ptr<Pending> waiting;
            {
                const std::lock_guard guard(mutex);
                if (const auto found = pending.find(*id); found != pending.end()) {
                    waiting = std::move(found->second);
                    pending.erase(found);
                }
            }
            if (waiting) {
                waiting->outcome.send(std::move(message));
                return;
            }
        }
        // A CLOSE from any other source does not end the connection; it is passed on as an event.
        if (message.namespace_ == CastNamespace::connection && type == "CLOSE" && message.sourceID == castPlatformID) {
            close();
            return;
        }
        events.send(std::move(message));
    }

    static asio::awaitable<void> heartbeat(std::shared_ptr<Core> self) {
        for (;;) {
            try {
                // A cancelled sleep ends with an exception, which is swallowed so that the check
                // below decides whether to stop.
                co_await self->clock.sleep(heartbeatInterval);
            } catch (const std::exception&) {
            }
            if ((co_await asio::this_coro::cancellation_state).cancelled() != asio::cancellation_type::none
                || self->isClosed())
                co_return;
            bool silent = false;
            {
                const std::lock_guard guard(self->mutex);
                // Checked once per beat, so closing comes somewhat after the limit. Last heard 1 s
                // after a beat, the next beats see 4, 9, 14 and 19 s, and the fourth one closes.
                silent = self->clock.now() - self->lastHeard > silenceLimit;
            }
            if (silent) {
                VistagonLog::television().notice("The Cast device {} fell silent; closing the connection.",
                                                 self->keyName);
                self->close();
                co_return;
            }
            // Throws if the channel closed just now; the next round then sees that and ends.
            try {
                self->send(CastNamespace::heartbeat, std::string(castPlatformID), Json{{"type", "PING"}});
            } catch (const std::exception&) {
            }
        }
    }

    Strand strand;
    Clock& clock;
    CastReceiverKeys* keys;
    ServiceBrowser* browser;
    const CastEndpoint endpoint;
    const std::string keyName;
    AsyncChannel<CastMessage> events;

    // Touched on the strand only.
    std::unique_ptr<detail::CastTlsStream> stream;
    std::deque<std::string> outgoing;
    bool writing = false;
    bool opened = false;
    asio::cancellation_signal heartbeatCancel;

    // Guards the members below it, which are used by callers on any thread as well as by the loops
    // on the strand.
    mutable std::mutex mutex;
    bool closed = false;
    std::int64_t nextRequestID = 1;
    std::map<std::int64_t, std::shared_ptr<Pending>> pending;
    Clock::Instant lastHeard;
};

CastChannel::CastChannel(CastChannelSetup setup, CastEndpoint endpoint, std::string keyName)
    : core_(std::make_shared<Core>(std::move(setup), std::move(endpoint), std::move(keyName))) {}

// Does not wait for the loops; they hold the core until they have ended.
CastChannel::~CastChannel() { core_->close(); }

// Moves the work onto the core's strand, whichever executor the caller runs on.
asio::awaitable<void> CastChannel::open() {
    auto opening = Core::open(core_);
    co_await runOn(core_->strand, std::move(opening));
}

void CastChannel::send(std::string_view namespace_, std::string destination, Json payload) {
    core_->send(namespace_, std::move(destination), payload);
}

// Registers the request before sending it, so even an immediate reply finds its entry, then waits
// for the single outcome. The local `core` keeps everything alive if the `CastChannel` is
// destroyed meanwhile.
asio::awaitable<CastMessage> CastChannel::request(std::string_view namespace_, std::string destination, Json payload,
                                                  Clock::Duration timeout) {
    const auto core = core_;
    auto waiting = std::make_shared<Pending>();
    std::int64_t id = 0;
    {
        const std::lock_guard guard(core->mutex);
        // Checked under the same lock that adds the entry, so `close` cannot slip in between and
        // leave this request waiting.
        if (core->closed)
            throw CastError::connectionClosed();
        id = core->nextRequestID++;
        core->pending.emplace(id, waiting);
    }
    // An abandoned request leaves the table, so a late reply goes to the events.
    struct Abandon {
        std::shared_ptr<Core> core;
        std::int64_t id;
        // Runs on every way out, including cancellation. After a normal end the entry is gone and
        // this does nothing; otherwise the null error is dropped, as nobody receives any more.
        ~Abandon() { core->fail(id, nullptr); }
    } abandon{core, id};
    // Replaces any id the caller set. The payload must be a JSON object or null, since the library
    // throws for other kinds.
    payload["requestId"] = id;
    try {
        core->send(namespace_, std::move(destination), payload);
    } catch (...) {
        // A failed send becomes the request's outcome, so the wait below ends at once and rethrows
        // it.
        core->fail(id, std::current_exception());
    }
    auto waitingForReply = withDeadline(core->clock, timeout, waiting->outcome.receive());
    auto outcome = co_await std::move(waitingForReply);
    if (timedOut(outcome)) {
        // A reply may arrive just as the time runs out. If it has already taken the entry, this
        // does nothing and the receive below returns the reply; otherwise it returns the timeout
        // error. Either way one outcome is on its way, so the second wait ends.
        core->fail(id, std::make_exception_ptr(CastError::timedOut()));
        auto taking = waiting->outcome.receive();
        outcome = co_await std::move(taking);
    }
    auto& received = std::get<0>(outcome);
    if (!received)
        throw CastError::connectionClosed();
    if (auto* error = std::get_if<std::exception_ptr>(&*received))
        std::rethrow_exception(*error);
    co_return std::get<CastMessage>(std::move(*received));
}

asio::awaitable<std::optional<CastMessage>> CastChannel::nextEvent() {
    // This copy keeps the event queue alive if the `CastChannel` is destroyed during the wait.
    const auto core = core_;
    co_return co_await core->events.receive();
}

bool CastChannel::isClosed() const { return core_->isClosed(); }

void CastChannel::close() { core_->close(); }

}  // namespace vistagon
