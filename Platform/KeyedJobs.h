#pragma once

#include <algorithm>
#include <cstddef>
#include <deque>
#include <exception>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <utility>

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/this_coro.hpp>

#include "Platform/AsyncWaitList.h"

namespace vistagon {

/// Values made by at most one job per key at a time: the first caller of a key starts its job as a task of its own,
/// later callers of that key wait for the same job, and a value made is kept for the next callers. A job that fails
/// (throws) is forgotten before its waiters hear of it, so the next caller starts it again. A key may carry a
/// version: a caller with another version than the key's entry replaces it (a running job then finishes only for
/// those already waiting). With a limit, only that many values are kept, the oldest going first. Thread-safe.
template <typename Key, typename Value>
class KeyedJobs {
public:
    using Job = asio::awaitable<Value>;
    /// Called under the lock when a key needs a job: gives the job, or nothing to start none. What it throws reaches
    /// the caller, and nothing starts. It must not call back into these jobs.
    using Start = std::function<std::optional<Job>()>;

    /// One job's outcome, shared by everyone waiting for it.
    class Run {
    public:
        /// The value made, or the job's exception rethrown. At once when the job is done; otherwise resumes on the
        /// awaiting coroutine's executor. Cancelling the wait throws `operation_aborted` and leaves the job running.
        asio::awaitable<Value> outcome() {
            {
                const auto held = waiters_.lock();
                if (finished_)
                    co_return result();
            }
            const std::function<bool()> waiting = [this] { return !finished_; };
            co_await waiters_.wait(waiting);
            const auto held = waiters_.lock();
            co_return result();
        }

    private:
        friend KeyedJobs;

        Value result() const {
            if (failure_)
                std::rethrow_exception(failure_);
            return *value_;
        }

        void finish(std::optional<Value> value, std::exception_ptr failure) {
            const auto held = waiters_.lock();
            value_ = std::move(value);
            failure_ = std::move(failure);
            finished_ = true;
            waiters_.wakeAll(held);
        }

        AsyncWaitList waiters_;
        bool finished_ = false;  // these three under the list's lock
        std::optional<Value> value_;
        std::exception_ptr failure_;
    };

    /// `keptLimit`: the most values kept (at least 1); nothing keeps each value until its key gets another version.
    explicit KeyedJobs(std::optional<std::size_t> keptLimit = std::nullopt)
        : state_(std::make_shared<State>(keptLimit ? std::optional<std::size_t>(std::max<std::size_t>(*keptLimit, 1))
                                                   : std::nullopt)) {}

    /// The run of `key` at `version`: the kept or running one, or a new one whose job `start` gives, spawned on
    /// `executor`; nothing when `start` gives no job. The job runs to its end whoever still waits for it, also after
    /// these jobs are gone.
    std::shared_ptr<Run> run(const Key& key, const std::string& version, const asio::any_io_executor& executor,
                             const Start& start) {
        std::shared_ptr<Run> run;
        std::optional<Job> job;
        {
            const std::lock_guard lock(state_->mutex);
            const auto found = state_->entries.find(key);
            if (found != state_->entries.end() && found->second.version == version)
                return found->second.run;
            job = start();
            if (!job)
                return nullptr;
            run = std::make_shared<Run>();
            if (found == state_->entries.end()) {
                state_->entries.emplace(key, Entry{version, run, false});
            } else {
                state_->unkeep(key, found->second);
                found->second = Entry{version, run, false};
            }
        }
        asio::co_spawn(executor, complete(state_, key, run, std::move(*job)), asio::detached);
        return run;
    }

    /// The value of `key` at `version`, as `run` finds or starts it on the awaiting coroutine's executor; `start`
    /// must give a job here. Throws what `start` or the job throws.
    asio::awaitable<Value> value(Key key, std::string version, Start start) {
        const auto executor = co_await asio::this_coro::executor;
        const auto found = run(key, version, executor, start);
        if (!found)
            throw std::logic_error("A keyed job was asked for but not started.");
        co_return co_await found->outcome();
    }

    bool isKept(const Key& key) const {
        const std::lock_guard lock(state_->mutex);
        const auto found = state_->entries.find(key);
        return found != state_->entries.end() && found->second.kept;
    }

    std::size_t keptCount() const {
        const std::lock_guard lock(state_->mutex);
        std::size_t count = 0;
        for (const auto& [key, entry] : state_->entries)
            count += entry.kept ? 1 : 0;
        return count;
    }

private:
    struct Entry {
        std::string version;
        std::shared_ptr<Run> run;
        bool kept = false;  // its job made a value
    };

    struct State {
        explicit State(std::optional<std::size_t> limit) : limit(limit) {}

        const std::optional<std::size_t> limit;
        std::mutex mutex;
        std::map<Key, Entry> entries;
        std::deque<Key> keptOrder;  // with a limit: oldest first

        void unkeep(const Key& key, const Entry& entry) {
            if (entry.kept && limit)
                std::erase(keptOrder, key);
        }

        // A job ended: its value is kept, its failure forgotten, unless another run took its key meanwhile.
        void settle(const Key& key, const std::shared_ptr<Run>& run, bool succeeded) {
            const std::lock_guard lock(mutex);
            const auto found = entries.find(key);
            if (found == entries.end() || found->second.run != run)
                return;
            if (!succeeded) {
                entries.erase(found);
                return;
            }
            found->second.kept = true;
            if (!limit)
                return;
            keptOrder.push_back(key);
            while (keptOrder.size() > *limit) {
                entries.erase(keptOrder.front());
                keptOrder.pop_front();
            }
        }
    };

    static asio::awaitable<void> complete(std::weak_ptr<State> weakState, Key key, std::shared_ptr<Run> run, Job job) {
        std::optional<Value> value;
        std::exception_ptr failure;
        try {
            Value made = co_await std::move(job);
            value.emplace(std::move(made));
        } catch (...) {
            failure = std::current_exception();
        }
        if (const auto state = weakState.lock())
            state->settle(key, run, failure == nullptr);
        run->finish(std::move(value), std::move(failure));
    }

    std::shared_ptr<State> state_;
};

}  // namespace vistagon
