#pragma once

#include <memory>

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>

namespace vistagon {

/// A task a model keeps in a field (a skip's pause, a picked video's copy): started on the model's executor,
/// cancellable, and compared by identity, so writing the same task again notifies nobody.
class ModelTask {
public:
    /// Starts `task` on `executor` at once; it keeps running when every handle is gone.
    static ModelTask start(boost::asio::any_io_executor executor, boost::asio::awaitable<void> task);

    /// Asks the task to stop (terminal cancellation). Call it on the task's executor; does nothing once it ended.
    void cancel() const;
    /// Whether the task has ended (normally, by an error or cancelled).
    bool finished() const;
    /// Waits until the task has ended (at once when it has). Cancelling the waiter throws `operation_aborted` and
    /// leaves the task running.
    boost::asio::awaitable<void> wait() const;

    bool operator==(const ModelTask& other) const { return state_ == other.state_; }

    struct State;

private:
    explicit ModelTask(std::shared_ptr<State> state) : state_(std::move(state)) {}
    std::shared_ptr<State> state_;
};

}  // namespace vistagon
