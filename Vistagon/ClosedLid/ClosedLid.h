#pragma once

#include <chrono>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include <boost/asio/awaitable.hpp>
#include <boost/signals2/connection.hpp>

#include "Platform/AsyncExecutor.h"
#include "Platform/Clock.h"
#include "Platform/NamedTasks.h"
#include "Vistagon/ClosedLid/ClosedLidPolicy.h"
#include "Vistagon/ClosedLid/ExplanationPrompt.h"
#include "Vistagon/ClosedLid/PowerHelperService.h"
#include "Vistagon/ClosedLid/PowerSource.h"

namespace vistagon {

class Defaults;
class PowerHelperLink;
class SleepGuard;
class SleepNotifications;
template <typename T>
class AsyncChannel;

/// Keeps this computer awake with its lid closed while a TV plays from it: when the user's switch is on, the power
/// helper is installed and the media server's sleep guard is held, it asks the helper for a hold at once and every
/// 60 s, ends it 10 s after playback stopped, at once when the battery runs low, the computer runs hot or the switch
/// goes off; it installs and removes the helper as the switch says, and after a sleep that a closed lid cut playback
/// off it explains once what happened. Lives on the main executor; its log lines go to the "Power" category.
class ClosedLid {
public:
    /// The helper's registration state as the settings show it.
    enum class Status { off, needsApproval, on, failed };

    static constexpr std::string_view enabledKey = "keepsPlayingWithLidClosed";
    static constexpr std::string_view registeredBuildKey = "powerHelperRegisteredBuild";
    static constexpr std::string_view explanationSuppressedKey = "closedLidExplanationSuppressed";

    /// "off", "needsApproval", "on", "failed".
    static std::string_view statusName(Status status);
    /// notRegistered → off, enabled → on, requiresApproval → needsApproval, notFound → failed.
    static Status statusOf(PowerHelperService::Status status);

    using Parameters = std::map<std::string, std::string>;

    struct Services {
        MainExecutor main;
        /// Times the heartbeat, the grace, the retries and the heat checks; outlives the controller.
        Clock& clock;
        /// Where the switch, the registered build and the suppression are kept; outlives the controller.
        Defaults& defaults;
        std::shared_ptr<PowerHelperLink> helper;
        std::shared_ptr<PowerHelperService> service;
        /// Whose held flag counts as playing; outlives the controller.
        SleepGuard& sleepGuard;
        /// This build's version: a new one registers the helper again.
        std::string build;
        /// Usage signals ("Settings.changed"); none: dropped.
        std::function<void(std::string name, Parameters parameters)> sendSignal = {};
        /// Shows how to install the helper by hand (its approval); none: nothing.
        std::function<void()> showLoginItems = {};
        /// The box of the explanation; null: none is shown.
        ExplanationPrompt* prompt = nullptr;
        /// Started by `start`; null: the sleep handlers are called by the owner (tests).
        SleepNotifications* sleepNotifications = nullptr;
        std::function<std::optional<bool>()> readLid = [] { return lidClosedState(); };
        std::function<PowerSource()> readPower = [] { return PowerSource::current(); };
        std::function<ThermalState()> readThermal = [] { return currentThermalState(); };
    };

    /// Reads whether the computer has a lid and the switch; observes nothing before `start`.
    explicit ClosedLid(Services services);
    /// Cancels the heartbeat; tasks still running find the controller gone and stop.
    ~ClosedLid();
    ClosedLid(const ClosedLid&) = delete;
    ClosedLid& operator=(const ClosedLid&) = delete;

    /// Starts observing the sleep guard and sleep; registers the helper for a new build. Once; nothing without a lid.
    void start();

    bool hasLid() const { return hasLid_; }
    Status status() const { return status_; }
    /// The helper acknowledged the latest hold.
    bool isHolding() const { return isHolding_; }
    /// A hold is in force (the heartbeat runs), whatever the helper answered.
    bool holdInForce() const { return heartbeat_; }
    bool isEnabled() const { return enabled_; }
    /// Stores the switch, logs, sends "Settings.changed" and installs or removes the helper. Nothing for the current
    /// value. Throws the defaults' `UserError` when the switch cannot be stored; then nothing changed.
    void setEnabled(bool enabled);
    /// Re-reads the helper's registration state: when the settings show it and when the application becomes active.
    void refreshStatus();
    void showLoginItems();

    /// The policy's answer for the state now.
    ClosedLidPolicy::Decision decision() const;

    /// The will-sleep handler: reads the lid now, then `noteSleep`.
    void willSleep();
    /// The did-wake handler: `explainIfNeeded`.
    void didWake() { explainIfNeeded(); }
    /// Whether this sleep cuts playback off: a closed lid, something playing, no hold, holding not allowed.
    void noteSleep(bool lidClosed);
    /// After a cut-off sleep: explains once per run unless suppressed, or the feature is on and approved.
    void explainIfNeeded();
    /// How the explanation is shown; by default `showExplanation` in a new task. Replaceable for tests.
    std::function<void(ClosedLid&)> explain;
    /// Waits a second, shows the box and carries out the answer.
    asio::awaitable<void> showExplanation();

    /// Calls `observer` with the field's name ("status", "isHolding", "isEnabled") after each change.
    boost::signals2::connection observe(std::function<void(std::string_view field)> observer);

    // Tuning, for tests.
    Clock::Duration heartbeatInterval = std::chrono::seconds(60);
    Clock::Duration idleGrace = std::chrono::seconds(10);
    Clock::Duration retryDelay = std::chrono::seconds(1);
    /// How often the heat is looked at while a hold is in force (there is no notification of it here).
    Clock::Duration thermalInterval = std::chrono::seconds(10);
    Clock::Duration explanationDelay = std::chrono::seconds(1);
    static constexpr int registrationAttempts = 5;

private:
    struct Signal;
    using Done = std::shared_ptr<AsyncChannel<bool>>;

    void notify(std::string_view field);
    void setStatus(Status status);
    void setHolding(bool holding);
    void setPlaying(bool playing);
    void registerForBuildIfNeeded();
    void reconcile();
    bool registerHelper();
    asio::awaitable<void> unregister();
    asio::awaitable<void> registerWithRetry();
    void afterRegistration();
    void update();
    void release();
    asio::awaitable<void> runLifecycle();
    asio::awaitable<void> runHeartbeat();
    asio::awaitable<void> watchThermal();
    asio::awaitable<void> endAfterGrace();
    asio::awaitable<void> sendHold();
    void answerExplanation(ExplanationVariant variant, ExplanationAnswer answer);

    Services services_;
    std::unique_ptr<Signal> signal_;
    NamedTasks tasks_;
    bool hasLid_ = false;
    Status status_ = Status::off;
    bool isHolding_ = false;
    bool enabled_ = false;
    bool playing_ = false;
    bool heartbeat_ = false;
    bool idleEnd_ = false;
    Done lastRelease_;
    std::deque<Done> lifecycle_;  // registration jobs waiting, each with the release it waits for
    bool lifecycleRunning_ = false;
    bool checkedVersion_ = false;
    bool started_ = false;
    bool playbackCutOff_ = false;
    bool explained_ = false;
    std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

}  // namespace vistagon
