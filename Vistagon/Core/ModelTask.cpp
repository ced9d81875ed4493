/*
 * Spawns a coroutine and shares one state block between the handles and the completion handler,
 * which keeps that block alive until the task ends. The end sets a flag and wakes the waiters,
 * while cancel() emits on the signal whose slot the coroutine is bound to. A handle without a
 * state counts as finished.
 */
#include "Vistagon/Core/ModelTask.h"

#include <boost/asio/bind_cancellation_slot.hpp>
#include <boost/asio/cancellation_signal.hpp>
#include <boost/asio/co_spawn.hpp>

#include "Platform/AsyncWaitList.h"

namespace vistagon {

namespace asio = boost::asio;

struct ModelTask::State {
    asio::cancellation_signal signal;
    AsyncWaitList waiters;
    // Under the waiters' lock.
    bool finished = false;

    void finish() {
        const auto held = waiters.lock();
        finished = true;
        waiters.wakeAll(held);
    }
    bool isFinished() const {
        const auto held = waiters.lock();
        return finished;
    }
};

ModelTask ModelTask::start(asio::any_io_executor executor, asio::awaitable<void> task) {
    auto state = std::make_shared<State>();
    asio::co_spawn(
        std::move(executor), std::move(task),
        asio::bind_cancellation_slot(state->signal.slot(), [state](std::exception_ptr) { state->finish(); }));
    return ModelTask(std::move(state));
}

void ModelTask::cancel() const {
    if (state_ && !state_->isFinished())
        state_->signal.emit(asio::cancellation_type::terminal);
}

bool ModelTask::finished() const { return !state_ || state_->isFinished(); }

asio::awaitable<void> ModelTask::wait() const {
    if (!state_)
        co_return;
    // The coroutine's own copy keeps the state alive if this handle goes during the wait.
    const auto state = state_;
    const std::function<bool()> running = [state] { return !state->finished; };
    co_await state->waiters.wait(running);
}

}  // namespace vistagon
