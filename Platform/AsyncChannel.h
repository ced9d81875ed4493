#pragma once

#include <algorithm>
#include <cstddef>
#include <deque>
#include <functional>
#include <optional>
#include <utility>

#include <boost/asio/awaitable.hpp>

#include "Platform/AsyncWaitList.h"

namespace vistagon {

/// A channel between tasks: `send` never blocks; `receive` waits for the next value. Unbounded by default; with
/// `keepNewest` it holds at most that many values and drops the oldest (progress reports, frames: only the latest
/// matter). Safe to use from several threads.
template <typename T>
class AsyncChannel {
public:
    /// `keepNewest`: the most values held (at least 1); nothing for an unbounded channel.
    explicit AsyncChannel(std::optional<std::size_t> keepNewest = std::nullopt)
        : keepNewest_(keepNewest ? std::optional<std::size_t>(std::max<std::size_t>(*keepNewest, 1)) : std::nullopt) {}

    /// Queues a value and wakes one receiver. False (the value is dropped) once the channel is closed.
    bool send(T value) {
        const auto held = receivers_.lock();
        if (closed_)
            return false;
        values_.push_back(std::move(value));
        if (keepNewest_ && values_.size() > *keepNewest_)
            values_.pop_front();
        receivers_.wakeOne(held);
        return true;
    }

    /// Ends the channel: receivers still get the queued values, then nothing.
    void close() {
        const auto held = receivers_.lock();
        closed_ = true;
        receivers_.wakeAll(held);
    }

    /// The next value, or nothing once the channel is closed and empty. Resumes on the awaiting coroutine's executor;
    /// cancelling the coroutine throws `operation_aborted` and takes no value. The channel must outlive the call.
    asio::awaitable<std::optional<T>> receive() {
        for (;;) {
            if (auto taken = tryReceive(); taken.first || taken.second)
                co_return std::move(taken.second);
            const std::function<bool()> empty = [this] { return values_.empty() && !closed_; };
            co_await receivers_.wait(empty);
        }
    }

    bool isClosed() const {
        const auto held = receivers_.lock();
        return closed_;
    }

    std::size_t size() const {
        const auto held = receivers_.lock();
        return values_.size();
    }

private:
    // (closed and empty, value)
    std::pair<bool, std::optional<T>> tryReceive() {
        const auto held = receivers_.lock();
        if (values_.empty())
            return {closed_, std::nullopt};
        std::optional<T> value(std::move(values_.front()));
        values_.pop_front();
        return {false, std::move(value)};
    }

    AsyncWaitList receivers_;
    std::deque<T> values_;
    bool closed_ = false;
    const std::optional<std::size_t> keepNewest_;
};

}  // namespace vistagon
