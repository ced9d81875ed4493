/*
 * Steps through a list of photos and videos on a TV, waiting out the interval for a photo and the
 * playback for a video before showing the next. The walk reports expected endings as a
 * SlideshowEnd and lets errors escape as exceptions, which run turns into a cancelled or failed
 * end. Cancellation is checked after the waits, so a cancelled show does not go on to send the TV
 * another item.
 */
#include "VistagonServer/Conversion/SlideshowLoop.h"

#include <exception>
#include <stdexcept>

#include <boost/asio/cancellation_state.hpp>
#include <boost/asio/error.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/system/system_error.hpp>

namespace vistagon {

namespace asio = boost::asio;

namespace {

asio::awaitable<bool> isCancelled() {
    const auto state = co_await asio::this_coro::cancellation_state;
    co_return state.cancelled() != asio::cancellation_type::none;
}

// Throws the cancellation error when the task was cancelled.
// Named results throughout: GCC 12 miscompiles a co_await inside a condition or a braced list.
asio::awaitable<void> checkCancellation() {
    const bool cancelled = co_await isCancelled();
    if (cancelled)
        throw boost::system::system_error(asio::error::operation_aborted);
}

// Rethrowing is the way to look inside an exception_ptr; errors of other types count as ordinary
// failures.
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

asio::awaitable<SlideshowEnd> walk(const std::vector<bool>& items, std::size_t index, Clock::Duration interval,
                                   bool loops, SlideshowLoop::Operations& operations, Clock& clock) {
    using Kind = SlideshowEnd::Kind;
    const auto count = items.size();
    // A false from show has two causes, told apart by the cancellation state: the task was
    // cancelled, or the TV did not confirm the item.
    const auto refused = [&]() -> asio::awaitable<SlideshowEnd> {
        const bool cancelled = co_await isCancelled();
        co_return SlideshowEnd{cancelled ? Kind::cancelled : Kind::notConfirmed, {}};
    };
    // A show that does not loop, asked to start at its last item, starts over from the first.
    if (!loops && index == count - 1 && !operations.isShowing(index))
        index = 0;
    // An item already on the TV is taken over as it is, and its wait starts without showing it
    // again.
    if (!operations.isShowing(index)) {
        const bool shown = co_await operations.show(index);
        if (!shown)
            co_return co_await refused();
        co_await checkCancellation();
    }
    for (;;) {
        // False marks a photo, which needs a timed wait; true marks a video, whose own end sets
        // the pace.
        if (!items[index]) {
            co_await clock.sleep(interval);
            co_await checkCancellation();
            // Asked after the wait, so that the show stops instead of replacing something else
            // that was started on the TV meanwhile.
            const bool showing = co_await operations.stillShowing();
            if (!showing)
                co_return SlideshowEnd{Kind::playbackChanged, {}};
            co_await checkCancellation();
        } else {
            const bool played = co_await operations.playVideo(index);
            if (!played) {
                const bool cancelled = co_await isCancelled();
                co_return SlideshowEnd{cancelled ? Kind::cancelled : Kind::playbackChanged, {}};
            }
            co_await checkCancellation();
        }
        // With 3 items, index 1 moves to 2; from 2 a looping show returns to 0 and any other
        // finishes.
        if (index + 1 < count)
            ++index;
        else if (loops)
            index = 0;
        else
            co_return SlideshowEnd{Kind::finished, {}};
        const bool shown = co_await operations.show(index);
        if (!shown)
            co_return co_await refused();
        co_await checkCancellation();
    }
}

}  // namespace

// Items and operations are taken by value so that they live in this coroutine's frame while walk
// uses them by reference across suspensions. The clock is only referenced and must outlive the
// run.
asio::awaitable<SlideshowEnd> SlideshowLoop::run(std::vector<bool> items, std::int64_t start, Clock::Duration interval,
                                                 bool loops, Operations operations, Clock& clock) {
    // The start is checked while still signed, since -1 cast to size_t would become a huge index.
    // This also gives walk at least two items and an index in range.
    if (items.size() < 2 || start < 0 || start >= static_cast<std::int64_t>(items.size()))
        co_return SlideshowEnd{SlideshowEnd::Kind::notConfirmed, {}};
    // A co_await is not allowed inside a catch block, so the error is carried out of it before the
    // cancellation state is asked.
    std::exception_ptr failure;
    try {
        co_return co_await walk(items, static_cast<std::size_t>(start), interval, loops, operations, clock);
    } catch (...) {
        failure = std::current_exception();
    }
    const bool cancelled = co_await isCancelled();
    // Either sign is enough: an aborted operation, or a cancelled task whose error was of another
    // kind.
    if (isCancellationError(failure) || cancelled)
        co_return SlideshowEnd{SlideshowEnd::Kind::cancelled, {}};
    co_return SlideshowEnd::failed(describe(failure));
}

}  // namespace vistagon
