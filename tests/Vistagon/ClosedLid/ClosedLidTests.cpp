// The controller on the manual clock, with a power helper and a service manager that answer as the test says.
#include "Vistagon/ClosedLid/ClosedLid.h"

#include <boost/asio/io_context.hpp>

#include <gtest/gtest.h>

#include "Platform/Defaults.h"
#include "Platform/FileLock.h"
#include "Platform/Log.h"
#include "VistagonServer/Conversion/SleepGuard.h"
#include "tests/fakes/FakePowerHelper.h"
#include "tests/fakes/ManualClock.h"
#include "tests/support/TestSupport.h"

namespace vistagon {
namespace {

using namespace std::chrono_literals;
using Decision = ClosedLidPolicy::Decision;
using LidStatus = ClosedLid::Status;
using HelperStatus = PowerHelperService::Status;

// Drives the controller without real time or processes: the link records what is asked of the
// helper, the service what is asked of the service manager. A test changes a member such as lid,
// power or thermal, then runs the loop or moves the clock, and reads the recorded calls, signals
// and log lines.
class ClosedLidTest : public testing::Test {
protected:
    // The readings are lambdas over the fixture's members, so a test can change them after the
    // controller was made. The loop is run once at the end, so work queued by the start is done
    // when this returns.
    void make(bool start = true) {
        controller = std::make_unique<ClosedLid>(ClosedLid::Services{
            .main = context.get_executor(),
            .clock = clock,
            .defaults = defaults,
            .helper = link,
            .service = service,
            .sleepGuard = guard,
            .build = build,
            .sendSignal =
                [this](std::string name, ClosedLid::Parameters parameters) {
                    signals.push_back({name, parameters});
                },
            .showLoginItems = [this] { ++loginItems; },
            .prompt = &prompt,
            .sleepNotifications = nullptr,
            .readLid = [this] { return lid; },
            .readPower = [this] { return power; },
            .readThermal = [this] { return thermal; },
        });
        if (start)
            controller->start();
        run();
    }

    // Writes the settings directly instead of calling setEnabled(), so no signal is sent. Storing
    // the current build too keeps the start from registering the helper again. Call it before
    // make().
    void enable() {
        defaults.setBool(ClosedLid::enabledKey, true);
        defaults.setString(ClosedLid::registeredBuildKey, build);
    }

    /// Runs what is ready now, on the manual clock's time.
    void run() {
        // A loop that ran out of work stays stopped until it is restarted; without this, later
        // polls would run nothing.
        context.restart();
        while (context.poll() > 0) {
        }
    }
    void advance(Clock::Duration duration) {
        // Step by second, so that each due wait sees the time it was due at.
        for (auto left = duration; left > Clock::Duration::zero(); left -= std::min<Clock::Duration>(left, 1s)) {
            // The last step may be shorter: 2.5 seconds are walked as 1, 1 and 0.5.
            clock.advance(std::min<Clock::Duration>(left, 1s));
            run();
        }
    }

    // Opens and closes use the same address, so stop() ends exactly the stream that play() began.
    void play() {
        guard.streamOpened("10.77.0.2");
        run();
    }
    void stop() {
        guard.streamClosed("10.77.0.2");
        run();
    }

    // Only the "Power" category is returned, so tests may compare the complete list without lines
    // from elsewhere.
    std::vector<std::string> messages() const {
        std::vector<std::string> found;
        for (const auto& record : capture.records("Power"))
            found.push_back(record.message);
        return found;
    }
    long count(const std::vector<std::string>& calls, const std::string& call) const {
        return std::count(calls.begin(), calls.end(), call);
    }

