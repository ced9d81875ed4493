#include "Platform/Clock.h"

#include <time.h>

#include <cmath>

#include <boost/asio/basic_waitable_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

namespace vistagon {

ContinuousClock::time_point ContinuousClock::now() noexcept {
    timespec reading{};
    ::clock_gettime(CLOCK_BOOTTIME, &reading);
    return time_point(std::chrono::seconds(reading.tv_sec) + std::chrono::nanoseconds(reading.tv_nsec));
}

double secondsSinceReferenceDate(WallTime time) {
    const auto sinceEpoch = std::chrono::duration<double>(time.time_since_epoch());
    return sinceEpoch.count() - static_cast<double>(referenceDateOffset.count());
}

std::optional<WallTime> wallTimeFromReferenceSeconds(double seconds) {
    if (!std::isfinite(seconds))
        return std::nullopt;
    const double sinceEpoch = seconds + static_cast<double>(referenceDateOffset.count());
    // Checked in double so the conversion to the clock's integer ticks cannot overflow.
    using Ticks = WallTime::duration;
    const double limit = std::chrono::duration<double>(Ticks::max()).count() * 0.999;
    if (sinceEpoch > limit || sinceEpoch < -limit)
        return std::nullopt;
    return WallTime(std::chrono::duration_cast<Ticks>(std::chrono::duration<double>(sinceEpoch)));
}

SystemClock& SystemClock::shared() {
    static SystemClock clock;
    return clock;
}

WallTime SystemClock::wallNow() const { return std::chrono::system_clock::now(); }

Clock::Instant SystemClock::now() const { return ContinuousClock::now(); }

asio::awaitable<void> SystemClock::sleepUntil(Instant deadline) {
    // Asio computes each wait from the timer's own clock, so after a suspend the deadline is re-read against
    // CLOCK_BOOTTIME (Asio wakes its reactor at least every few minutes).
    const auto executor = co_await asio::this_coro::executor;
    asio::basic_waitable_timer<ContinuousClock> timer(executor, deadline);
    co_await timer.async_wait(asio::use_awaitable);
}

}  // namespace vistagon
