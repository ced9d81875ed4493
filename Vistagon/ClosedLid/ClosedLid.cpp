/*
 * Keeps the computer awake while a TV plays with the lid closed, by repeating holds to a power
 * helper. The switch, helper status, playback, battery and heat feed decision(), and update()
 * turns the answer into a heartbeat, a grace period or a release. Changes of the switch go through
 * reconcile(), whose queue registers or unregisters the helper one job at a time. Sleep that cuts
 * playback off is noted by willSleep() and can later be explained by a prompt that offers the
 * switch. Coroutines check a weak alive_ after waits, since the controller may be gone by then.
 */
#include "Vistagon/ClosedLid/ClosedLid.h"

#include <utility>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/post.hpp>
#include <boost/signals2/signal.hpp>
#include <boost/system/system_error.hpp>

#include "Platform/AsyncChannel.h"
#include "Platform/Defaults.h"
#include "Platform/SleepNotifications.h"
#include "Vistagon/ClosedLid/PowerHelperLink.h"
#include "VistagonServer/Conversion/SleepGuard.h"
#include "VistagonServer/ResourceBundle.h"
#include "VistagonServer/VistagonLog.h"

namespace vistagon {

namespace {

// The helper's protocol version that this build speaks.
constexpr std::int64_t helperVersion = 1;

const char* onOff(bool value) { return value ? "on" : "off"; }

// Runs a task of the controller's own that nobody waits for; its failures end it alone.
void spawn(const MainExecutor& executor, asio::awaitable<void> task) {
    asio::co_spawn(executor, std::move(task), [](const std::exception_ptr&) {});
}

// A wait that a cancellation ends early; the caller decides what a cancellation means.
asio::awaitable<void> sleepThroughCancellation(Clock& clock, Clock::Duration duration) {
    try {
        co_await clock.sleep(duration);
    } catch (const boost::system::system_error&) {
    }
}

}  // namespace

// Carries the name of a changed field, such as "status" or "isHolding". The setters store the new
// value before they notify, so an observer can read it back at once.
struct ClosedLid::Signal : boost::signals2::signal<void(std::string_view)> {};

std::string_view ClosedLid::statusName(Status status) {
    switch (status) {
    case Status::off: return "off";
    case Status::needsApproval: return "needsApproval";
    case Status::on: return "on";
    case Status::failed: return "failed";
    }
    return "off";
}

ClosedLid::Status ClosedLid::statusOf(PowerHelperService::Status status) {
    switch (status) {
    case PowerHelperService::Status::notRegistered: return Status::off;
    case PowerHelperService::Status::enabled: return Status::on;
    case PowerHelperService::Status::requiresApproval: return Status::needsApproval;
    case PowerHelperService::Status::notFound: return Status::failed;
    }
    return Status::off;
}

// Both variants share the message, the second button and the check box; the first button's label
// has to match what answerExplanation() does for the same variant.
Explanation Explanation::of(ExplanationVariant variant) {
    Explanation explanation;
    explanation.variant = variant;
    explanation.message = localized("Playback stopped when the lid closed");
    if (variant == ExplanationVariant::approval) {
        // Installing the helper needs root rights here; the commands stand in for the system's approval page.
        explanation.informativeText =
            localized("The TV plays from this computer, which went to sleep. To keep it playing with the lid "
                      "closed, install Vistagon’s power helper.");
        explanation.firstButton = localized("Show Install Commands");
    } else {
        explanation.informativeText =
            localized("The TV plays from this computer, which went to sleep. Vistagon can keep the computer awake "
                      "with the lid closed while a TV plays.");
        explanation.firstButton = localized("Keep Playing with the Lid Closed");
    }
    explanation.secondButton = localized("Not Now");
    explanation.suppressionCheckBox = localized("Don't show this again");
    return explanation;
}

ClosedLid::ClosedLid(Services services)
    : services_(std::move(services)), signal_(std::make_unique<Signal>()), tasks_(services_.main) {
    // An empty reading means there is no lid. Then start() and refreshStatus() return at once, and
    // decision() treats the switch as off whatever is stored.
    hasLid_ = services_.readLid().has_value();
    enabled_ = services_.defaults.boolValue(enabledKey).value_or(false);
    explain = [](ClosedLid& controller) {
        // The lambda takes its inputs as parameters because those are stored in the coroutine
        // frame; captures would die with the temporary lambda while the task still waits.
        spawn(controller.services_.main, [](ClosedLid& self, std::weak_ptr<bool> alive) -> asio::awaitable<void> {
            // The frame keeps no controller alive: it checks before it starts.
            if (alive.expired())
                co_return;
            co_await self.showExplanation();
        }(controller, controller.alive_));
    };
    services_.helper->onInterruption = [this, alive = std::weak_ptr<bool>(alive_)] {
        // The helper, started again, has sleep back on: hold again at once rather than at the next heartbeat.
        if (alive.expired() || !heartbeat_)
            return;
        spawn(services_.main, sendHold());
    };
}

ClosedLid::~ClosedLid() {
    // The helper link is shared and may outlive the controller, for instance in a release still
    // under way, so its callback must not keep pointing here. Resetting alive_ then makes the
    // pending callbacks and coroutines stop at their next check.
    services_.helper->onInterruption = nullptr;
    alive_.reset();
}

boost::signals2::connection ClosedLid::observe(std::function<void(std::string_view field)> observer) {
    return signal_->connect(std::move(observer));
}

void ClosedLid::notify(std::string_view field) { (*signal_)(field); }

void ClosedLid::start() {
    if (!hasLid_ || started_)
        return;
    started_ = true;
    // Read before the guard is observed, so that the first report of playback already meets a
    // known helper status.
    refreshStatus();
    registerForBuildIfNeeded();
    // The guard calls on whatever thread changed it, under its lock: hop to the main executor.
    services_.sleepGuard.observe([this, alive = std::weak_ptr<bool>(alive_), main = services_.main](bool held) {
        asio::post(main, [this, alive, held] {
            if (!alive.expired())
                setPlaying(held);
        });
    });
    if (services_.sleepNotifications != nullptr) {
        const std::weak_ptr<bool> alive = alive_;
        services_.sleepNotifications->start({[this, alive] {
                                                 if (!alive.expired())
                                                     willSleep();
                                             },
                                             [this, alive] {
                                                 if (!alive.expired())
                                                     didWake();
                                             }});
    }
}

// The state is kept even while the switch is off, because noteSleep() needs it to tell whether a
// sleep interrupted anything.
void ClosedLid::setPlaying(bool playing) {
    playing_ = playing;
    update();
}

void ClosedLid::setStatus(Status status) {
    if (status == status_)
        return;
    status_ = status;
    notify("status");
}

// Every answered heartbeat comes through here, so without the comparison observers would be told
// of an unchanged hold at each beat.
void ClosedLid::setHolding(bool holding) {
    if (holding == isHolding_)
        return;
    isHolding_ = holding;
    notify("isHolding");
}

void ClosedLid::refreshStatus() {
    if (!hasLid_)
        return;
    const auto status = statusOf(services_.service->status());
    if (status == status_)
        return;
    setStatus(status);
    VistagonLog::power().notice("Power helper status: {}", statusName(status));
    update();
}

void ClosedLid::showLoginItems() {
    if (services_.showLoginItems)
        services_.showLoginItems();
}

void ClosedLid::setEnabled(bool enabled) {
    if (enabled == enabled_)
        return;
    // Stored before the flag changes: if this throws, enabled_ still matches what is stored and no
    // observer has been told. reconcile() comes last because it reads the new flag.
    services_.defaults.setBool(enabledKey, enabled);
    enabled_ = enabled;
    notify("isEnabled");
    VistagonLog::power().notice("Closed-lid playback turned {}", onOff(enabled));
    if (services_.sendSignal)
        services_.sendSignal("Settings.changed", {{"setting", "closedLidPlayback"}, {"value", onOff(enabled)}});
    reconcile();
}

// The build is remembered only after a successful registration, so one that failed is tried again
// at the next start.
void ClosedLid::registerForBuildIfNeeded() {
    if (!enabled_ || services_.defaults.stringValue(registeredBuildKey) == services_.build)
        return;
    VistagonLog::power().notice("Registering the power helper for this build");
    reconcile();
}

void ClosedLid::reconcile() {
    Done releaseFirst;
    if (!enabled_) {
        // A hold running ends now; the helper is asked to let go before it is removed.
        update();
        // Read after update(), which may have just started a release and replaced lastRelease_.
        // Read earlier, it would let the helper be removed before that release was answered.
        releaseFirst = lastRelease_;
    }
    lifecycle_.push_back(std::move(releaseFirst));
    // One runner serves the whole queue; a second would let a registration and a removal overlap.
    if (!lifecycleRunning_) {
        lifecycleRunning_ = true;
        spawn(services_.main, runLifecycle());
    }
}

// If the switch goes off and on again while the first job still waits for its release, both jobs
// find enabled_ true: the helper is registered twice and never removed.
asio::awaitable<void> ClosedLid::runLifecycle() {
    const std::weak_ptr<bool> alive = alive_;
    // Jobs run one after another; each acts on the switch as it is when its turn comes.
    while (!lifecycle_.empty()) {
        const Done releaseFirst = std::move(lifecycle_.front());
        lifecycle_.pop_front();
        if (releaseFirst)
            co_await releaseFirst->receive();
        if (alive.expired())
            co_return;
        if (!enabled_) {
            co_await unregister();
        } else {
            registerHelper();
            afterRegistration();
        }
        if (alive.expired())
            co_return;
    }
    lifecycleRunning_ = false;
}

// False means that the service refused. A build that could not be remembered still counts as
// success, so registerWithRetry() does not repeat a registration that worked.
bool ClosedLid::registerHelper() {
    try {
        services_.service->registerService();
    } catch (const std::exception& error) {
        VistagonLog::power().notice("Power helper registration: {}", error.what());
        return false;
    }
    try {
        services_.defaults.setString(registeredBuildKey, services_.build);
    } catch (const std::exception& error) {
        // The helper is in place; only the next launch registers it once more.
        VistagonLog::power().error("Power helper registration not remembered: {}", error.what());
    }
    return true;
}

void ClosedLid::afterRegistration() {
    refreshStatus();
    // refreshStatus() updates only when the status changed. This call covers the switch being
    // turned on while the helper was already on, where playback should start a hold at once.
    update();
    if (status_ == Status::needsApproval)
        showLoginItems();
}

asio::awaitable<void> ClosedLid::unregister() {
    const std::weak_ptr<bool> alive = alive_;
    const auto service = services_.service;
    // A failure is only logged and the status is read back either way, so status_ shows what the
    // service reports rather than what was asked for.
    try {
        co_await service->unregisterService();
    } catch (const std::exception& error) {
        VistagonLog::power().error("Power helper not unregistered: {}", error.what());
    }
    if (!alive.expired())
        refreshStatus();
}

asio::awaitable<void> ClosedLid::registerWithRetry() {
    const std::weak_ptr<bool> alive = alive_;
    bool registered = registerHelper();
    // The call above is attempt 1, so a registrationAttempts of 3 would mean at most three calls
    // with two waits between them.
    for (int attempts = 1; !registered && attempts < registrationAttempts; ++attempts) {
        co_await sleepThroughCancellation(services_.clock, retryDelay);
        if (alive.expired())
            co_return;
        registered = registerHelper();
    }
    afterRegistration();
}

// Battery and heat are read anew at each call, so two calls can differ although no field here
// changed.
ClosedLidPolicy::Decision ClosedLid::decision() const {
    const auto power = services_.readPower();
    return ClosedLidPolicy::decide({enabled_ && hasLid_, status_ == Status::on, playing_, power.onBattery},
                                   power.percent, services_.readThermal());
}

// Safe to repeat with an unchanged decision. heartbeat_ says that a hold is being kept up, while
// isHolding_ says that the helper confirmed it; the two can differ until an answer arrives. Idle
// gets a grace period, and any other reason to stop ends the hold at once.
void ClosedLid::update() {
    using Decision = ClosedLidPolicy::Decision;
    const auto decision = this->decision();
    if (decision == Decision::hold) {
        tasks_.cancel("idleEnd");
        idleEnd_ = false;
        if (heartbeat_)
            return;
        VistagonLog::power().notice("Holding this computer awake with the lid closed");
        heartbeat_ = true;
        tasks_.start("heartbeat", runHeartbeat());
        tasks_.start("thermal", watchThermal());
        return;
    }
    if (!heartbeat_)
        return;
    if (decision == Decision::idle) {
        // A grace period already running is left alone; restarting it would let the update() of
        // each heartbeat push the end further away.
        if (idleEnd_)
            return;
        idleEnd_ = true;
        tasks_.start("idleEnd", endAfterGrace());
        return;
    }
    tasks_.cancel("idleEnd");
    idleEnd_ = false;
    VistagonLog::power().notice("Hold ended: {}", ClosedLidPolicy::name(decision));
    release();
}

void ClosedLid::release() {
    tasks_.cancel("heartbeat");
    tasks_.cancel("thermal");
    heartbeat_ = false;
    setHolding(false);
    // Shared by lastRelease_ and the task below. The channel is closed once the helper's release
    // has finished, which is what a waiting removal job in runLifecycle() listens for.
    auto done = std::make_shared<AsyncChannel<bool>>();
    lastRelease_ = done;
    // The only task that keeps what it needs alive: the helper should hear the release even if we are gone.
    spawn(services_.main, [](std::shared_ptr<PowerHelperLink> helper, Done done) -> asio::awaitable<void> {
        co_await helper->release();
        done->close();
    }(services_.helper, std::move(done)));
}

asio::awaitable<void> ClosedLid::runHeartbeat() {
    const std::weak_ptr<bool> alive = alive_;
    for (;;) {
        // The update() that ends a beat may have called release() and so cancelled this very task.
        // Without this check one more hold could follow the release.
        if (co_await isCancelled())
            co_return;
        co_await sendHold();
        if (alive.expired())
            co_return;
        co_await sleepThroughCancellation(services_.clock, heartbeatInterval);
        if (alive.expired() || co_await isCancelled())
            co_return;
        // Decides again with fresh readings, so a battery that has run low ends the hold at the
        // next beat even if nothing else changed.
        update();
    }
}

asio::awaitable<void> ClosedLid::watchThermal() {
    const std::weak_ptr<bool> alive = alive_;
    // Stands in for the system's notification of a change of heat, which Linux does not send.
    auto last = services_.readThermal();
    for (;;) {
        // Not caught, unlike the heartbeat's sleep: the exception of a cancellation ends this
        // task.
        co_await services_.clock.sleep(thermalInterval);
        if (alive.expired())
            co_return;
        const auto now = services_.readThermal();
        if (now != last) {
            last = now;
            update();
        }
    }
}

asio::awaitable<void> ClosedLid::endAfterGrace() {
    const std::weak_ptr<bool> alive = alive_;
    co_await services_.clock.sleep(idleGrace);  // a cancellation ends the task here
    if (alive.expired())
        co_return;
    // Cleared first, so that a later idle spell can start a grace period of its own.
    idleEnd_ = false;
    // Battery or heat may have changed during the wait, so the reason is worked out again.
    // Playback resumed in time has normally cancelled this task through update(); the test for
    // hold covers the rest.
    const auto decision = this->decision();
    if (decision != ClosedLidPolicy::Decision::hold && heartbeat_) {
        VistagonLog::power().notice("Hold ended: {}", ClosedLidPolicy::name(decision));
        release();
    }
}

asio::awaitable<void> ClosedLid::sendHold() {
    const std::weak_ptr<bool> alive = alive_;
    const auto helper = services_.helper;
    // The flag is set before the question is awaited, so a hold sent meanwhile after an
    // interruption does not ask or register a second time.
    if (!checkedVersion_) {
        // Once per run, also when the question fails.
        checkedVersion_ = true;
        const auto version = co_await helper->version();
        if (alive.expired())
            co_return;
        if (!version) {
            VistagonLog::power().notice("Power helper not answering, registered again");
            registerHelper();
            afterRegistration();
        } else if (*version != helperVersion) {
            VistagonLog::power().notice("Power helper version {} replaced", *version);
            try {
                // A failed removal is passed over, because the new registration is tried in any
                // case.
                co_await services_.service->unregisterService();
            } catch (const std::exception&) {
            }
            if (alive.expired())
                co_return;
            co_await registerWithRetry();
            if (alive.expired())
                co_return;
        }
    }
    // The version check can take long enough for release() to run; a hold sent now would undo it.
    if (co_await isCancelled())
        co_return;
    const auto held = co_await helper->hold();
    // The same can happen while the answer is on its way. Storing a late true would show a hold
    // that release() has already ended.
    if (alive.expired() || co_await isCancelled())
        co_return;
    // No answer and an answer of false both leave isHolding_ false, but neither stops the
    // heartbeat, so the next beat asks again.
    if (!held) {
        VistagonLog::power().error("Power helper didn't answer a hold");
        setHolding(false);
        co_return;
    }
    setHolding(*held);
}

void ClosedLid::willSleep() {
    // Read now, before the machine sleeps: after the wake the lid says nothing about why it slept.
    const auto lid = services_.readLid();
    // A lid that cannot be read counts as open, so that sleep is not blamed on it.
    noteSleep(lid.value_or(false));
}

// Assigned at every sleep, not just set, so a later sleep for another reason clears a mark that
// was not yet used.
void ClosedLid::noteSleep(bool lidClosed) {
    playbackCutOff_ =
        hasLid_ && lidClosed && playing_ && !heartbeat_ && decision() == ClosedLidPolicy::Decision::notAllowed;
}

void ClosedLid::explainIfNeeded() {
    if (!playbackCutOff_)
        return;
    // Cleared before the other checks, so one sleep leads to at most one explanation even when a
    // check below turns it down.
    playbackCutOff_ = false;
    // With the switch on and no approval pending, neither variant has anything left to offer.
    if (enabled_ && status_ != Status::needsApproval)
        return;
    if (explained_)
        return;
    if (services_.defaults.boolValue(explanationSuppressedKey).value_or(false))
        return;
    // Set only once every check has passed, so a case that was skipped does not use up the
    // explanation.
    explained_ = true;
    VistagonLog::power().notice("Explaining playback stopped by the lid");
    explain(*this);
}

asio::awaitable<void> ClosedLid::showExplanation() {
    const std::weak_ptr<bool> alive = alive_;
    co_await sleepThroughCancellation(services_.clock, explanationDelay);
    if (alive.expired() || services_.prompt == nullptr)
        co_return;
    // Chosen after the delay, so the prompt fits the switch and status at the moment it appears.
    const auto variant =
        enabled_ && status_ == Status::needsApproval ? ExplanationVariant::approval : ExplanationVariant::turnOn;
    services_.prompt->show(Explanation::of(variant), [this, alive, variant](ExplanationAnswer answer) {
        if (!alive.expired())
            answerExplanation(variant, answer);
    });
}

void ClosedLid::answerExplanation(ExplanationVariant variant, ExplanationAnswer answer) {
    try {
        // Stored before the button is looked at, so the tick also counts together with "Not Now".
        if (answer.suppressionTicked)
            services_.defaults.setBool(explanationSuppressedKey, true);
        if (!answer.firstButton)
            return;
        // For approval the switch is already on and setEnabled(true) would return without doing
        // anything, so the installation help is shown instead.
        if (variant == ExplanationVariant::approval)
            showLoginItems();
        else
            setEnabled(true);
    } catch (const std::exception& error) {
        VistagonLog::power().error("The explanation's answer was not stored: {}", error.what());
    }
}

}  // namespace vistagon
