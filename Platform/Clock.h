#pragma once

#include <chrono>
#include <cstdint>
#include <optional>

#include <boost/asio/awaitable.hpp>

namespace vistagon {

namespace asio = boost::asio;

/// The continuous clock: CLOCK_BOOTTIME, which keeps counting while the machine sleeps, so a 180 s rule
/// measured across a suspend still sees the time that passed.
struct ContinuousClock {
    using rep = std::int64_t;
    using period = std::nano;
    using duration = std::chrono::duration<rep, period>;
    using time_point = std::chrono::time_point<ContinuousClock>;
    static constexpr bool is_steady = true;
    static time_point now() noexcept;
};

/// Wall-clock time (system time).
using WallTime = std::chrono::system_clock::time_point;

/// The seconds from the Unix epoch, either way, that a `WallTime` holds with room to spare: about 1678 to 2262.
inline constexpr double wallTimeLimitSeconds = 9.2e9;

/// Seconds from the Unix epoch to 2001-01-01 00:00:00 UTC, the reference date of stored dates.
inline constexpr std::chrono::seconds referenceDateOffset{978'307'200};

/// Seconds since 2001-01-01 UTC, as stored in files and messages.
double secondsSinceReferenceDate(WallTime time);
/// The wall time of a stored seconds-since-2001 value; nothing when it is not finite or out of the clock's range.
std::optional<WallTime> wallTimeFromReferenceSeconds(double seconds);

/// Both clocks behind one interface, so that code with time rules takes a clock and tests hand it a `ManualClock`.
class Clock {
public:
    using Duration = std::chrono::nanoseconds;
    using Instant = ContinuousClock::time_point;

    virtual ~Clock() = default;

    virtual WallTime wallNow() const = 0;
    /// Continuous time, for measuring intervals and deadlines.
    virtual Instant now() const = 0;

    /// Waits until `deadline` on this clock. Runs on the awaiting coroutine's executor; cancelling it (the coroutine's
    /// cancellation slot) ends the wait with `operation_aborted` thrown as `boost::system::system_error`.
    virtual asio::awaitable<void> sleepUntil(Instant deadline) = 0;

    /// Waits for `duration`, counted from the call. Same contract as `sleepUntil`.
    asio::awaitable<void> sleep(Duration duration) { return sleepUntil(now() + duration); }
};

/// The real clocks: system time and CLOCK_BOOTTIME. Waits use an Asio timer on the continuous clock.
class SystemClock final : public Clock {
public:
    /// The process-wide instance; it lives for the whole process.
    static SystemClock& shared();

    WallTime wallNow() const override;
    Instant now() const override;
    asio::awaitable<void> sleepUntil(Instant deadline) override;
};

}  // namespace vistagon
