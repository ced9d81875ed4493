// The controller against the built power helper, with a fake logind on a private bus, started as the helper's own
// tests start them. The controller runs on the manual clock; the helper on real time.
#include <csignal>

#include <boost/asio/io_context.hpp>

#include <gtest/gtest.h>

#include "Platform/Defaults.h"
#include "Platform/Log.h"
#include "Platform/SleepNotifications.h"
#include "Vistagon/ClosedLid/ClosedLid.h"
#include "Vistagon/ClosedLid/PowerHelperConnection.h"
#include "VistagonServer/Conversion/SleepGuard.h"
#include "tests/fakes/FakeLogindBus.h"
#include "tests/fakes/FakePowerHelper.h"
#include "tests/fakes/ManualClock.h"
#include "tests/support/AsyncTestSupport.h"
#include "tests/support/BackgroundProgram.h"
#include "tests/support/Eventually.h"

namespace vistagon {
namespace {

using namespace std::chrono_literals;
using test::lidLockTaken;

// Counts matches that do not overlap, since each search resumes after the previous match: "aa" is
// found twice in "aaaa". The part must not be empty, or the search would not move on.
std::size_t occurrences(const std::string& text, const std::string& part) {
    std::size_t found = 0;
    for (auto at = text.find(part); at != std::string::npos; at = text.find(part, at + part.size()))
        ++found;
    return found;
}

// Joins a real helper process and a real socket to a faked bus. Two kinds of time run side by
// side: waits of the controller move only with advance(), while answers from the helper need real
// time, which runUntil() and settle() give them.
class ClosedLidHelperTest : public testing::Test {
protected:
    // The session belongs to the user running the test. The stored build equals the one make()
    // passes, so starting the controller registers nothing.
    ClosedLidHelperTest() {
        logind.setState(test::FakeLogindBus::stateWithSession(::getuid()));
        defaults.setBool(ClosedLid::enabledKey, true);
        defaults.setString(ClosedLid::registeredBuildKey, "42");
    }

    // The caller is the one program the helper will serve, by default this test's own executable.
    // Passing another path makes the helper refuse the controller.
    void startHelper(const std::filesystem::path& caller = std::filesystem::read_symlink("/proc/self/exe")) {
        // A killed helper leaves its socket file behind. Without the removal, the wait below would
        // succeed before the new helper listens.
        std::filesystem::remove(socket);
        // Each start gets its own output folder, so what one helper printed is not mixed with the
        // output of the next.
        const auto output = folder / ("run" + std::to_string(++runs));
        std::filesystem::create_directories(output);
        helper = std::make_unique<test::BackgroundProgram>(
            std::vector<std::string>{(test::binaryFolder() / "VistagonPowerHelper").string(), "--socket",
                                     socket.string(), "--marker-folder", (folder / "marker").string(), "--caller",
                                     caller.string()},
            output);
        ASSERT_TRUE(test::eventually([&] { return std::filesystem::exists(socket); }));
    }

    void make(SleepNotifications* notifications = nullptr) {
        controller = std::make_unique<ClosedLid>(ClosedLid::Services{
            .main = context.get_executor(),
            .clock = clock,
            .defaults = defaults,
            .helper = link,
            .service = service,
            .sleepGuard = guard,
            .build = "42",
            .prompt = &prompt,
            .sleepNotifications = notifications,
            .readLid = [this] { return lid; },
            .readPower = [] { return PowerSource{}; },
            .readThermal = [] { return ThermalState::nominal; },
        });
        controller->start();
    }

    bool runUntil(const std::function<bool()>& condition) { return test::runUntil(context, condition); }
    /// Runs the loop for a moment of real time: long enough for a helper's answer or refusal to arrive.
    void settle() {
        // The condition is never true, so the loop runs for the full limit. Tests use this before
        // checking that something did not happen.
        runUntil([] { return false; }, 500ms);
    }
    bool runUntil(const std::function<bool()>& condition, std::chrono::milliseconds limit) {
        return test::runUntil(context, condition, limit);
    }
    // An io_context that ran out of work stays stopped, and poll() would then do nothing until
    // restart(). Polling repeats until no handler runs, because one handler may queue another.
    void advance(Clock::Duration duration) {
        clock.advance(duration);
        context.restart();
        while (context.poll() > 0) {
        }
    }
    std::size_t powerLines(const std::string& message) const {
        std::size_t found = 0;
        for (const auto& record : capture.records("Power"))
            found += record.message == message ? 1 : 0;
        return found;
    }

