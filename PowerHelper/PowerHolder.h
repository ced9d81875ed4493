#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <set>

#include <boost/asio/any_io_executor.hpp>

#include "Platform/Clock.h"
#include "Platform/Log.h"
#include "PowerHelper/SleepSetting.h"

namespace vistagon {

/// The helper's one state object: which connections are open and which of them hold the machine awake, when sleep
/// is turned off or restored, which holds lost their heartbeat, and when the process has nothing left to do.
/// Everything runs on its executor (the daemon's one thread); times are measured on the clock's continuous time,
/// so a change of the wall clock neither ends a live hold nor keeps a dead one.
class PowerHolder {
public:
    using ConnectionId = std::uint64_t;

    static constexpr std::chrono::seconds sweepInterval{15};
    /// A hold whose last heartbeat is older than this ends at the next sweep.
    static constexpr std::chrono::seconds heartbeatLimit{180};
    /// The process ends at the first sweep after it has been idle this long.
    static constexpr std::chrono::seconds idleLimit{60};

    /// `exitProcess` ends the process with status 0 (the daemon stops its loop; tests record the call). `clock` and
    /// `setting` must outlive the holder.
    PowerHolder(asio::any_io_executor executor, Clock& clock, SleepSetting& setting, Logger logger,
                std::function<void()> exitProcess);
    ~PowerHolder();
    PowerHolder(const PowerHolder&) = delete;
    PowerHolder& operator=(const PowerHolder&) = delete;

    /// Restores sleep left off by an earlier run and starts the sweep timer (first after 15 s, then every 15 s).
    /// Call once, before any connection is accepted.
    void start();

    /// A caller passed the check and is connected; the idle clock stops.
    void connectionOpened(ConnectionId id);
    /// Records or refreshes the connection's hold; whether system sleep is off afterwards. False for an unknown
    /// connection, which changes nothing.
    bool hold(ConnectionId id);
    /// Ends the connection's hold, if any; whether system sleep is off afterwards.
    bool release(ConnectionId id);
    /// The connection is gone; its hold ends at once.
    void connectionClosed(ConnectionId id);
    /// Ends holds without a heartbeat for more than `heartbeatLimit`, then ends the process when idle too long.
    void sweep();
    /// SIGTERM: restores sleep when this process turned it off, logs and ends the process. Never sleeps the machine.
    void terminate();

    /// Whether this process turned sleep off and has not turned it back on.
    bool disabledBySelf() const { return disabledBySelf_; }
    std::size_t holdCount() const { return heartbeats_.size(); }

private:
    void restoreLeftover();
    bool apply();

    asio::any_io_executor executor_;
    Clock& clock_;
    SleepSetting& setting_;
    Logger logger_;
    std::function<void()> exitProcess_;
    std::set<ConnectionId> connections_;
    std::map<ConnectionId, Clock::Instant> heartbeats_;
    bool disabledBySelf_ = false;
    std::optional<Clock::Instant> idleSince_;
    bool exited_ = false;
    std::shared_ptr<bool> alive_;  // the sweep loop's weak view of this object
};

}  // namespace vistagon
