/*
 * Listens to logind on the system bus and holds a delay lock that keeps the machine awake until
 * the will-sleep handler has run. `start` posts `connect` to `io`, which subscribes to the signal,
 * asks for the lock and spawns `pump`. `pump` drives sd-bus, which calls `onSignal` and `onLock`
 * from inside `sd_bus_process`. Before sleep the work goes from `io` to `main` for the handler and
 * back to `io` to let go of the lock. The destructor sets `stopped` and leaves the teardown to
 * `io`.
 */
#include "Platform/SleepNotifications.h"

#include <atomic>
#include <utility>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/posix/stream_descriptor.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "Platform/FileDescriptor.h"
#include "Platform/detail/SdBus.h"

namespace vistagon {

namespace asio = boost::asio;

// Everything but `stopped` and the handlers is touched on `io` only.
struct SleepNotifications::State : std::enable_shared_from_this<State> {
    State(asio::any_io_executor io, asio::any_io_executor main, Logger logger, std::string why)
        : io(std::move(io)), main(std::move(main)), logger(std::move(logger)), why(std::move(why)) {}
    ~State() { stop(); }

    void connect();
    void takeLock();
    void stop();
    asio::awaitable<void> pump();

    static int onSignal(sd_bus_message* message, void* userdata, sd_bus_error*);
    static int onLock(sd_bus_message* message, void* userdata, sd_bus_error*);

    const asio::any_io_executor io;
    const asio::any_io_executor main;
    const Logger logger;
    const std::string why;
    Handlers handlers;  // set before the first post to `io`, then read on `main` only
    std::atomic<bool> stopped = false;

