#pragma once

#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "Platform/Clock.h"
#include "VistagonServer/Media/TelevisionPlaybackState.h"

namespace vistagon {

class LogindSleepHold;

/// The one record of what keeps the machine awake: streams that TVs hold open on the media server (keyed by the
/// TV's IP address) and the playing or paused TVs the playback monitor follows (keyed by the host of the TV's
/// control URL, see `televisionKey`). From them it derives `held`; each change of `held` calls the hold action once,
/// then the observers in registration order.
///
/// Every operation runs its change, the re-evaluation, the hold action and the observers under one lock, so they
/// see the changes in order; they must not call back into the guard. Callable from any thread. A pause holds for
/// 30 minutes, measured only when an operation runs: the monitor's regular samples end it.
class SleepGuard {
public:
    using Instant = Clock::Instant;

    struct Playing {
        bool operator==(const Playing&) const = default;
    };
    /// `since` is when the pause was first seen.
    struct Paused {
        Instant since;
        bool operator==(const Paused&) const = default;
    };
    using State = std::variant<Playing, Paused>;
    using Monitored = std::map<std::string, State, std::less<>>;

    /// Called with the new value of `held` each time it changes.
    using Hold = std::function<void(bool)>;
    using Observer = std::function<void(bool)>;

    /// A paused TV holds the machine for less than this.
    static constexpr std::chrono::seconds pauseGrace{1800};
    /// The reason given for the default hold's sleep lock.
    static constexpr std::string_view reason = "A TV is playing a video from Vistagon";

    /// The process-wide guard with the default hold; it lives as long as the process.
    static SleepGuard& shared();

    /// Without a hold action the guard keeps a logind sleep lock itself (`LogindSleepHold`), logging once to the
    /// "Power" category when there is none to take. `clock` times the pauses and must outlive the guard.
    explicit SleepGuard(Hold hold = {}, Clock& clock = SystemClock::shared());
    ~SleepGuard();
    SleepGuard(const SleepGuard&) = delete;
    SleepGuard& operator=(const SleepGuard&) = delete;

    /// One more open stream for `client`. Each operation works with one time: `now`, or the clock's when absent.
    void streamOpened(std::string_view client, std::optional<Instant> now = std::nullopt);
    /// One stream of `client` fewer; its entry goes with its last stream. A client without streams only re-evaluates.
    void streamClosed(std::string_view client, std::optional<Instant> now = std::nullopt);

    /// A sample of a followed TV: playing and loading make it playing; paused starts a pause unless one runs
    /// already; stopped, idle, unknown and unavailable keep the TV's last state.
    void update(std::string_view television, TelevisionPlaybackState state, std::optional<Instant> now = std::nullopt);
    /// Stops following a TV.
    void forget(std::string_view television, std::optional<Instant> now = std::nullopt);
    /// Applies `apply` to the followed TVs under the lock, then re-evaluates at `now`.
    void change(Instant now, const std::function<void(Monitored&)>& apply);

    /// Adds an observer and calls it at once with the current value.
    void observe(Observer observer);
    bool held() const;

    /// The key of a TV with this control URL: its host (without brackets, so that it equals the client address of
    /// its requests), or the whole text when it has no host.
    static std::string televisionKey(std::string_view controlURL);

private:
    Instant timeOf(std::optional<Instant> now) const { return now ? *now : clock_.now(); }
    bool holdingKeyExists(Instant now) const;
    void reevaluate(Instant now);

    Clock& clock_;
    std::unique_ptr<LogindSleepHold> sleepLock_;  // only with the default hold
    mutable std::mutex lock_;
    Monitored monitored_;
    std::map<std::string, int, std::less<>> streams_;
    bool held_ = false;
    Hold hold_;
    std::vector<Observer> observers_;
};

}  // namespace vistagon
