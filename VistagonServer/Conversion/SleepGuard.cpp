/*
 * Decides whether the machine must stay awake from two maps under one lock: open stream counts per
 * client and the last playback state per followed TV. Each change to either map ends in
 * reevaluate, which derives the answer afresh and reports it only when it differs from the last
 * one. No timer runs here, so a pause that outlasts its grace is noticed at the next operation.
 */
#include "VistagonServer/Conversion/SleepGuard.h"

#include <utility>

#include <boost/url/parse.hpp>

#include "Platform/LogindSleepHold.h"
#include "VistagonServer/VistagonLog.h"

namespace vistagon {

SleepGuard& SleepGuard::shared() {
    // Never destroyed: serving threads may still close streams while the process exits.
    static SleepGuard* const guard = new SleepGuard();
    return *guard;
}

SleepGuard::SleepGuard(Hold hold, Clock& clock) : clock_(clock), hold_(std::move(hold)) {
    if (!hold_) {
        // The lambda below keeps a bare pointer to this object. That holds because sleepLock_ is
        // declared before hold_ and is therefore destroyed after it.
        sleepLock_ = std::make_unique<LogindSleepHold>(std::string(reason), VistagonLog::power());
        // Asked under the guard's lock on a serving thread: logind's round trip happens on the hold's own thread.
        hold_ = [lock = sleepLock_.get()](bool held) { lock->requestHeld(held); };
    }
}

// Defined here because the header only forward-declares LogindSleepHold, and destroying the
// unique_ptr needs the complete type.
SleepGuard::~SleepGuard() = default;

void SleepGuard::streamOpened(std::string_view client, std::optional<Instant> now) {
    const Instant at = timeOf(now);
    std::lock_guard guard(lock_);
    auto found = streams_.find(client);
    if (found == streams_.end())
        found = streams_.emplace(std::string(client), 0).first;
    found->second += 1;
    reevaluate(at);
}

void SleepGuard::streamClosed(std::string_view client, std::optional<Instant> now) {
    const Instant at = timeOf(now);
    std::lock_guard guard(lock_);
    if (const auto found = streams_.find(client); found != streams_.end()) {
        // Erasing at the last stream matters: holdingKeyExists looks only at whether a client has
        // an entry, so one left at 0 would keep the machine awake.
        if (found->second <= 1)
            streams_.erase(found);
        else
            found->second -= 1;
    }
    reevaluate(at);
}

void SleepGuard::update(std::string_view television, TelevisionPlaybackState state, std::optional<Instant> now) {
    const Instant at = timeOf(now);
    change(at, [&](Monitored& monitored) {
        switch (state) {
        case TelevisionPlaybackState::playing:
        case TelevisionPlaybackState::loading: monitored.insert_or_assign(std::string(television), Playing{}); break;
        case TelevisionPlaybackState::paused: {
            // Later paused samples keep the first pause time, so the grace runs from when the pause began.
            const auto found = monitored.find(television);
            if (found == monitored.end() || !std::holds_alternative<Paused>(found->second))
                monitored.insert_or_assign(std::string(television), Paused{at});
            break;
        }
        // The state stays, but change still re-evaluates: a TV paused at 0 s that reports idle at
        // 1800 s loses its hold then, if nothing else holds.
        case TelevisionPlaybackState::stopped:
        case TelevisionPlaybackState::idle:
        case TelevisionPlaybackState::unknown:
        case TelevisionPlaybackState::unavailable: break;
        }
    });
}

void SleepGuard::forget(std::string_view television, std::optional<Instant> now) {
    change(timeOf(now), [&](Monitored& monitored) {
        if (const auto found = monitored.find(television); found != monitored.end())
            monitored.erase(found);
    });
}

void SleepGuard::change(Instant now, const std::function<void(Monitored&)>& apply) {
    std::lock_guard guard(lock_);
    apply(monitored_);
    reevaluate(now);
}

void SleepGuard::observe(Observer observer) {
    std::lock_guard guard(lock_);
    observers_.push_back(std::move(observer));
    // Called under the same lock as the registration, so no change can slip in between and the
    // first value is current.
    observers_.back()(held_);
}

bool SleepGuard::held() const {
    std::lock_guard guard(lock_);
    return held_;
}

bool SleepGuard::holdingKeyExists(Instant now) const {
    // A followed TV is judged by its state alone: a long pause releases the machine even with a stream still open.
    for (const auto& [key, state] : monitored_) {
        if (std::holds_alternative<Playing>(state))
            return true;
        // Only Paused is left here, so the get cannot throw. The bound is strict: a pause of 1799
        // s still holds, one of 1800 s does not.
        if (now - std::get<Paused>(state).since < pauseGrace)
            return true;
    }
    // Streams count only for clients that are not followed, such as a TV whose playback has not
    // been sampled yet.
    for (const auto& [client, count] : streams_)
        if (!monitored_.contains(client))
            return true;
    return false;
}

// Callers hold lock_ already; it is not recursive, so locking here would deadlock.
void SleepGuard::reevaluate(Instant now) {
    const bool held = holdingKeyExists(now);
    if (held == held_)
        return;
    held_ = held;
    hold_(held);
    for (const auto& observer : observers_)
        observer(held);
}

// Scheme, port and path are dropped so that the key can match a client in streams_. If the two
// differed, a long-paused TV with an open stream would count as an unfollowed client and keep
// holding.
std::string SleepGuard::televisionKey(std::string_view controlURL) {
    const auto parsed = boost::urls::parse_uri(controlURL);
    if (!parsed || !parsed->has_authority() || parsed->host_address().empty())
        return std::string(controlURL);
    return std::string(parsed->host_address());
}

}  // namespace vistagon
