#pragma once

#include <chrono>
#include <exception>
#include <optional>
#include <stdexcept>
#include <type_traits>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>

#include "tests/fakes/ManualClock.h"

namespace vistagon::test {

/// Runs `operation` on `context`, moving `clock` on in steps whenever every task waits for it, and returns its
/// value (or rethrows). Handlers that wait for worker threads get real time instead of clock time.
template <typename T>
T drive(boost::asio::io_context& context, ManualClock& clock, boost::asio::awaitable<T> operation,
        Clock::Duration step = std::chrono::milliseconds(250)) {
    bool done = false;
    std::exception_ptr failure;
    std::optional<std::conditional_t<std::is_void_v<T>, bool, T>> value;
    if constexpr (std::is_void_v<T>) {
        boost::asio::co_spawn(context, std::move(operation), [&](std::exception_ptr error) {
            failure = error;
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
    const auto giveUp = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (!done) {
        if (std::chrono::steady_clock::now() > giveUp)
            throw std::runtime_error("the operation did not end in time");
        context.restart();
        if (context.poll() > 0)
            continue;
        if (clock.pendingSleeps() > 0)
            clock.advance(step);
        else
            context.run_one_for(std::chrono::milliseconds(5));
    }
    if (failure)
        std::rethrow_exception(failure);
    if constexpr (!std::is_void_v<T>)
        return std::move(*value);
}

/// Lets every ready handler run, without moving the clock.
inline void settle(boost::asio::io_context& context) {
    for (int round = 0; round < 50; ++round) {
        context.restart();
        if (context.poll() == 0)
            return;
    }
}

}  // namespace vistagon::test
