#pragma once

#include <cstddef>
#include <map>
#include <mutex>
#include <optional>
#include <utility>

#include "Platform/UUID.h"

namespace vistagon {

/// The child processes a stream runs for its responses, each under its response's UUID, until the stream closes
/// for good. A handle's `stop()` (through a pointer for a pointer) ends its process from any thread; it is always
/// called outside the lock. Thread-safe.
template <typename Handle>
class RunningProcesses {
public:
    RunningProcesses() = default;
    RunningProcesses(const RunningProcesses&) = delete;
    RunningProcesses& operator=(const RunningProcesses&) = delete;

    /// Registers `handle` under `id`. Once closed, stops it instead and gives false.
    bool add(const UUID& id, Handle handle) {
        {
            const std::lock_guard guard(lock_);
            if (!closed_) {
                processes_.insert_or_assign(id, std::move(handle));
                return true;
            }
        }
        stopOne(handle);
        return false;
    }

    /// Takes the process out and stops it, if it is still there.
    void stop(const UUID& id) {
        std::optional<Handle> taken;
        {
            const std::lock_guard guard(lock_);
            if (const auto found = processes_.find(id); found != processes_.end()) {
                taken.emplace(std::move(found->second));
                processes_.erase(found);
            }
        }
        if (taken)
            stopOne(*taken);
    }

    /// Idempotent and final: stops every process; later ones are refused.
    void close() {
        std::map<UUID, Handle> taken;
        {
            const std::lock_guard guard(lock_);
            closed_ = true;
            taken.swap(processes_);
        }
        for (auto& [id, handle] : taken)
            stopOne(handle);
    }

    bool isClosed() const {
        const std::lock_guard guard(lock_);
        return closed_;
    }

    std::size_t count() const {
        const std::lock_guard guard(lock_);
        return processes_.size();
    }

    /// Stops the process of one response however the response ends, a coroutine frame destroyed while it waits
    /// included. The registry must outlive it.
    class Lease {
    public:
        Lease(RunningProcesses& processes, const UUID& id) : processes_(processes), id_(id) {}
        ~Lease() { processes_.stop(id_); }
        Lease(const Lease&) = delete;
        Lease& operator=(const Lease&) = delete;

    private:
        RunningProcesses& processes_;
        UUID id_;
    };

private:
    static void stopOne(Handle& handle) {
        if constexpr (requires { handle->stop(); })
            handle->stop();
        else
            handle.stop();
    }

    mutable std::mutex lock_;
    bool closed_ = false;
    std::map<UUID, Handle> processes_;
};

}  // namespace vistagon
