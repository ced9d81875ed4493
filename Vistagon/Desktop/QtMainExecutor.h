#pragma once

#include <memory>
#include <utility>

#include <boost/asio/execution.hpp>
#include <boost/asio/execution_context.hpp>

namespace vistagon {

/// The GUI thread as an Asio execution context: work handed to its executor runs on the thread of the Qt event loop,
/// one piece at a time, in the order it was handed over. Timers and sockets waited on from it are served by Asio's
/// own reactor thread and resume here. Made on the GUI thread after the application object; work still queued when
/// it goes is dropped.
class QtMainContext : public boost::asio::execution_context {
public:
    QtMainContext();
    ~QtMainContext();
    QtMainContext(const QtMainContext&) = delete;
    QtMainContext& operator=(const QtMainContext&) = delete;

    /// A piece of work, erased.
    struct Work {
        virtual ~Work() = default;
        virtual void run() = 0;
    };

    /// Any thread: queues `work` on the GUI thread's event queue.
    void post(std::unique_ptr<Work> work);
    /// Whether the caller is on the GUI thread.
    bool runningInThisThread() const;

private:
    struct Receiver;
    std::unique_ptr<Receiver> receiver_;
};

/// The main executor of the application, with an io_context executor's manners: work posted (blocking.never) is
/// queued on the GUI thread; work executed or dispatched runs at once when handed over on the GUI thread and is
/// queued from any other. Asio relies on that: a coroutine's cancellation is handed on by `dispatch` and names state
/// that the coroutine's end frees.
class QtMainExecutor {
public:
    explicit QtMainExecutor(QtMainContext& context) : context_(&context) {}

    boost::asio::execution_context& query(boost::asio::execution::context_t) const noexcept { return *context_; }
    boost::asio::execution::blocking_t query(boost::asio::execution::blocking_t) const noexcept {
        if (inline_)
            return boost::asio::execution::blocking.possibly;
        return boost::asio::execution::blocking.never;
    }
    QtMainExecutor require(boost::asio::execution::blocking_t::never_t) const {
        auto queued = *this;
        queued.inline_ = false;
        return queued;
    }
    QtMainExecutor require(boost::asio::execution::blocking_t::possibly_t) const {
        auto possibly = *this;
        possibly.inline_ = true;
        return possibly;
    }

    template <typename Function>
    void execute(Function function) const {
        if (inline_ && context_->runningInThisThread()) {
            std::move(function)();
            return;
        }
        struct Job final : QtMainContext::Work {
            explicit Job(Function function) : function(std::move(function)) {}
            void run() override { std::move(function)(); }
            Function function;
        };
        context_->post(std::make_unique<Job>(std::move(function)));
    }

    bool operator==(const QtMainExecutor&) const = default;

private:
    QtMainContext* context_;
    bool inline_ = true;
};

}  // namespace vistagon
