#pragma once

#include <chrono>
#include <cstddef>
#include <memory>
#include <string>

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>

#include "Platform/Clock.h"

namespace vistagon {

/// A group of cancellable tasks, each under a name: starting a task under a name cancels the task that had that
/// name (model loops restart this way). Use from the group's executor only.
class NamedTasks {
public:
    explicit NamedTasks(asio::any_io_executor executor);
    /// Cancels every task; does not wait (use `cancelAllAndWait` on shutdown).
    ~NamedTasks();
    NamedTasks(const NamedTasks&) = delete;
    NamedTasks& operator=(const NamedTasks&) = delete;

    /// Runs `task` on the group's executor under `name`, cancelling (terminal cancellation) the task that had the
    /// name. The group keeps the task's frame until it ends; a task's exception ends that task only.
    void start(const std::string& name, asio::awaitable<void> task);
    /// Cancels the task under `name`, if any.
    void cancel(const std::string& name);
    void cancelAll();

    /// Whether a task that has not been replaced or cancelled runs under `name`.
    bool isRunning(const std::string& name) const;
    /// Tasks that have not ended yet, cancelled ones included.
    std::size_t runningCount() const;

    /// Cancels every task and waits until all have ended, at most `limit` on `clock`. True when all ended.
    /// Runs on the awaiting coroutine's executor.
    asio::awaitable<bool> cancelAllAndWait(Clock& clock, Clock::Duration limit);
    /// The same without a limit: for an owner whose tasks use it, which may go only once every task has ended.
    asio::awaitable<void> cancelAllAndWait();

    struct State;  // opaque; shared with the completion handlers of the tasks

private:
    asio::any_io_executor executor_;
    std::shared_ptr<State> state_;
};

}  // namespace vistagon
