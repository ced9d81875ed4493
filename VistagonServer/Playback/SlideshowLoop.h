#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include <boost/asio/awaitable.hpp>

#include "Platform/Clock.h"

namespace vistagon {

/// How a slideshow ended.
struct SlideshowEnd {
    enum class Kind {
        /// An operation failed; `message` is its sentence.
        failed,
        /// The task running the loop was cancelled.
        cancelled,
        /// The last item was done and looping is off.
        finished,
        /// The TV no longer shows what the slideshow gave it, or a video did not play to its end.
        playbackChanged,
        /// The TV did not confirm an item, or there was nothing to run.
        notConfirmed,
    };

    Kind kind = Kind::finished;
    std::string message;

    bool operator==(const SlideshowEnd&) const = default;
    static SlideshowEnd failed(std::string message) { return {Kind::failed, std::move(message)}; }
};

/// The timing and decisions of an automatic slideshow on one TV: each photo stays `interval`, each video plays to its
/// end, and the show stops as soon as the TV does something else. Talking to the TV is the caller's.
struct SlideshowLoop {
    struct Operations {
        /// Whether the TV already shows item i (so it is not sent again). Synchronous.
        std::function<bool(std::size_t)> isShowing;
        /// Shows item i; true when the TV confirmed it. May throw.
        std::function<boost::asio::awaitable<bool>(std::size_t)> show;
        /// After a photo's interval: whether the TV still shows what the slideshow put there. May throw.
        std::function<boost::asio::awaitable<bool>()> stillShowing;
        /// Waits while video i plays; true when it played to its end. May throw.
        std::function<boost::asio::awaitable<bool>(std::size_t)> playVideo;
    };

    /// Runs the show over `items` (true for a video) from `start`, calling the operations one at a time, and never
    /// throws: every end is a `SlideshowEnd`. Fewer than two items or a start outside them: `notConfirmed` at once.
    /// The interval is slept on `clock`. Runs on the awaiting coroutine's executor; cancelling it (the per-operation
    /// cancellation slot) interrupts the sleep and the pending operation and gives `cancelled`.
    static boost::asio::awaitable<SlideshowEnd> run(std::vector<bool> items, std::int64_t start,
                                                    Clock::Duration interval, bool loops, Operations operations,
                                                    Clock& clock = SystemClock::shared());
};

}  // namespace vistagon
