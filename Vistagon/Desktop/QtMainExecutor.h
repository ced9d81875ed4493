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

private:
    struct Receiver;
    std::unique_ptr<Receiver> receiver_;
};

/// The main executor of the application: every submission is queued on the GUI thread, never run inline.
class QtMainExecutor {
public:
    explicit QtMainExecutor(QtMainContext& context) : context_(&context) {}

    boost::asio::execution_context& query(boost::asio::execution::context_t) const noexcept { return *context_; }
    static constexpr boost::asio::execution::blocking_t::never_t query(boost::asio::execution::blocking_t) noexcept {
        return {};
    }
    QtMainExecutor require(boost::asio::execution::blocking_t::never_t) const { return *this; }

    template <typename Function>
    void execute(Function function) const {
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
};

}  // namespace vistagon