    // Members are destroyed in reverse order. The controller comes last in this list, so it goes
    // before the guard, the clock, the settings and the loop it refers to.
    test::FakeLogindBus logind;
    test::TemporaryFolder folder;
    std::filesystem::path socket = folder / "helper.sock";
    int runs = 0;
    std::unique_ptr<test::BackgroundProgram> helper;
    logging::LogCapture capture;
    boost::asio::io_context context;
    test::ManualClock clock;
    Defaults defaults{folder / "settings.json"};
    std::shared_ptr<PowerHelperConnection> link = std::make_shared<PowerHelperConnection>(
        context.get_executor(), clock, PowerHelperConnection::Options{socket, ::getuid(), 5s});
    // Registration alone is faked; the helper process itself is started by startHelper().
    std::shared_ptr<test::FakePowerHelperService> service = std::make_shared<test::FakePowerHelperService>(clock);
    SleepGuard guard{[](bool) {}, clock};
    test::RecordingExplanationPrompt prompt;
    std::optional<bool> lid = false;
    std::unique_ptr<ClosedLid> controller;
};

TEST_F(ClosedLidHelperTest, APlayedVideoTakesTheLidLockWhichGoesTenSecondsAfterItStops) {
    startHelper();
    make();
    guard.streamOpened("10.77.0.2");
    ASSERT_TRUE(runUntil([&] { return controller->isHolding(); })) << helper->standardError();
    EXPECT_EQ(logind.events(), std::vector<std::string>{lidLockTaken});

    guard.streamClosed("10.77.0.2");
    // Moves no time, but lets the controller see the stop, so that its ten seconds begin here. The
    // steps then add up: 0 + 9 leaves the lock in place, and 1 more releases it.
    advance(0s);
    advance(9s);
    // Gives a release sent too early the real time it needs to reach the bus and be counted.
    settle();
    EXPECT_EQ(logind.events().size(), 1u);
    advance(1s);
    ASSERT_TRUE(runUntil([&] { return logind.events().size() == 2; }));
    EXPECT_EQ(logind.events().back(), "released");
    EXPECT_EQ(powerLines("Hold ended: idle"), 1u);
}

TEST_F(ClosedLidHelperTest, AHelperKilledAndStartedAgainWhileHoldingIsHeldAgainOnce) {
    startHelper();
    make();
    guard.streamOpened("10.77.0.2");
    ASSERT_TRUE(runUntil([&] { return controller->isHolding(); })) << helper->standardError();

    // The loop does not run meanwhile: the controller hears of it once the new helper listens.
    helper->signal(SIGKILL);
    // The process must be gone before the release is expected: logind ends an inhibitor when its
    // file descriptor closes, which happens here with the process.
    helper->waitForExit();
    EXPECT_EQ(logind.waitForEvents(2).back(), "released") << "the lock died with the helper";
    startHelper();
    ASSERT_TRUE(runUntil([&] { return logind.events().size() >= 3; })) << helper->standardError();
    // The wait above ends at the third event. This pause lets a second, superfluous hold arrive,
    // which the exact comparison below would show.
    settle();
    EXPECT_EQ(logind.events(), (std::vector<std::string>{lidLockTaken, "released", lidLockTaken}));
    EXPECT_TRUE(controller->isHolding());
    EXPECT_EQ(powerLines("Power helper didn't answer a hold"), 0u);
}

// A refusal looks to the controller like a hold without an answer. It must not lead to a quick
// loop of new attempts, so refusals are counted in the helper's own output.
TEST_F(ClosedLidHelperTest, AHelperThatRefusesThisProgramIsAskedOnlyAtTheHeartbeats) {
    // The path is resolved because /bin is a link on many systems.
    startHelper(std::filesystem::canonical("/bin/sleep"));
    make();
    guard.streamOpened("10.77.0.2");
    ASSERT_TRUE(runUntil([&] { return powerLines("Power helper didn't answer a hold") == 1; }));
    settle();
    const auto refusedFirst = occurrences(helper->standardError(), "Refused a caller");
    EXPECT_GE(refusedFirst, 1u) << helper->standardError();
    // Two requests are made, and each may be refused by itself, so one or two lines are both
    // right.
    EXPECT_LE(refusedFirst, 2u) << "the version and the hold, and nothing more: " << helper->standardError();

    // Exactly one heartbeat falls due, which again may add one or two refusals.
    advance(60s);
    ASSERT_TRUE(runUntil([&] { return powerLines("Power helper didn't answer a hold") == 2; }));
    settle();
    const auto refused = occurrences(helper->standardError(), "Refused a caller");
    EXPECT_GE(refused, refusedFirst + 1);
    EXPECT_LE(refused, refusedFirst + 2) << helper->standardError();
    EXPECT_TRUE(logind.events().empty());
    EXPECT_FALSE(controller->isHolding());
}

TEST_F(ClosedLidHelperTest, AClosedLidSleepWhileNotAllowedIsExplainedAfterLogindWakesTheMachine) {
    // Overrides the constructor's setting, so the controller may not hold and the closed lid does
    // stop playback.
    defaults.setBool(ClosedLid::enabledKey, false);
    SleepNotifications notifications(context.get_executor(), context.get_executor(), Logger("test", "Power"),
                                     "Playback is checked before sleeping");
    make(&notifications);
    const std::string delayLock = "inhibit sleep|Vistagon|Playback is checked before sleeping|delay";
    // The delay lock must be in place before sleep is announced; its release is then the sign that
    // the sleep was handled.
    ASSERT_TRUE(runUntil([&] { return logind.events().size() == 1; }));
    EXPECT_EQ(logind.events()[0], delayLock);
    guard.streamOpened("10.77.0.2");
    // Set before the announcement, because the lid is read while the sleep is handled. Opening it
    // before the wake must not undo what was noted.
    lid = true;
    logind.prepareForSleep(true);
    ASSERT_TRUE(runUntil([&] { return logind.events().size() == 2; }));
    lid = false;
    logind.prepareForSleep(false);
    ASSERT_TRUE(runUntil([&] { return logind.events().size() == 3; }));
    EXPECT_EQ(logind.events(), (std::vector<std::string>{delayLock, "released", delayLock}));
    // Half a second of real time passes while the manual clock stands still, so the prompt has to
    // wait for advance().
    settle();
    EXPECT_TRUE(prompt.shown.empty()) << "a second after the wake";
    advance(1s);
    ASSERT_EQ(prompt.shown.size(), 1u);
    EXPECT_EQ(prompt.shown[0].variant, ExplanationVariant::turnOn);
}

}  // namespace
}  // namespace vistagon
