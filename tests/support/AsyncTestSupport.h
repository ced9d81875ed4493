#pragma once

#include <chrono>
#include <exception>
#include <functional>
#include <optional>
#include <stdexcept>
#include <thread>
#include <utility>

#include <boost/asio/awaitable.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/error.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/system/system_error.hpp>

namespace vistagon::test {

/// Whether an operation ended with `operation_aborted` (cancelled, or refused at shutdown).
inline bool isAborted(std::exception_ptr error) {
    try {
        std::rethrow_exception(error);
    } catch (const boost::system::system_error& failure) {
        return failure.code() == boost::asio::error::operation_aborted;
    } catch (...) {
        return false;
    }
}

/// Runs handlers of `context` until `condition` holds; false when `limit` of real time passed first.
inline bool runUntil(boost::asio::io_context& context, const std::function<bool()>& condition,
                     std::chrono::milliseconds limit = std::chrono::seconds(60)) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (!condition()) {
        if (std::chrono::steady_clock::now() >= deadline)
            return false;
        if (context.stopped())
            context.restart();
        if (context.run_one_for(std::chrono::milliseconds(20)) == 0)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
}

/// Runs `operation` on `context` until it ends and returns its value (or rethrows its exception).
/// Fails with std::runtime_error when it has not ended after `limit` of real time.
template <typename T>
T runAwaitable(boost::asio::io_context& context, boost::asio::awaitable<T> operation,
               std::chrono::milliseconds limit = std::chrono::seconds(60)) {
    bool done = false;
    std::exception_ptr failure;
    std::optional<std::conditional_t<std::is_void_v<T>, bool, T>> value;
    if constexpr (std::is_void_v<T>) {
        boost::asio::co_spawn(context, std::move(operation), [&](std::exception_ptr error) {
            failure = error;
            value = true;
            done = true;
        });
    } else {
        boost::asio::co_spawn(context, std::move(operation), [&](std::exception_ptr error, T result) {
            failure = error;
            if (!error)
                value = std::move(result);
            done = true;
        });
    }
    if (!runUntil(
            context, [&] { return done; }, limit))
        throw std::runtime_error("the operation did not end in time");
    if (failure)
        std::rethrow_exception(failure);
    if constexpr (!std::is_void_v<T>)
        return std::move(*value);
}

}  // namespace vistagon::test
