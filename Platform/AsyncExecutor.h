#pragma once

#include <memory>
#include <utility>

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/bind_cancellation_slot.hpp>
#include <boost/asio/cancellation_signal.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/dispatch.hpp>
#include <boost/asio/error.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/system/system_error.hpp>

namespace vistagon {

namespace asio = boost::asio;

/// The main executor: handed to every main-actor object. In the application it posts onto the GUI thread; in tests
/// and the headless mode it is the executor of a `MainLoop` (Platform/MainLoop.h).
using MainExecutor = asio::any_io_executor;

/// The strand of an actor-like object: its state is touched only from handlers and coroutines on it.
using Strand = asio::strand<asio::any_io_executor>;

inline Strand makeStrand(const asio::any_io_executor& executor) { return asio::make_strand(executor); }

/// Runs `operation` on `executor` (a strand, usually) and resumes the caller on its own executor with the result.
/// Cancelling the caller cancels the operation.
template <typename T>
asio::awaitable<T> runOn(asio::any_io_executor executor, asio::awaitable<T> operation) {
    // Boost 1.81 forwards a cancellation to another executor through a pointer into the operation's own handler,
    // which is freed when the operation finished first. The caller's cancellation goes through a signal that lives
    // as long as the forwarding, and is emitted on `executor`, where the handler is only ever touched.
    const auto signal = std::make_shared<asio::cancellation_signal>();
    const auto state = co_await asio::this_coro::cancellation_state;
    auto outer = state.slot();
    if (outer.is_connected()) {
        outer.assign([signal, executor](asio::cancellation_type type) {
            asio::dispatch(executor, [signal, type] { signal->emit(type); });
        });
    }
    struct Detach {
        asio::cancellation_slot slot;
        ~Detach() {
            if (slot.is_connected())
                slot.clear();
        }
    } detach{outer};
    auto running = asio::co_spawn(std::move(executor), std::move(operation),
                                  asio::bind_cancellation_slot(signal->slot(), asio::use_awaitable));
    co_return co_await std::move(running);
}

/// Whether the awaiting coroutine has been cancelled: a check between steps that do not wait themselves.
inline asio::awaitable<bool> isCancelled() {
    const auto state = co_await asio::this_coro::cancellation_state;
    co_return state.cancelled() != asio::cancellation_type::none;
}

/// Throws `operation_aborted` when the awaiting coroutine has been cancelled.
inline asio::awaitable<void> throwIfCancelled() {
    const auto state = co_await asio::this_coro::cancellation_state;
    if (state.cancelled() != asio::cancellation_type::none)
        throw boost::system::system_error(asio::error::operation_aborted);
}

}  // namespace vistagon
