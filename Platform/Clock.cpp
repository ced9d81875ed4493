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
    // The offset is taken off in whole ticks first, so no precision is lost to a large double difference.
    return std::chrono::duration<double>(time.time_since_epoch() - referenceDateOffset).count();
}

std::optional<WallTime> wallTimeFromReferenceSeconds(double seconds) {
    // Both the seconds that are converted to ticks and the time since 1970 must fit: a value near the limit's
    // negative end passes the one but not the other. Checked in double, so the conversion cannot overflow.
    constexpr auto offset = static_cast<double>(referenceDateOffset.count());
    if (!std::isfinite(seconds) || std::fabs(seconds) > wallTimeLimitSeconds
        || std::fabs(seconds + offset) > wallTimeLimitSeconds)
        return std::nullopt;
    // The offset is added in whole ticks.
    return WallTime(referenceDateOffset)
           + std::chrono::duration_cast<WallTime::duration>(std::chrono::duration<double>(seconds));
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
