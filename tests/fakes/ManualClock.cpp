/*
 * Holds two times that move only when told to, guarded by the lock of the wait list that also
 * parks the sleepers. Each sleeper is keyed by its deadline in ticks, so advance can move time and
 * wake those due under one hold of the lock.
 */
#include "tests/fakes/ManualClock.h"

#include <functional>

namespace vistagon::test {

namespace {
std::int64_t ticks(Clock::Instant instant) { return instant.time_since_epoch().count(); }
}  // namespace

ManualClock::ManualClock(WallTime wallStart) : wall_(wallStart), now_(Instant(std::chrono::seconds(1000))) {}

WallTime ManualClock::wallNow() const {
    const auto held = sleepers_.lock();
    return wall_;
}

Clock::Instant ManualClock::now() const {
    const auto held = sleepers_.lock();
    return now_;
}

asio::awaitable<void> ManualClock::sleepUntil(Instant deadline) {
    // A deadline equal to now_ is not early.
    const std::function<bool()> early = [this, deadline] { return now_ < deadline; };
    co_await sleepers_.wait(early, ticks(deadline));
}

void ManualClock::advance(Duration duration) {
    const auto held = sleepers_.lock();
    now_ += duration;
    wall_ += std::chrono::duration_cast<WallTime::duration>(duration);
    sleepers_.wakeUpTo(held, ticks(now_));
}

void ManualClock::setWallTime(WallTime time) {
    const auto held = sleepers_.lock();
    // Wakes nobody, because deadlines are measured on now_.
    wall_ = time;
}

std::size_t ManualClock::pendingSleeps() const {
    const auto held = sleepers_.lock();
    return sleepers_.parkedCount(held);
}

}  // namespace vistagon::test
