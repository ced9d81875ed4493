#pragma once

#include "Platform/AsyncWaitList.h"
#include "Platform/Clock.h"

namespace vistagon::test {

/// A clock for tests: time stands still until the test calls `advance`, which ends every sleep whose deadline
/// has been reached. Rules of 5 s, 30 s or 180 s run instantly.
class ManualClock final : public Clock {
public:
    /// Starts at the given wall time (by default 2001-01-01 UTC plus one day) and continuous time 1000 s.
    explicit ManualClock(WallTime wallStart = WallTime(referenceDateOffset + std::chrono::hours(24)));

    WallTime wallNow() const override;
    Instant now() const override;
    /// Completes on the awaiting coroutine's executor once `advance` reaches `deadline` (at once if it has).
    asio::awaitable<void> sleepUntil(Instant deadline) override;

    /// Moves both clocks forward; sleeps that are due complete (posted to their executors, so run the
    /// io_context afterwards to see them resume).
    void advance(Duration duration);
    /// Sets the wall clock alone (a user changing the system time); sleeps are not affected.
    void setWallTime(WallTime time);
    /// How many sleeps are waiting; lets a test check that a coroutine has reached its wait.
    std::size_t pendingSleeps() const;

private:
    AsyncWaitList sleepers_;
    WallTime wall_;
    Instant now_;
};

}  // namespace vistagon::test
