#include "VistagonServer/Playback/SlideshowLoop.h"

#include <exception>
#include <stdexcept>

#include <boost/asio/cancellation_state.hpp>
#include <boost/asio/error.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/system/system_error.hpp>

namespace vistagon {

namespace asio = boost::asio;

namespace {

// The state is read through the coroutine's handle on it, which sees every later cancellation.
bool isCancelled(const asio::cancellation_state& state) { return state.cancelled() != asio::cancellation_type::none; }

// Throws the cancellation error when the task was cancelled.
void checkCancellation(const asio::cancellation_state& state) {
    if (isCancelled(state))
        throw boost::system::system_error(asio::error::operation_aborted);
}

bool isCancellationError(const std::exception_ptr& error) {
    try {
        std::rethrow_exception(error);
    } catch (const boost::system::system_error& failure) {
        return failure.code() == asio::error::operation_aborted;
    } catch (...) {
        return false;
    }
}

std::string describe(const std::exception_ptr& error) {
    try {
        std::rethrow_exception(error);
    } catch (const std::exception& failure) {
        return failure.what();
    } catch (...) {
        return {};
    }
}

// Every answer is taken into a variable before it is tested: GCC 12 miscompiles a co_await inside a condition or a
// braced initializer here, and the frame it then frees is not its own.
asio::awaitable<SlideshowEnd> walk(const std::vector<bool>& items, std::size_t index, Clock::Duration interval,
                                   bool loops, SlideshowLoop::Operations& operations, Clock& clock) {
    using Kind = SlideshowEnd::Kind;
    const auto state = co_await asio::this_coro::cancellation_state;
    const auto refused = [&state] {
        return SlideshowEnd{isCancelled(state) ? Kind::cancelled : Kind::notConfirmed, {}};
    };
    const auto count = items.size();
    // A show that does not loop, asked to start at its last item, starts over from the first.
    if (!loops && index == count - 1 && !operations.isShowing(index))
        index = 0;
    if (!operations.isShowing(index)) {
        const bool confirmed = co_await operations.show(index);
        if (!confirmed)
            co_return refused();
        checkCancellation(state);
    }
    for (;;) {
        if (!items[index]) {
            co_await clock.sleep(interval);
            checkCancellation(state);
            const bool showing = co_await operations.stillShowing();
            if (!showing)
                co_return SlideshowEnd{Kind::playbackChanged, {}};
            checkCancellation(state);
        } else {
            const bool played = co_await operations.playVideo(index);
            if (!played)
                co_return SlideshowEnd{isCancelled(state) ? Kind::cancelled : Kind::playbackChanged, {}};
            checkCancellation(state);
        }
        if (index + 1 < count)
            ++index;
        else if (loops)
            index = 0;
        else
            co_return SlideshowEnd{Kind::finished, {}};
        const bool confirmed = co_await operations.show(index);
        if (!confirmed)
            co_return refused();
        checkCancellation(state);
    }
}

}  // namespace

asio::awaitable<SlideshowEnd> SlideshowLoop::run(std::vector<bool> items, std::int64_t start, Clock::Duration interval,
                                                 bool loops, Operations operations, Clock& clock) {
    if (items.size() < 2 || start < 0 || start >= static_cast<std::int64_t>(items.size()))
        co_return SlideshowEnd{SlideshowEnd::Kind::notConfirmed, {}};
    const auto state = co_await asio::this_coro::cancellation_state;
    std::exception_ptr failure;
    try {
        auto end = co_await walk(items, static_cast<std::size_t>(start), interval, loops, operations, clock);
        co_return end;
    } catch (...) {
        failure = std::current_exception();
    }
    if (isCancellationError(failure) || isCancelled(state))
        co_return SlideshowEnd{SlideshowEnd::Kind::cancelled, {}};
    co_return SlideshowEnd::failed(describe(failure));
}

}  // namespace vistagon
