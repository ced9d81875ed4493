/*
 * Drives a PowerHolder through connections, holds and passing time, and checks what reaches the
 * marker file, logind and the log. A hold belongs to an open connection and ends by release, by
 * closing or by a missing heartbeat. The first hold writes the marker and takes the lid lock; when
 * the last one goes, both are undone. The clock is manual and the sweep timer runs when the
 * io_context is polled, so minutes of holder time pass without waiting.
 */
#include "PowerHelper/PowerHolder.h"

#include <sys/stat.h>

#include <boost/asio/io_context.hpp>

#include <gtest/gtest.h>

#include "tests/fakes/FakeLogindBus.h"
#include "tests/fakes/ManualClock.h"
#include "tests/support/Eventually.h"
#include "tests/support/TestSupport.h"

namespace vistagon {
namespace {

using namespace std::chrono_literals;

// The category must be the one messages() asks the capture for, or the log checks would find
// nothing.
const Logger helperLog("app.norvedal.vistagon", "PowerHelper");
using test::lidLockTaken;

// One holder on a manual clock, its sleep setting talking to a private fake logind.
class PowerHolderTest : public testing::Test {
protected:
    PowerHolderTest() { logind.setState(test::FakeLogindBus::stateWithSession(0)); }

    // poll() runs the handlers that are ready and returns, so a timer still pending does not block
    // the test.
    void start() {
        holder.start();
        context.poll();
    }

    /// Moves time on in steps of a second, letting the sweep timer run as it comes due.
    void advance(std::chrono::seconds duration) {
        // A single large jump could give the sweep one late run; small steps let it come due and
        // be set again at its own interval.
        for (auto step = 0s; step < duration; step += 1s) {
            clock.advance(1s);
            context.poll();
        }
    }

    std::vector<std::string> messages() {
        std::vector<std::string> found;
        for (const auto& record : capture.records("PowerHelper"))
            found.push_back(record.message);
        return found;
    }

    bool logged(const std::string& message) {
        const auto all = messages();
        return std::find(all.begin(), all.end(), message) != all.end();
    }

