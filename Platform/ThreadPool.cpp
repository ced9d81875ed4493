/*
 * Starts queued jobs in first-in, first-out order on a fixed set of worker threads. submit()
 * queues a job and wakes one worker, which must claim the job before running it. shutdown(), also
 * called by the destructor, stops intake, abandons what is still queued and joins the workers.
 * Workers share ownership of the state, so one detached by its own job can still lock the mutex
 * after the pool is gone.
 */
#include "Platform/ThreadPool.h"

#include <algorithm>
#include <condition_variable>
#include <deque>

namespace vistagon {

struct ThreadPool::State {
    std::mutex mutex;
    std::condition_variable wakeUp;
    std::deque<std::shared_ptr<detail::ThreadPoolJob>> queue;  // under mutex
    bool stopping = false;                                     // under mutex

    void work() {
        for (;;) {
            std::shared_ptr<detail::ThreadPoolJob> job;
            {
                std::unique_lock lock(mutex);
                wakeUp.wait(lock, [this] { return stopping || !queue.empty(); });
                // An empty queue after the wait means the pool is stopping.
                if (queue.empty())
                    return;
                job = std::move(queue.front());
                queue.pop_front();
            }
            // A job its awaiter withdrew stays queued until a worker passes it by.
            if (job->claim())
                job->run();
        }
    }
};

ThreadPool::ThreadPool(std::size_t threads)
    : threadCount_(std::max<std::size_t>(threads, 1)), state_(std::make_shared<State>()) {
    const std::lock_guard guard(joinMutex_);
    threads_.reserve(threadCount_);
    for (std::size_t index = 0; index < threadCount_; ++index)
        threads_.emplace_back([state = state_] { state->work(); });
}

ThreadPool::~ThreadPool() { shutdown(); }

void ThreadPool::submit(std::shared_ptr<detail::ThreadPoolJob> job) {
    {
        const std::lock_guard guard(state_->mutex);
        if (!state_->stopping) {
            state_->queue.push_back(std::move(job));
            state_->wakeUp.notify_one();
            return;
        }
    }
    // Reached once the pool is stopping, with the lock released, so abandon() runs without the
    // state's mutex held.
    if (job->claim())
        job->abandon();
}

void ThreadPool::shutdown() {
    std::deque<std::shared_ptr<detail::ThreadPoolJob>> left;
    {
        const std::lock_guard guard(state_->mutex);
        state_->stopping = true;
        // Flag and swap share one lock, so no submit can add a job to the queue after this.
        left.swap(state_->queue);
    }
    state_->wakeUp.notify_all();
    for (auto& job : left)
        if (job->claim())
            job->abandon();
    const std::lock_guard guard(joinMutex_);
    for (auto& thread : threads_) {
        // A job that shuts down its own pool cannot wait for itself: its worker ends once the job returns.
        if (thread.get_id() == std::this_thread::get_id())
            thread.detach();
        else if (thread.joinable())
            thread.join();
    }
    // A repeated call then finds no threads to wait for.
    threads_.clear();
}

}  // namespace vistagon
