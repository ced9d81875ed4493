#pragma once

#include <atomic>
#include <cstddef>
#include <exception>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>
#include <type_traits>
#include <utility>
#include <vector>

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/associated_cancellation_slot.hpp>
#include <boost/asio/associated_executor.hpp>
#include <boost/asio/async_result.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/error.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/system/system_error.hpp>

namespace vistagon {

namespace asio = boost::asio;

namespace detail {

/// One job of a `ThreadPool`: either a worker runs it or it is abandoned (withdrawn before it started, or left
/// queued when the pool shut down), never both.
class ThreadPoolJob {
public:
    virtual ~ThreadPoolJob() = default;
    /// True for the first caller only: whoever claims the job runs or abandons it.
    bool claim() { return !claimed_.exchange(true); }
    /// On a worker: runs the work and hands its outcome to the awaiter's executor.
    virtual void run() = 0;
    /// Hands `operation_aborted` to the awaiter's executor.
    virtual void abandon() = 0;

private:
    std::atomic<bool> claimed_{false};
};

}  // namespace detail

/// A fixed number of worker threads for blocking work (probing files, reading discs, decoding pictures, walking
/// folders), so that no thread that serves requests or runs an event loop ever waits on a disk. The owner decides
/// its life: shutting down (or destroying) the pool withdraws the jobs that have not started and waits for the
/// running ones. It must be shut down before the execution contexts its awaiters resume on are destroyed.
class ThreadPool {
public:
    /// Starts `threads` workers (at least one).
    explicit ThreadPool(std::size_t threads);
    /// Shuts down.
    ~ThreadPool();
    ThreadPool(const ThreadPool&) = delete;
    ThreadPool& operator=(const ThreadPool&) = delete;

    /// Runs `work()` on a worker and resumes the awaiting coroutine on its own executor with the result, or with
    /// what `work` threw. Jobs start in the order they came, as workers become free.
    ///
    /// Cancelling the awaiting coroutine withdraws the job if no worker has taken it yet: the coroutine resumes
    /// at once with `operation_aborted` (thrown) and the work never runs. A job that has started cannot be
    /// interrupted (a blocking call does not return early): the coroutine resumes when it ends, with its outcome,
    /// so the work may refer to anything the coroutine's frame holds. Work given to a pool that has shut down
    /// never runs; the coroutine resumes with `operation_aborted`. The awaiter's execution context is kept busy
    /// until the outcome is handed over.
    template <typename Work>
    asio::awaitable<std::invoke_result_t<Work&>> run(Work work);

    /// Withdraws every job that has not started (their awaiters resume with `operation_aborted`), refuses new
    /// ones, and waits for the running jobs to end; a job blocked for good holds it up. Idempotent.
    void shutdown();

    std::size_t threadCount() const { return threadCount_; }

private:
    template <typename Work, typename Handler, typename Result>
    class Job;

    /// Queues `job`, or abandons it at once after shutdown.
    void submit(std::shared_ptr<detail::ThreadPoolJob> job);

    struct State;  // the queue; shared with the workers, so one that outlives the pool finds it

    const std::size_t threadCount_;
    std::shared_ptr<State> state_;
    std::mutex joinMutex_;
    std::vector<std::thread> threads_;  // under joinMutex_
};

template <typename Work, typename Handler, typename Result>
class ThreadPool::Job final : public detail::ThreadPoolJob {
public:
    Job(Work work, Handler handler)
        : work_(std::move(work)), handler_(std::move(handler)),
          executor_(asio::prefer(asio::get_associated_executor(handler_), asio::execution::outstanding_work.tracked)) {}

    auto cancellationSlot() const { return asio::get_associated_cancellation_slot(handler_); }

    void run() override {
        std::exception_ptr failure;
        std::optional<Result> value;
        try {
            value.emplace(work_());
        } catch (...) {
            failure = std::current_exception();
        }
        complete(failure, std::move(value));
    }

    void abandon() override {
        complete(std::make_exception_ptr(boost::system::system_error(asio::error::operation_aborted)), std::nullopt);
    }

private:
    void complete(std::exception_ptr failure, std::optional<Result> value) {
        // Posted, never run on the worker: the awaiter resumes on its own executor. The slot is cleared there too,
        // where cancellation is emitted, so the two never race. The worker lets go of the awaiter's context the
        // moment the outcome is queued (the awaiter may end it right after); the tracked work goes with the
        // handler and ends on that context's own thread.
        const auto untracked = asio::prefer(executor_, asio::execution::outstanding_work.untracked);
        asio::post(untracked, [handler = std::move(handler_), tracked = std::move(executor_), failure,
                               value = std::move(value)]() mutable {
            asio::get_associated_cancellation_slot(handler).clear();
            std::move(handler)(failure, std::move(value));
        });
    }

    Work work_;
    Handler handler_;
    asio::any_io_executor executor_;  // tracks outstanding work until the outcome is handed over
};

template <typename Work>
asio::awaitable<std::invoke_result_t<Work&>> ThreadPool::run(Work work) {
    using Result = std::invoke_result_t<Work&>;
    static_assert(!std::is_reference_v<Result>, "A pool job returns a value.");
    // void results travel as an empty struct, so one job type serves both.
    struct Nothing {};
    using Carried = std::conditional_t<std::is_void_v<Result>, Nothing, Result>;
    auto carried = [work = std::move(work)]() mutable -> Carried {
        if constexpr (std::is_void_v<Result>) {
            work();
            return Nothing{};
        } else {
            return work();
        }
    };
    auto initiate = [this](auto handler, auto job) {
        using Handler = decltype(handler);
        auto queued = std::make_shared<Job<decltype(job), Handler, Carried>>(std::move(job), std::move(handler));
        auto slot = queued->cancellationSlot();
        if (slot.is_connected())
            slot.assign([queued](asio::cancellation_type) {
                if (queued->claim())
                    queued->abandon();
            });
        submit(std::move(queued));
    };
    auto operation =
        asio::async_initiate<const asio::use_awaitable_t<>&, void(std::exception_ptr, std::optional<Carried>)>(
            std::move(initiate), asio::use_awaitable, std::move(carried));
    auto outcome = co_await std::move(operation);
    if constexpr (!std::is_void_v<Result>)
        co_return std::move(*outcome);
}

}  // namespace vistagon
