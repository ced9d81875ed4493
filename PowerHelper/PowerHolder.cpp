#include "PowerHelper/PowerHolder.h"

#include <memory>
#include <utility>
#include <vector>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>

namespace vistagon {

namespace {

// Sweeps every 15 s for as long as the holder lives; a destroyed holder ends the loop at its next wake.
asio::awaitable<void> sweepLoop(Clock& clock, std::weak_ptr<bool> alive, PowerHolder* holder) {
    auto next = clock.now() + PowerHolder::sweepInterval;
    for (;;) {
        co_await clock.sleepUntil(next);
        if (alive.expired())
            co_return;
        holder->sweep();
        next += PowerHolder::sweepInterval;
    }
}

}  // namespace

PowerHolder::PowerHolder(asio::any_io_executor executor, Clock& clock, SleepSetting& setting, Logger logger,
                         std::function<void()> exitProcess)
    : executor_(std::move(executor)), clock_(clock), setting_(setting), logger_(std::move(logger)),
      exitProcess_(std::move(exitProcess)), idleSince_(clock.now()), alive_(std::make_shared<bool>(true)) {}

PowerHolder::~PowerHolder() = default;

void PowerHolder::start() {
    restoreLeftover();
    asio::co_spawn(executor_, sweepLoop(clock_, alive_, this), asio::detached);
}

void PowerHolder::connectionOpened(ConnectionId id) {
    connections_.insert(id);
    idleSince_.reset();
}

bool PowerHolder::hold(ConnectionId id) {
    if (!connections_.contains(id))
        return false;
    const bool first = heartbeats_.empty();
    heartbeats_[id] = clock_.now();
    if (first)
        logger_.notice("Hold began");
    return apply();
}

bool PowerHolder::release(ConnectionId id) {
    if (heartbeats_.erase(id) > 0)
        logger_.notice("Hold ended by the app");
    return apply();
}

void PowerHolder::connectionClosed(ConnectionId id) {
    connections_.erase(id);
    if (heartbeats_.erase(id) > 0)
        logger_.notice("Hold ended because the connection closed");
    apply();
    if (connections_.empty())
        idleSince_ = clock_.now();
}

void PowerHolder::sweep() {
    if (exited_)
        return;
    const auto now = clock_.now();
    std::vector<ConnectionId> expired;
    for (const auto& [id, last] : heartbeats_)
        if (now - last > heartbeatLimit)
            expired.push_back(id);
    for (const auto id : expired) {
        heartbeats_.erase(id);
        logger_.notice("Hold ended because the heartbeat stopped");
    }
    if (!expired.empty())
        apply();
    if (idleSince_ && heartbeats_.empty() && !disabledBySelf_ && now - *idleSince_ > idleLimit) {
        logger_.info("Exiting while idle");
        exited_ = true;
        exitProcess_();
    }
}

void PowerHolder::terminate() {
    if (exited_)
        return;
    if (disabledBySelf_ && setting_.turnOn()) {
        disabledBySelf_ = false;
        setting_.removeMarker();
        logger_.notice("Sleep restored");
    }
    logger_.notice("Stopped by systemd");
    exited_ = true;
    exitProcess_();
}

void PowerHolder::restoreLeftover() {
    if (!setting_.markerExists())
        return;
    logger_.notice("Restoring sleep left off by an earlier run");
    // The lock of the earlier run died with its process; what is left to undo is the marker and the sleep it held off.
    if (setting_.turnOn()) {
        setting_.removeMarker();
        setting_.sleepIfLidClosed();
    }
}

bool PowerHolder::apply() {
    if (!heartbeats_.empty()) {
        if (disabledBySelf_)
            return setting_.isDisabled();
        // Someone else turned lid sleep off: theirs to keep, neither marked nor restored by us.
        if (setting_.isDisabled())
            return true;
        // The marker goes first: a crash between the two steps leaves a marker, never an unmarked change.
        setting_.writeMarker();
        if (setting_.turnOff()) {
            disabledBySelf_ = true;
            logger_.notice("Sleep turned off");
        } else {
            setting_.removeMarker();
        }
        return setting_.isDisabled();
    }
    if (disabledBySelf_ && setting_.turnOn()) {
        disabledBySelf_ = false;
        setting_.removeMarker();
        logger_.notice("Sleep restored");
        setting_.sleepIfLidClosed();
    }
    return false;
}

}  // namespace vistagon
