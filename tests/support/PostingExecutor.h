#pragma once

#include <cstddef>
#include <deque>
#include <memory>
#include <mutex>
#include <utility>

#include <boost/asio/execution.hpp>
#include <boost/asio/execution_context.hpp>

namespace vistagon::test {

/// A queue of work that the test runs by hand, standing in for a GUI thread's event queue: a main executor that is
/// no io_context (no timers, no sockets of its own). Work may be posted from any thread.
class PostingQueue : public boost::asio::execution_context {
public:
    PostingQueue() = default;
    ~PostingQueue() {
        shutdown();
        destroy();
    }

    template <typename Function>
    void post(Function function) {
        const std::lock_guard guard(mutex_);
        work_.push_back(std::make_unique<Job<Function>>(std::move(function)));
    }

    /// Runs the work queued now (not what it queues meanwhile); how many ran.
    std::size_t runQueued() {
        std::deque<std::unique_ptr<Work>> ready;
        {
            const std::lock_guard guard(mutex_);
            ready.swap(work_);
        }
        for (auto& job : ready)
            job->run();
        return ready.size();
    }

    std::size_t size() const {
        const std::lock_guard guard(mutex_);
        return work_.size();
    }

private:
    struct Work {
        virtual ~Work() = default;
        virtual void run() = 0;
    };
    template <typename Function>
    struct Job final : Work {
        explicit Job(Function function) : function(std::move(function)) {}
        void run() override { std::move(function)(); }
        Function function;
    };

    mutable std::mutex mutex_;
    std::deque<std::unique_ptr<Work>> work_;
};

/// The executor of a `PostingQueue`: every submission is queued, never run inline.
class PostingExecutor {
public:
    explicit PostingExecutor(PostingQueue& queue) : queue_(&queue) {}

    boost::asio::execution_context& query(boost::asio::execution::context_t) const noexcept { return *queue_; }
    static constexpr boost::asio::execution::blocking_t::never_t query(boost::asio::execution::blocking_t) noexcept {
        return {};
    }
    PostingExecutor require(boost::asio::execution::blocking_t::never_t) const { return *this; }

    template <typename Function>
    void execute(Function function) const {
        queue_->post(std::move(function));
    }

    bool operator==(const PostingExecutor&) const = default;

private:
    PostingQueue* queue_;
};

}  // namespace vistagon::test
