/*
 * Runs coroutines under names and moves each one's record between two maps: `named` while it holds
 * its name, `cancelled` from the moment it is told to stop until it ends. The completion handler
 * given to `co_spawn` reports back through `finished`, which drops the record and wakes waiters
 * once both maps are empty. Handlers share ownership of `State`, so it outlives the group while
 * tasks are still ending. The maps have no lock of their own and rely on all calls coming from one
 * executor.
 */
#include "Platform/NamedTasks.h"

#include <functional>
#include <map>
#include <utility>

#include <boost/asio/bind_cancellation_slot.hpp>
#include <boost/asio/cancellation_signal.hpp>
#include <boost/asio/co_spawn.hpp>

#include "Platform/AsyncDeadline.h"
#include "Platform/AsyncWaitList.h"

namespace vistagon {

namespace {

// Copies share one signal and one flag, so cancelling through the map's copy reaches the coroutine
// that was started with another.
struct Running {
    std::uint64_t id = 0;
    std::shared_ptr<asio::cancellation_signal> signal;
    std::shared_ptr<bool> cancelled;

    void cancel() const {
        *cancelled = true;
        signal->emit(asio::cancellation_type::terminal);
    }
};

// A task cancelled before its coroutine first ran would miss the signal; the flag catches that case.
asio::awaitable<void> guarded(std::shared_ptr<bool> cancelled, asio::awaitable<void> task) {
    if (*cancelled)
        co_return;
    co_await std::move(task);
}

}  // namespace

struct NamedTasks::State {
    std::map<std::string, Running> named;
    std::map<std::uint64_t, Running> cancelled;  // replaced or cancelled, not yet ended
    std::uint64_t nextId = 1;
    AsyncWaitList idle;  // wakes when the last task has ended

    std::size_t count() const { return named.size() + cancelled.size(); }

    // Retired tasks still count in `count()` until `finished` sees them. The iterator is invalid
    // afterwards.
    void retire(std::map<std::string, Running>::iterator it) {
        it->second.cancel();
        cancelled.emplace(it->second.id, it->second);
        named.erase(it);
    }

    // Looks the task up by id, since its name may already belong to a successor: start "a" twice
    // and ids 1 and 2 exist; `finished(1)` then clears the cancelled entry and leaves "a" with
    // task 2.
    void finished(std::uint64_t id) {
        if (cancelled.erase(id) == 0) {
            for (auto it = named.begin(); it != named.end(); ++it) {
                if (it->second.id == id) {
                    named.erase(it);
                    break;
                }
            }
        }
        const auto held = idle.lock();
        if (count() == 0)
            idle.wakeAll(held);
    }
};

NamedTasks::NamedTasks(asio::any_io_executor executor)
    : executor_(std::move(executor)), state_(std::make_shared<State>()) {}

NamedTasks::~NamedTasks() { cancelAll(); }

void NamedTasks::start(const std::string& name, asio::awaitable<void> task) {
    // The old entry must go first: `emplace` leaves an existing key alone, so the new task would
    // otherwise run untracked.
    if (auto it = state_->named.find(name); it != state_->named.end())
        state_->retire(it);
    Running running{state_->nextId++, std::make_shared<asio::cancellation_signal>(), std::make_shared<bool>(false)};
    state_->named.emplace(name, running);
    // The handler holds the signal because the slot lives inside it and must last as long as the
    // task.
    asio::co_spawn(
        executor_, guarded(running.cancelled, std::move(task)),
        asio::bind_cancellation_slot(running.signal->slot(), [state = state_, id = running.id, signal = running.signal](
                                                                 std::exception_ptr) { state->finished(id); }));
}

void NamedTasks::cancel(const std::string& name) {
    if (auto it = state_->named.find(name); it != state_->named.end())
        state_->retire(it);
}

void NamedTasks::cancelAll() {
    while (!state_->named.empty())
        state_->retire(state_->named.begin());
}

bool NamedTasks::isRunning(const std::string& name) const { return state_->named.contains(name); }

std::size_t NamedTasks::runningCount() const { return state_->count(); }

namespace {

asio::awaitable<void> allEnded(std::shared_ptr<NamedTasks::State> state);

}  // namespace

asio::awaitable<bool> NamedTasks::cancelAllAndWait(Clock& clock, Clock::Duration limit) {
    cancelAll();
    // Built outside the co_await expression: g++ 12 destroys some temporaries in one twice.
    auto waiting = allEnded(state_);
    const auto result = co_await withDeadline(clock, limit, std::move(waiting));
    co_return !timedOut(result);
}

asio::awaitable<void> NamedTasks::cancelAllAndWait() {
    cancelAll();
    co_await allEnded(state_);
}

namespace {

// The by-value `state` stays in this coroutine's frame, which keeps the raw pointer in `busy`
// valid while it waits.
asio::awaitable<void> allEnded(std::shared_ptr<NamedTasks::State> state) {
    const std::function<bool()> busy = [raw = state.get()] { return raw->count() > 0; };
    co_await state->idle.wait(busy);
}

}  // namespace

}  // namespace vistagon