    // Members are built in this order and destroyed in reverse. The holder refers to the context,
    // the clock and the setting, so it must stay below them.
    test::FakeLogindBus logind;
    test::TemporaryFolder folder;
    logging::LogCapture capture;
    asio::io_context context;
    test::ManualClock clock;
    SleepSetting setting{helperLog, folder / "run" / "vistagon-powerhelper"};
    // Counts how often the holder asked to end, in place of ending the process.
    int exits = 0;
    PowerHolder holder{context.get_executor(), clock, setting, helperLog, [this] { ++exits; }};
};

TEST_F(PowerHolderTest, AHoldWritesTheMarkerThenTakesTheLockAndAReleaseUndoesBoth) {
    start();
    holder.connectionOpened(1);
    EXPECT_TRUE(holder.hold(1));
    EXPECT_TRUE(setting.markerExists());
    struct stat folderStatus {};
    ASSERT_EQ(::stat(setting.markerPath().parent_path().c_str(), &folderStatus), 0);
    // The mask keeps setuid, setgid and sticky as well, so the folder must be exactly 0755,
    // writable by its owner alone.
    EXPECT_EQ(folderStatus.st_mode & 07777, 0755u);
    EXPECT_EQ(logind.events(), std::vector<std::string>{lidLockTaken});
    EXPECT_TRUE(holder.hold(1)) << "a heartbeat only refreshes the hold";
    EXPECT_EQ(logind.events().size(), 1u);

    holder.release(1);
    EXPECT_FALSE(setting.markerExists());
    // The fake notices the end of the lock a little later, hence the wait here, where the taking
    // could be checked at once.
    EXPECT_EQ(logind.waitForEvents(2), (std::vector<std::string>{lidLockTaken, "released"}));
    EXPECT_EQ(messages(), (std::vector<std::string>{"Hold began", "Sleep turned off", "Hold ended by the app",
                                                    "Sleep restored", "Lid closed: false, causes sleep: true"}));

    holder.release(1);
    EXPECT_EQ(messages().size(), 5u) << "a release without a hold says nothing";
}

TEST_F(PowerHolderTest, LidSleepTurnedOffByAnotherProgramIsLeftAlone) {
    // Lid sleep can be off already through another program's block lock, where handle-lid-switch
    // is one of several colon-separated parts, or through a lid action of ignore. hold() still
    // answers true, since the lid will not sleep the machine, but it leaves no marker, so nothing
    // of the other program's is undone later.
    const std::vector<nlohmann::json> others = {
        {{"inhibitors",
          {{{"what", "handle-power-key:handle-lid-switch"}, {"who", "GNOME"}, {"why", "docked"}, {"mode", "block"}}}}},
        {{"HandleLidSwitch", "ignore"}},
    };
    PowerHolder::ConnectionId id = 0;
    start();
    for (const auto& other : others) {
        auto state = test::FakeLogindBus::stateWithSession(0);
        state.update(other);
        logind.setState(state);
        holder.connectionOpened(++id);
        EXPECT_TRUE(holder.hold(id)) << other;
        EXPECT_FALSE(setting.markerExists());
        EXPECT_FALSE(holder.disabledBySelf());
        holder.release(id);
    }
    EXPECT_TRUE(logind.events().empty()) << "no lock of ours was taken";
    EXPECT_FALSE(logged("Sleep restored"));

    // A delay lock, or a block lock on plain sleep, does not stop a lid-switch suspend.
    logind.setState({{"inhibitors",
                      {{{"what", "sleep"}, {"who", "x"}, {"why", "y"}, {"mode", "block"}},
                       {{"what", "handle-lid-switch"}, {"who", "x"}, {"why", "y"}, {"mode", "delay"}}}}});
    holder.connectionOpened(++id);
    EXPECT_TRUE(holder.hold(id));
    EXPECT_TRUE(holder.disabledBySelf());
}

TEST_F(PowerHolderTest, WhenLogindRefusesTheLockTheMarkerGoesAgainAndTheNextHoldTriesAgain) {
    auto refusing = test::FakeLogindBus::stateWithSession(0);
    refusing["InhibitRefused"] = true;
    logind.setState(refusing);
    start();
    holder.connectionOpened(1);
    // The marker is written before the lock is asked for, so a refusal has to remove it again.
    // Otherwise the next start would take it for sleep left off by an earlier run.
    EXPECT_FALSE(holder.hold(1));
    EXPECT_FALSE(setting.markerExists());
    EXPECT_FALSE(holder.disabledBySelf());
    EXPECT_TRUE(logged("logind Inhibit failed: Access denied"));
    EXPECT_EQ(holder.holdCount(), 1u) << "the hold stays recorded";

    logind.setState(test::FakeLogindBus::stateWithSession(0));
    // A repeated hold() is more than a refresh while sleep is not off: it asks for the lock again.
    EXPECT_TRUE(holder.hold(1));
    EXPECT_TRUE(setting.markerExists());
}

TEST_F(PowerHolderTest, SleepComesBackOnlyWhenTheLastHoldEnds) {
    start();
    holder.connectionOpened(1);
    holder.connectionOpened(2);
    EXPECT_TRUE(holder.hold(1));
    EXPECT_TRUE(holder.hold(2));
    EXPECT_TRUE(holder.release(1)) << "the other hold keeps sleep off";
    EXPECT_TRUE(setting.markerExists());
    holder.connectionClosed(2);
    EXPECT_FALSE(setting.markerExists());
    EXPECT_EQ(logind.waitForEvents(2), (std::vector<std::string>{lidLockTaken, "released"}));
    EXPECT_TRUE(logged("Hold ended because the connection closed"));
    // A hold without an open connection would have no closing to end it, so hold() refuses and
    // records nothing.
    EXPECT_FALSE(holder.hold(2)) << "a closed connection holds nothing";
    EXPECT_FALSE(holder.hold(7)) << "nor does an unknown one";
    EXPECT_EQ(holder.holdCount(), 0u);
}

TEST_F(PowerHolderTest, AHoldWithoutHeartbeatEndsAfter180SecondsOfContinuousTime) {
    start();
    holder.connectionOpened(1);
    holder.connectionOpened(2);
    holder.hold(1);
    holder.hold(2);
    // Connection 1 beats every 60 s; connection 2 falls silent. A wall clock moved back a day changes nothing.
    clock.setWallTime(clock.wallNow() - 24h);
    // Sweeps come every 15 s. Connection 2 last beat at 0 s: the sweep at 180 s finds it just at
    // the limit and the one at 195 s drops it, while connection 1 keeps beating until 240 s.
    for (int beat = 0; beat < 4; ++beat) {
        advance(60s);
        holder.hold(1);
    }
    EXPECT_EQ(holder.holdCount(), 1u) << "the silent hold ended at the first sweep past 180 s";
    EXPECT_TRUE(logged("Hold ended because the heartbeat stopped"));
    EXPECT_TRUE(holder.disabledBySelf());

    // Counted from the beat at 240 s, the sweep at 420 s finds 180 s and keeps the hold; the one
    // at 435 s finds 195 s and ends it.
    advance(180s);
    EXPECT_EQ(holder.holdCount(), 1u) << "180 s are not more than 180 s";
    advance(15s);
    EXPECT_EQ(holder.holdCount(), 0u);
    EXPECT_FALSE(holder.disabledBySelf());
    EXPECT_FALSE(setting.markerExists());
    EXPECT_EQ(exits, 0) << "connections are still open";
}

TEST_F(PowerHolderTest, AnIdleHelperExitsAMinuteAfterItsLastConnection) {
    start();
    // The exit needs more than 60 s of idling, seen by a sweep: the one at 60 s is too early, the
    // one at 75 s asks for it.
    advance(45s);
    EXPECT_EQ(exits, 0);
    advance(30s);
    EXPECT_EQ(exits, 1) << "idle since its creation";
    EXPECT_TRUE(logged("Exiting while idle"));
}

TEST_F(PowerHolderTest, ANewConnectionCancelsTheIdleExit) {
    start();
    holder.connectionOpened(1);
    advance(120s);
    holder.connectionClosed(1);
    advance(50s);
    holder.connectionOpened(2);
    advance(120s);
    EXPECT_EQ(exits, 0);
    holder.connectionClosed(2);
    // Idle time counts anew from the closing at 290 s. The sweep at 345 s finds 55 s, and the
    // next, at 360 s, finds 70 s. This advance stops at 350 s, between the two.
    advance(60s);
    EXPECT_EQ(exits, 0);
    advance(15s);
    EXPECT_EQ(exits, 1);
}

TEST_F(PowerHolderTest, TerminationRestoresSleepButNeverSleepsTheMachine) {
    // With the lid closed and its action set to suspend, a restore at start would sleep the
    // machine. The events below show that terminate() only releases the lock.
    logind.setState({{"LidClosed", true}, {"HandleLidSwitch", "suspend"}});
    start();
    holder.connectionOpened(1);
    holder.hold(1);
    holder.terminate();
    EXPECT_EQ(exits, 1);
    EXPECT_FALSE(setting.markerExists());
    EXPECT_EQ(logind.waitForEvents(2), (std::vector<std::string>{lidLockTaken, "released"}));
    const auto all = messages();
    ASSERT_GE(all.size(), 2u);
    EXPECT_EQ(all[all.size() - 2], "Sleep restored");
    EXPECT_EQ(all.back(), "Stopped by systemd");
}

TEST_F(PowerHolderTest, AMarkerLeftByAnEarlierRunIsUndoneAtStartAndAClosedLidSleeps) {
    struct Case {
        nlohmann::json machine;
        bool sleeps;
    };
    // Sleeping takes both a closed lid and a lid action of suspend; the second and third cases
    // each lack one.
    const std::vector<Case> cases = {
        {{{"LidClosed", true}, {"HandleLidSwitch", "suspend"}}, true},
        {{{"LidClosed", true}, {"HandleLidSwitch", "ignore"}}, false},
        {{{"LidClosed", false}, {"HandleLidSwitch", "suspend"}}, false},
    };
    for (const auto& [machine, sleeps] : cases) {
        // A bus of its own for each case keeps the events of one out of the next.
        test::FakeLogindBus bus;
        bus.setState(machine);
        test::TemporaryFolder markers;
        // An empty file is enough: that it exists is what marks sleep as left off.
        test::writeFile(markers / "sleep-disabled", "");
        SleepSetting leftover(helperLog, markers.path());
        PowerHolder restarted(context.get_executor(), clock, leftover, helperLog, [] {});
        // The cases share the fixture's capture, so without this logged() would still find the
        // messages of the case before.
        capture.clear();
        restarted.start();
        EXPECT_FALSE(leftover.markerExists()) << machine;
        EXPECT_TRUE(logged("Restoring sleep left off by an earlier run"));
        EXPECT_EQ(logged("Sleeping, since the lid is closed"), sleeps) << machine;
        EXPECT_EQ(bus.events(), sleeps ? std::vector<std::string>{"suspend"} : std::vector<std::string>{}) << machine;
    }
}

TEST_F(PowerHolderTest, AMarkerPathThatIsALinkIsNeitherFollowedNorInTheWay) {
    test::TemporaryFolder elsewhere;
    test::writeFile(elsewhere / "precious", "keep me");
    std::filesystem::create_directories(setting.markerPath().parent_path());
    // Directories are created under the umask. Setting the mode leaves the link as the only reason
    // for the marker to fail.
    std::filesystem::permissions(setting.markerPath().parent_path(), std::filesystem::perms(0755));
    std::filesystem::create_symlink(elsewhere / "precious", setting.markerPath());
    start();
    EXPECT_TRUE(logged("Restoring sleep left off by an earlier run") == false) << "a link is no marker of ours";

    holder.connectionOpened(1);
    EXPECT_TRUE(holder.hold(1)) << "sleep is turned off all the same";
    EXPECT_TRUE(logged("Marker not written: 40")) << "ELOOP";
    EXPECT_EQ(test::readFile(elsewhere / "precious"), "keep me");

    // A folder others may write to is refused as well.
    holder.release(1);
    // With the link gone, the mode 0777 is the one reason left to refuse the marker.
    std::filesystem::remove(setting.markerPath());
    std::filesystem::permissions(setting.markerPath().parent_path(), std::filesystem::perms(0777));
    capture.clear();
    holder.hold(1);
    EXPECT_TRUE(logged("Marker not written: 1")) << "EPERM";
    EXPECT_FALSE(setting.markerExists());
}

}  // namespace
}  // namespace vistagon