    logging::LogCapture capture;
    // The loop, the clock and the fakes are declared before the controller and so outlive it, also
    // across a reset() in the middle of a test.
    boost::asio::io_context context;
    test::ManualClock clock;
    test::TemporaryFolder folder;
    Defaults defaults{folder / "settings.json"};
    std::shared_ptr<test::FakePowerHelperLink> link = std::make_shared<test::FakePowerHelperLink>();
    std::shared_ptr<test::FakePowerHelperService> service = std::make_shared<test::FakePowerHelperService>(clock);
    SleepGuard guard{[](bool) {}, clock};
    test::RecordingExplanationPrompt prompt;
    std::string build = "42";
    std::optional<bool> lid = false;
    PowerSource power;
    ThermalState thermal = ThermalState::nominal;
    std::vector<std::pair<std::string, ClosedLid::Parameters>> signals;
    int loginItems = 0;
    std::unique_ptr<ClosedLid> controller;
};

// Follows one hold through its life: taken at once, renewed each 60 seconds, kept through a short
// pause, released ten seconds after the last stop.
TEST_F(ClosedLidTest, HoldsAtOnceThenEveryMinuteAndReleasesTenSecondsAfterPlaybackEnds) {
    enable();
    make();
    EXPECT_EQ(controller->status(), LidStatus::on);
    EXPECT_TRUE(link->calls.empty()) << "nothing plays yet";

    play();
    EXPECT_EQ(link->calls, (std::vector<std::string>{"version", "hold"}));
    EXPECT_TRUE(controller->isHolding());
    advance(59s);
    EXPECT_EQ(count(link->calls, "hold"), 1);
    advance(1s);
    EXPECT_EQ(count(link->calls, "hold"), 2) << "the heartbeat; the version is asked once a run";
    EXPECT_EQ(count(link->calls, "version"), 1);

    // Playback stops and comes back within the grace: the hold goes on, no release.
    stop();
    // Nine of the ten seconds pass before playback returns. The five that follow reach 14 seconds
    // after the stop, so a grace period that was not cancelled would have released by then.
    advance(9s);
    play();
    advance(5s);
    EXPECT_EQ(count(link->calls, "release"), 0);
    EXPECT_TRUE(controller->holdInForce());

    stop();
    advance(9s);
    EXPECT_EQ(count(link->calls, "release"), 0);
    advance(1s);
    EXPECT_EQ(count(link->calls, "release"), 1);
    EXPECT_FALSE(controller->isHolding());
    EXPECT_FALSE(controller->holdInForce());
    // This is the entire log: neither the renewal at 60 seconds nor the short pause writes a line.
    EXPECT_EQ(messages(),
              (std::vector<std::string>{"Power helper status: on", "Holding this computer awake with the lid closed",
                                        "Hold ended: idle"}));
    // Long enough for two more heartbeats, had the release left them running.
    advance(120s);
    EXPECT_EQ(count(link->calls, "hold"), 2) << "no heartbeat after the release";
}

// Heat and battery are read at different intervals, which this test tells apart. Both end a hold
// directly while a video still plays.
TEST_F(ClosedLidTest, HeatEndsAHoldWithinTenSecondsAndLowBatteryAtTheNextHeartbeat) {
    enable();
    make();
    play();
    thermal = ThermalState::serious;
    advance(10s);
    EXPECT_FALSE(controller->holdInForce());
    EXPECT_EQ(messages().back(), "Hold ended: hot");
    EXPECT_EQ(count(link->calls, "release"), 1);

    // Cooling alone is not waited for here. Ending and reopening the stream makes the controller
    // decide again, and the new hold is in force before any time passes.
    thermal = ThermalState::fair;
    stop();
    play();
    ASSERT_TRUE(controller->holdInForce());
    // On battery at 19 percent, one below the limit of 20. The new hold's heartbeat comes 60
    // seconds after it began, so the 59 seconds below must change nothing.
    power = {true, 19};
    advance(59s);
    EXPECT_TRUE(controller->holdInForce()) << "the battery is looked at with the heartbeat";
    advance(1s);
    EXPECT_FALSE(controller->holdInForce());
    EXPECT_EQ(messages().back(), "Hold ended: lowBattery");
    EXPECT_EQ(count(link->calls, "release"), 2) << "at once, without a grace";
}

// Playback ended first, and idle ranks before heat. The hold therefore runs out its ten seconds, 3
// + 7, and the logged reason stays idle although the computer is hot by then.
TEST_F(ClosedLidTest, PlaybackStoppedThenHeatWaitsForTheGraceAsIdle) {
    enable();
    make();
    play();
    stop();
    advance(3s);
    thermal = ThermalState::critical;
    advance(7s);
    EXPECT_FALSE(controller->holdInForce());
    EXPECT_EQ(messages().back(), "Hold ended: idle");
}

TEST_F(ClosedLidTest, SwitchingOffWhileHoldingReleasesThenUnregistersOnceTheReleaseIsAnswered) {
    enable();
    make();
    play();
    // The gate keeps the fake's release unanswered until the test closes it, which makes the order
    // of release and unregistration visible. Without it both would finish in the same run.
    link->releaseGate = std::make_shared<AsyncChannel<bool>>();
    controller->setEnabled(false);
    run();
    EXPECT_EQ(messages().back(), "Hold ended: notAllowed");
    EXPECT_EQ(link->calls.back(), "release");
    EXPECT_TRUE(service->calls.empty()) << "waits for the release";
    // The setting and its signal do not wait for the helper; only the unregistration does.
    EXPECT_EQ(defaults.boolValue(ClosedLid::enabledKey), false);
    EXPECT_EQ(signals, (std::vector<std::pair<std::string, ClosedLid::Parameters>>{
                           {"Settings.changed", {{"setting", "closedLidPlayback"}, {"value", "off"}}}}));

    // Closing the channel answers the pending release, and the unregistration that waited for it
    // follows.
    link->releaseGate->close();
    run();
    EXPECT_EQ(service->calls, (std::vector<std::string>{"unregister", "unregistered"}));
    EXPECT_EQ(controller->status(), LidStatus::off);
}

// Jobs are queued, not cancelled or merged. Each acts on the switch as it is when the job runs, so
// the second one also unregisters: by then the switch is off again.
TEST_F(ClosedLidTest, OffOnOffRunsThreeJobsOneAfterAnotherAndTheLastStateWins) {
    enable();
    make();
    service->unregisterTime = 1s;
    controller->setEnabled(false);
    controller->setEnabled(true);
    controller->setEnabled(false);
    run();
    // Three unregistrations of one second each fit exactly when they run in a row. Overlapping
    // jobs would show two "unregister" calls before the first "unregistered".
    advance(3s);
    EXPECT_EQ(service->calls, (std::vector<std::string>{"unregister", "unregistered", "unregister", "unregistered",
                                                        "unregister", "unregistered"}));
    // Signals follow the calls and not the jobs, so the short "on" in the middle is reported too.
    EXPECT_EQ(signals.size(), 3u);
    EXPECT_EQ(signals[1].second.at("value"), "on");
    EXPECT_EQ(defaults.boolValue(ClosedLid::enabledKey), false);

    // Writing the value it has does nothing.
    controller->setEnabled(false);
    run();
    EXPECT_EQ(signals.size(), 3u);
    EXPECT_EQ(service->calls.size(), 6u);
}

// The helper answers with a version the controller does not accept, so it is unregistered and
// registered anew before any hold is asked for.
TEST_F(ClosedLidTest, AnotherVersionIsReplacedWithUpToFiveRegistrationsASecondApartBeforeTheHold) {
    enable();
    link->versionAnswer = 2;
    // Four attempts fail and the fifth succeeds, which is the last one the series allows. They lie
    // at 0, 1, 2, 3 and 4 seconds, so the ten seconds below cover them all.
    service->failures = 4;
    make();
    play();
    advance(10s);
    EXPECT_EQ(service->calls, (std::vector<std::string>{"unregister", "unregistered", "register", "register",
                                                        "register", "register", "register"}));
    // Times are recorded for registrations only, hence five against seven calls. The assertion
    // guards the indexing in the loop.
    ASSERT_EQ(service->times.size(), 5u);
    for (std::size_t index = 1; index < service->times.size(); ++index)
        EXPECT_EQ(service->times[index] - service->times[index - 1], 1s);
    EXPECT_EQ(link->calls, (std::vector<std::string>{"version", "hold"})) << "the hold comes after the series";
    EXPECT_EQ(messages()[2], "Power helper version 2 replaced");
    EXPECT_EQ(count(messages(), "Power helper registration: The helper could not be installed."), 4);
    EXPECT_TRUE(controller->isHolding());
}

// The stored build 41 differs from the running build 42. The stored number changes only after a
// registration succeeded, because it is what tells the next launch that nothing is left to do.
TEST_F(ClosedLidTest, ANewBuildRegistersAgainAndAFailureLeavesTheOldBuildStored) {
    defaults.setBool(ClosedLid::enabledKey, true);
    defaults.setString(ClosedLid::registeredBuildKey, "41");
    service->failures = 1;
    make();
    EXPECT_EQ(messages()[1], "Registering the power helper for this build");
    // A new build tries once per launch, unlike the replacement of another version, which repeats
    // up to five times.
    EXPECT_EQ(service->calls, std::vector<std::string>{"register"});
    EXPECT_EQ(defaults.stringValue(ClosedLid::registeredBuildKey), "41");

    // The next launch tries again, and succeeds.
    controller.reset();
    // The old controller was reset first, because make() alone would construct the new one while
    // the old one still exists. The single planned failure is used up, so this registration
    // succeeds.
    make();
    EXPECT_EQ(service->calls, (std::vector<std::string>{"register", "register"}));
    EXPECT_EQ(defaults.stringValue(ClosedLid::registeredBuildKey), "42");

    // The same build asks nothing.
    controller.reset();
    make();
    EXPECT_EQ(service->calls.size(), 2u);
}

// The instructions appear as the result of a registration the user asked for. Merely reading the
// status again must not open them a second time.
TEST_F(ClosedLidTest, RegistrationsThatLeaveApprovalPendingShowHowToInstallAndARefreshDoesNot) {
    service->state = HelperStatus::requiresApproval;
    service->afterRegistering = HelperStatus::requiresApproval;
    make();
    EXPECT_EQ(controller->status(), LidStatus::needsApproval);
    EXPECT_EQ(loginItems, 0);
    controller->setEnabled(true);
    run();
    EXPECT_EQ(loginItems, 1);
    controller->refreshStatus();
    EXPECT_EQ(loginItems, 1);

    // Missing units show as failed.
    service->state = HelperStatus::notFound;
    // The fake's new state is picked up by this refresh; changing the member alone tells the
    // controller nothing.
    controller->refreshStatus();
    EXPECT_EQ(controller->status(), LidStatus::failed);
}

// Losing approval makes the decision notAllowed, which ends the hold without a grace period: no
// time is advanced here.
TEST_F(ClosedLidTest, ApprovalWithdrawnWhileHoldingEndsTheHoldAtTheNextRefresh) {
    enable();
    make();
    play();
    std::vector<std::string> fields;
    const auto connection = controller->observe([&](std::string_view field) { fields.emplace_back(field); });
    service->state = HelperStatus::requiresApproval;
    controller->refreshStatus();
    run();
    EXPECT_EQ(messages()[messages().size() - 2], "Power helper status: needsApproval");
    EXPECT_EQ(messages().back(), "Hold ended: notAllowed");
    // Each field is announced once, the status before the hold that ends because of it. An
    // observer that reads the controller on "status" may thus still find it holding.
    EXPECT_EQ(fields, (std::vector<std::string>{"status", "isHolding"}));
}

TEST_F(ClosedLidTest, AnInterruptionWhileHoldingHoldsAgainAtOnceAndOnlyThen) {
    enable();
    make();
    // Called directly, as the link would when its connection breaks. With nothing playing there is
    // no hold to renew, and the call must not cause one.
    link->onInterruption();
    run();
    EXPECT_TRUE(link->calls.empty()) << "no hold in force";
    play();
    link->onInterruption();
    run();
    // The second hold is sent without moving the clock and without asking for the version again.
    EXPECT_EQ(link->calls, (std::vector<std::string>{"version", "hold", "hold"}));
}

// Separates two states: holdInForce() says that the controller wants the hold and keeps its
// heartbeat going, isHolding() that the helper confirmed it.
TEST_F(ClosedLidTest, AnUnansweredHoldIsNotHoldingAndIsTriedAgainAtTheNextHeartbeat) {
    enable();
    link->versionAnswer = std::nullopt;
    link->holdAnswer = std::nullopt;
    make();
    play();
    EXPECT_EQ(service->calls, std::vector<std::string>{"register"}) << "an unanswered version registers once more";
    EXPECT_FALSE(controller->isHolding());
    EXPECT_TRUE(controller->holdInForce());
    EXPECT_EQ(messages().back(), "Power helper didn't answer a hold");
    EXPECT_EQ(capture.records("Power").back().level, LogLevel::error);
    link->holdAnswer = true;
    // The heartbeat runs on after the failed hold, so the next attempt comes after the usual
    // minute. The version question is not repeated, although it was never answered.
    advance(60s);
    EXPECT_TRUE(controller->isHolding());
    EXPECT_EQ(count(link->calls, "version"), 1);
}

// A missing value from the lid reading means that the computer has no lid. The start then sets up
// neither status nor holds, yet the user's choice is still stored, signalled and registered.
TEST_F(ClosedLidTest, WithoutALidStartDoesNothingButTheSwitchStillWorks) {
    lid = std::nullopt;
    service->afterRegistering = HelperStatus::enabled;
    service->state = HelperStatus::notRegistered;
    make();
    play();
    EXPECT_FALSE(controller->hasLid());
    EXPECT_EQ(controller->status(), LidStatus::off);
    EXPECT_EQ(controller->decision(), Decision::notAllowed);
    EXPECT_TRUE(link->calls.empty());
    controller->setEnabled(true);
    run();
    EXPECT_EQ(service->calls, std::vector<std::string>{"register"});
    EXPECT_EQ(controller->status(), LidStatus::off) << "the status of a computer without a lid stays off";
    EXPECT_EQ(signals.size(), 1u);
    // Being the only line, it also shows that no helper status was logged, neither at the start
    // nor after the registration.
    EXPECT_EQ(messages(), std::vector<std::string>{"Closed-lid playback turned on"});
}

TEST_F(ClosedLidTest, ASwitchThatCannotBeStoredChangesNothing) {
    make();
    std::filesystem::create_directories(FileLock::lockFileFor(defaults.file()));  // the lock cannot be taken
    // The error reaches the caller, and storing comes before everything else. A failure therefore
    // leaves no signal and no registration for a setting that was not saved.
    EXPECT_ANY_THROW(controller->setEnabled(true));
    run();
    EXPECT_FALSE(controller->isEnabled());
    EXPECT_TRUE(signals.empty());
    EXPECT_TRUE(service->calls.empty());
}

// A string is not converted: "yes" in the settings file leaves the feature off.
TEST_F(ClosedLidTest, ABadlyTypedSwitchReadsAsOff) {
    defaults.setString(ClosedLid::enabledKey, "yes");
    make();
    EXPECT_FALSE(controller->isEnabled());
}

// The explanation after a lid-closed sleep, with the sleep handlers called as logind's signals call them.
class ClosedLidExplanationTest : public ClosedLidTest {
protected:
    // The order matters: the lid is read in willSleep(), so it must be closed by then, and it is
    // open again before didWake(), as when a user lifts it. No time passes, so the explanation is
    // still a second away on return.
    void sleepAndWake(bool lidClosed = true) {
        lid = lidClosed;
        controller->willSleep();
        lid = false;
        controller->didWake();
        run();
    }
};

// Nothing is stored for the switch, so the feature is off and the explanation offers to turn it
// on. Accepting takes the same path as the switch itself, including the registration.
TEST_F(ClosedLidExplanationTest, TurnOnVariantASecondAfterWakingWhoseFirstButtonTurnsTheFeatureOn) {
    service->state = HelperStatus::notRegistered;
    make();
    play();
    sleepAndWake();
    EXPECT_TRUE(prompt.shown.empty());
    advance(1s);
    ASSERT_EQ(prompt.shown.size(), 1u);
    EXPECT_EQ(prompt.shown[0], Explanation::of(ExplanationVariant::turnOn));
    EXPECT_EQ(prompt.shown[0].firstButton, "Keep Playing with the Lid Closed");
    EXPECT_EQ(messages().back(), "Explaining playback stopped by the lid");

    prompt.answer({.firstButton = true, .suppressionTicked = false});
    run();
    EXPECT_EQ(defaults.boolValue(ClosedLid::enabledKey), true);
    EXPECT_EQ(service->calls, std::vector<std::string>{"register"});
    // An unticked box stores nothing at all, which is different from storing false.
    EXPECT_EQ(defaults.boolValue(ClosedLid::explanationSuppressedKey), std::nullopt);

    // Once a run: a second cut-off sleep shows nothing.
    controller->setEnabled(false);
    // Off again, so the second sleep meets the same conditions as the first. Only the limit of one
    // explanation per run keeps the prompt away.
    run();
    sleepAndWake();
    advance(2s);
    EXPECT_EQ(prompt.shown.size(), 1u);
}

TEST_F(ClosedLidExplanationTest, ApprovalVariantShowsTheInstallCommandsAndLeavesTheSwitch) {
    defaults.setBool(ClosedLid::enabledKey, true);
    // With the current build stored, the start registers nothing, so loginItems counts the button
    // alone.
    defaults.setString(ClosedLid::registeredBuildKey, build);
    service->state = HelperStatus::requiresApproval;
    make();
    play();
    sleepAndWake();
    advance(1s);
    ASSERT_EQ(prompt.shown.size(), 1u);
    EXPECT_EQ(prompt.shown[0].variant, ExplanationVariant::approval);
    prompt.answer({.firstButton = true, .suppressionTicked = false});
    EXPECT_EQ(loginItems, 1);
    // The switch was already on and only the approval is missing, so the button must not toggle
    // it.
    EXPECT_TRUE(controller->isEnabled());
}

TEST_F(ClosedLidExplanationTest, TheSuppressionBoxWithNotNowStoresItAndNoLaterRunExplains) {
    service->state = HelperStatus::notRegistered;
    make();
    play();
    sleepAndWake();
    advance(1s);
    // The box counts even with the button that declines; the feature itself stays off.
    prompt.answer({.firstButton = false, .suppressionTicked = true});
    EXPECT_EQ(defaults.boolValue(ClosedLid::explanationSuppressedKey), true);
    EXPECT_FALSE(controller->isEnabled());

    // A new controller has not explained anything yet in its run, so only the stored suppression
    // can keep the prompt away.
    controller.reset();
    make();
    play();
    sleepAndWake();
    advance(2s);
    EXPECT_EQ(prompt.shown.size(), 1u);
}

// Each case breaks one condition for the explanation: a lid that was closed, playback that was
// running, and a cause the user can remove by enabling or approving.
TEST_F(ClosedLidExplanationTest, NoExplanationUnlessAClosedLidCutPlaybackOffThatHoldingCouldNotPrevent) {
    struct Case {
        std::string name;
        std::function<void()> arrange;
        bool lidClosed = true;
    };
    const std::vector<Case> cases = {
        {"the lid open", [this] { service->state = HelperStatus::notRegistered; }, false},
        {"a hold in force", [this] { enable(); }},
        {"low battery",
         [this] {
             // The feature is on and approved, but 15 percent on battery forbids the hold. Turning
             // it on would not have helped, so there is nothing to offer.
             enable();
             power = {true, 15};
         }},
        {"nothing playing", [this] { service->state = HelperStatus::notRegistered; }},
        {"no lid",
         [this] {
             service->state = HelperStatus::notRegistered;
             lid = std::nullopt;
         }},
    };
    // The cases share one fixture, so the state a previous case changed is put back before the
    // next one is arranged.
    for (const auto& entry : cases) {
        service->state = HelperStatus::enabled;
        lid = false;
        power = {};
        defaults.remove(ClosedLid::enabledKey);
        entry.arrange();
        make();
        if (entry.name != "nothing playing")
            play();
        // A computer without a lid has to stay without one; giving it a closed lid here would turn
        // the last case into another.
        lid = controller->hasLid() ? std::optional<bool>(entry.lidClosed) : std::nullopt;
        controller->willSleep();
        controller->didWake();
        // One second more than the delay after a wake, so a wrongly planned prompt would have
        // appeared.
        advance(2s);
        EXPECT_TRUE(prompt.shown.empty()) << entry.name;
        // The guard outlives the controller, and an open stream would count as playback in the
        // next case.
        stop();
        controller.reset();
    }
}

TEST_F(ClosedLidExplanationTest, TwoSleepsOrAWakeAloneOrApprovalGivenMeanwhileExplainNothing) {
    defaults.setBool(ClosedLid::enabledKey, true);
    defaults.setString(ClosedLid::registeredBuildKey, build);
    service->state = HelperStatus::requiresApproval;
    make();
    play();
    // A wake with no sleep before it has no cut-off to explain, although playback runs and
    // approval is missing.
    controller->didWake();
    advance(2s);
    lid = true;
    controller->willSleep();
    // A repeated sleep must not count as the wake: the delay starts with didWake() alone.
    controller->willSleep();
    advance(2s);
    EXPECT_TRUE(prompt.shown.empty()) << "sleeps without a wake";

    // Approved by the time of the wake: the cut-off is forgotten.
    service->state = HelperStatus::enabled;
    controller->refreshStatus();
    controller->didWake();
    advance(2s);
    EXPECT_TRUE(prompt.shown.empty());
    // Brings back the condition under which a remembered cut-off would be explained. The prompt
    // stays away only because the earlier wake dropped it.
    service->state = HelperStatus::requiresApproval;
    controller->refreshStatus();
    controller->didWake();
    advance(2s);
    EXPECT_TRUE(prompt.shown.empty()) << "the flag was cleared by the first wake";
}

}  // namespace
}  // namespace vistagon
