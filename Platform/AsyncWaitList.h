#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>

#include <boost/asio/awaitable.hpp>

namespace vistagon {

namespace asio = boost::asio;

/// Coroutines parked until another party wakes them: the building block of the manual clock, the channels and the
/// task groups. One mutex guards the parked list and the owner's own state, so "check the condition, then park"
/// is one step and no wake-up is lost between the two.
class AsyncWaitList {
public:
    AsyncWaitList();
    /// Parked waits end with `operation_aborted` on their own executors.
    ~AsyncWaitList();
    AsyncWaitList(const AsyncWaitList&) = delete;
    AsyncWaitList& operator=(const AsyncWaitList&) = delete;

    /// The lock over the list; owners keep their own state under it too.
    std::unique_lock<std::mutex> lock() const;

    /// Parks the awaiting coroutine while `stillWaiting()` (called under the lock, before parking) is true.
    /// Completes on the awaiting coroutine's executor when woken. Cancelling the coroutine ends the wait with
    /// `operation_aborted` (thrown). `key` orders waits for `wakeUpTo` (a deadline, for example).
    /// Must not be called with the lock held. Pass a named predicate: g++ 12 destroys some temporaries inside a
    /// co_await expression twice, which breaks predicates that own something.
    asio::awaitable<void> wait(const std::function<bool()>& stillWaiting, std::int64_t key = 0);

    /// Each wake function expects the lock from `lock()`; completions are posted, never run inline.
    void wakeOne(const std::unique_lock<std::mutex>& held);
    void wakeAll(const std::unique_lock<std::mutex>& held);
    /// Wakes every wait whose key is at most `key`.
    void wakeUpTo(const std::unique_lock<std::mutex>& held, std::int64_t key);
    std::size_t parkedCount(const std::unique_lock<std::mutex>& held) const;

    struct State;  // opaque; shared with the cancellation handlers of parked waits

private:
    std::shared_ptr<State> state_;
};

}  // namespace vistagon