    detail::Bus bus;
    std::unique_ptr<asio::posix::stream_descriptor> watch;  // sd-bus's own descriptor, never closed by the watch
    // logind counts the lock as held for as long as this descriptor is open.
    FileDescriptor lock;
    bool asking = false;  // an Inhibit call is on its way
};

void SleepNotifications::State::connect() {
    std::string failure;
    bus = detail::openSystemBus(failure);
    if (!bus) {
        logger.error("No sleep notifications: {}", failure);
        return;
    }
    // No slot is asked for, so the match lives as long as the bus. The callbacks get a bare
    // `this`, which stays valid because they run under `pump`, and `pump` holds a reference to the
    // state.
    if (const int matched =
            sd_bus_match_signal(bus.get(), nullptr, detail::logindService, detail::logindManagerPath,
                                detail::logindManagerInterface, "PrepareForSleep", &State::onSignal, this);
        matched < 0) {
        logger.error("No sleep notifications: {}", detail::busErrorText(matched));
        bus.reset();
        return;
    }
    takeLock();
    watch = std::make_unique<asio::posix::stream_descriptor>(io, sd_bus_get_fd(bus.get()));
    asio::co_spawn(
        io, [self = shared_from_this()] { return self->pump(); }, asio::detached);
}

void SleepNotifications::State::takeLock() {
    // A wake can arrive while an earlier Inhibit call is still unanswered; `asking` keeps a second
    // one from being sent.
    if (lock || asking || !bus)
        return;
    const int called = sd_bus_call_method_async(bus.get(), nullptr, detail::logindService, detail::logindManagerPath,
                                                detail::logindManagerInterface, "Inhibit", &State::onLock, this, "ssss",
                                                "sleep", "Vistagon", why.c_str(), "delay");
    if (called < 0) {
        logger.error("No delay lock from logind: {}", detail::busErrorText(called));
        return;
    }
    asking = true;
    // `pump` waits only for the descriptor to become readable, so the request is pushed out now
    // instead of waiting in sd-bus's queue for the next incoming message.
    sd_bus_flush(bus.get());
}

// Can run more than once, from `pump`, the posted teardown and the destructor: each step does
// nothing when its object is already gone. The watch must release the descriptor before it is
// destroyed, or it would close the one sd-bus owns.
void SleepNotifications::State::stop() {
    if (watch) {
        boost::system::error_code ignored;
        watch->cancel(ignored);
        watch->release();
        watch.reset();
    }
    bus.reset();
    lock.reset();
}

asio::awaitable<void> SleepNotifications::State::pump() {
    const auto self = shared_from_this();
    for (;;) {
        // sd-bus handles at most one message per call and may have read several already. Those no
        // longer make the descriptor readable, so they must be worked off until it returns 0
        // before waiting again. `bus` is tested each time because `stop` may have run while the
        // coroutine was suspended.
        for (;;) {
            if (!bus)
                co_return;
            const int processed = sd_bus_process(bus.get(), nullptr);
            if (processed < 0) {
                logger.error("No sleep notifications: {}", detail::busErrorText(processed));
                stop();
                co_return;
            }
            if (processed == 0)
                break;
        }
        if (!watch)
            co_return;
        const auto [error] =
            co_await watch->async_wait(asio::posix::descriptor_base::wait_read, asio::as_tuple(asio::use_awaitable));
        if (error)
            co_return;
    }
}

int SleepNotifications::State::onSignal(sd_bus_message* message, void* userdata, sd_bus_error*) {
    auto* state = static_cast<State*>(userdata);
    int sleeping = 0;
    if (sd_bus_message_read(message, "b", &sleeping) < 0)
        return 0;
    // The posted work outlives this callback, so it carries a reference of its own.
    const auto self = state->shared_from_this();
    if (sleeping != 0) {
        // The lock goes only once the handler has run: that is what it is for.
        asio::post(state->main, [self] {
            // Once the owner is gone the handler is skipped, and the lock falls to the `stop` that
            // the destructor posted.
            if (self->stopped)
                return;
            if (self->handlers.willSleep)
                self->handlers.willSleep();
            asio::post(self->io, [self] { self->lock.reset(); });
        });
    } else {
        state->takeLock();
        asio::post(state->main, [self] {
            if (!self->stopped && self->handlers.didWake)
                self->handlers.didWake();
        });
    }
    return 0;
}

int SleepNotifications::State::onLock(sd_bus_message* message, void* userdata, sd_bus_error*) {
    auto* state = static_cast<State*>(userdata);
    // Cleared before the outcome is known, so that after a refusal the next wake can ask again.
    state->asking = false;
    if (sd_bus_message_is_method_error(message, nullptr)) {
        const sd_bus_error* error = sd_bus_message_get_error(message);
        state->logger.error("No delay lock from logind: {}",
                            error != nullptr && error->message != nullptr ? error->message : "no reason given");
        return 0;
    }
    // The descriptor read here belongs to the message and is closed with it, so the state needs
    // one of its own to keep.
    int borrowed = -1;
    if (const int read = sd_bus_message_read(message, "h", &borrowed); read < 0) {
        state->logger.error("No delay lock from logind: {}", detail::busErrorText(read));
        return 0;
    }
    std::string failure;
    const int owned = detail::keepDescriptor(borrowed, failure);
    if (owned < 0) {
        state->logger.error("No delay lock from logind: {}", failure);
        return 0;
    }
    state->lock.reset(owned);
    return 0;
}

SleepNotifications::SleepNotifications(asio::any_io_executor io, asio::any_io_executor main, Logger logger,
                                       std::string why)
    : state_(std::make_shared<State>(std::move(io), std::move(main), std::move(logger), std::move(why))) {}

SleepNotifications::~SleepNotifications() {
    // The flag is set first, so that handlers already queued on `main` see it; the posted
    // reference keeps the state alive until `io` has run `stop`.
    state_->stopped = true;
    asio::post(state_->io, [state = state_] { state->stop(); });
}

void SleepNotifications::start(Handlers handlers) {
    if (state_->handlers.willSleep || state_->handlers.didWake)
        return;
    state_->handlers = std::move(handlers);
    asio::post(state_->io, [state = state_] { state->connect(); });
}

}  // namespace vistagon
