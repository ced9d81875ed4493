#pragma once

#include <exception>
#include <optional>
#include <type_traits>
#include <utility>
#include <variant>

#include <boost/asio/awaitable.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/deferred.hpp>
#include <boost/asio/experimental/parallel_group.hpp>
#include <boost/asio/this_coro.hpp>

#include "Platform/Clock.h"

namespace vistagon {

/// The outcome of an operation that did not finish before its deadline.
struct TimedOut {
    bool operator==(const TimedOut&) const = default;
};

/// The result of `withDeadline`: the operation's value (`std::monostate` for `void`) or `TimedOut`.
template <typename T>
using DeadlineResult = std::variant<std::conditional_t<std::is_void_v<T>, std::monostate, T>, TimedOut>;

template <typename T>
bool timedOut(const std::variant<T, TimedOut>& result) {
    return std::holds_alternative<TimedOut>(result);
}

namespace detail {

template <typename T>
asio::awaitable<std::optional<std::conditional_t<std::is_void_v<T>, std::monostate, T>>>
wrapResult(asio::awaitable<T> operation) {
    if constexpr (std::is_void_v<T>) {
        co_await std::move(operation);
        co_return std::monostate{};
    } else {
        co_return co_await std::move(operation);
    }
}

}  // namespace detail

/// Races `operation` against `duration` on `clock`. Whichever ends first wins and the other is cancelled and
/// awaited, so nothing of the operation runs on after this returns. An exception from the operation is rethrown;
/// cancelling the awaiting coroutine cancels both and throws `operation_aborted`. Runs both on the awaiting
/// coroutine's executor.
template <typename T>
asio::awaitable<DeadlineResult<T>> withDeadline(Clock& clock, Clock::Duration duration, asio::awaitable<T> operation) {
    auto executor = co_await asio::this_coro::executor;
    auto [order, operationError, value, sleepError] =
        co_await asio::experimental::make_parallel_group(
            asio::co_spawn(executor, detail::wrapResult(std::move(operation)), asio::deferred),
            asio::co_spawn(executor, clock.sleep(duration), asio::deferred))
            .async_wait(asio::experimental::wait_for_one(), asio::deferred);
    if (order[0] == 0) {
        if (operationError)
            std::rethrow_exception(operationError);
        co_return DeadlineResult<T>(std::in_place_index<0>, std::move(*value));
    }
    // The sleep ended first: a failed sleep means the whole race was cancelled from outside.
    if (sleepError)
        std::rethrow_exception(sleepError);
    // An operation that still finished while being cancelled has a result worth keeping.
    if (!operationError && value)
        co_return DeadlineResult<T>(std::in_place_index<0>, std::move(*value));
    co_return TimedOut{};
}

}  // namespace vistagon
