/*
 * Runs SleepNotifications against a fake logind bus and checks the handlers it calls, the delay
 * lock it takes and releases, and what it logs. A test calls start, announces a sleep or a wake
 * through the fake, and runs the io_context until the expected events, calls or records appear.
 * Both executors handed over belong to that context, so the test has to run it for things to move
 * on.
 */
#include "Platform/SleepNotifications.h"

#include <boost/asio/io_context.hpp>

#include <gtest/gtest.h>

#include "tests/fakes/FakeLogindBus.h"
#include "tests/support/AsyncTestSupport.h"

namespace vistagon {
namespace {

// The fake's record of a granted lock, with bars between its fields. The third field repeats the
// reason given to the constructor, so the two texts must change together.
const std::string delayLock = "inhibit sleep|Vistagon|Playback is checked before sleeping|delay";

// Members are destroyed in reverse order, so the fake bus and the log capture outlive the context.
class SleepNotificationsTest : public testing::Test {
protected:
    SleepNotificationsTest() { logind.setState(test::FakeLogindBus::stateWithSession(0)); }

    /// Runs the loop until the fake has told of `count` events.
    std::vector<std::string> eventsAfter(std::size_t count) {
        // A timeout is reported but does not stop the test, so the caller's comparison still shows
        // which events did come.
        EXPECT_TRUE(test::runUntil(context, [&] { return logind.events().size() >= count; }));
        return logind.events();
    }

    test::FakeLogindBus logind;
    logging::LogCapture capture;
    boost::asio::io_context context;
    std::vector<std::string> heard;
};

TEST_F(SleepNotificationsTest, HoldsADelayLockThatGoesOnlyAfterTheWillSleepHandlerAndComesBackAtTheWake) {
    std::vector<std::string> eventsAtWillSleep;
    {
        // The inner scope ends this object while the fake and the loop are still alive, so the
        // release at its end can be seen.
        SleepNotifications notifications(context.get_executor(), context.get_executor(), Logger("test", "Power"),
                                         "Playback is checked before sleeping");
        notifications.start({[&] {
                                 heard.push_back("willSleep");
                                 // Copied inside the handler, because the lock is already released
                                 // by the time the test looks again.
                                 eventsAtWillSleep = logind.events();
                             },
                             [&] { heard.push_back("didWake"); }});
        EXPECT_EQ(eventsAfter(1), std::vector<std::string>{delayLock});

        logind.prepareForSleep(true);
        EXPECT_EQ(eventsAfter(2), (std::vector<std::string>{delayLock, "released"}));
        EXPECT_EQ(heard, std::vector<std::string>{"willSleep"});
        EXPECT_EQ(eventsAtWillSleep, std::vector<std::string>{delayLock}) << "the lock was still held";

        logind.prepareForSleep(false);
        EXPECT_EQ(eventsAfter(3), (std::vector<std::string>{delayLock, "released", delayLock}));
        // The new lock does not prove that didWake has run, so the handler is awaited separately.
        EXPECT_TRUE(test::runUntil(context, [&] { return heard.size() == 2; }));
        EXPECT_EQ(heard.back(), "didWake");

        // A second wake holds on to the lock it has: no second lock.
        logind.prepareForSleep(false);
        EXPECT_TRUE(test::runUntil(context, [&] { return heard.size() == 3; }));
        EXPECT_EQ(logind.events().size(), 3u);
    }
    // The fourth event: lock, released, lock, released.
    EXPECT_EQ(eventsAfter(4).back(), "released") << "ending lets the lock go";
    EXPECT_TRUE(capture.records("Power").empty());
}

TEST_F(SleepNotificationsTest, ARefusedLockIsLoggedAndTheSignalsStillArrive) {
    auto refusing = test::FakeLogindBus::stateWithSession(0);
    refusing["InhibitRefused"] = true;
    // Replaces the fixture's state before start, so even the first request for a lock is refused.
    logind.setState(refusing);
    SleepNotifications notifications(context.get_executor(), context.get_executor(), Logger("test", "Power"),
                                     "Playback is checked before sleeping");
    notifications.start({[&] { heard.push_back("willSleep"); }, [&] { heard.push_back("didWake"); }});
    ASSERT_TRUE(test::runUntil(context, [&] { return !capture.records("Power").empty(); }));
    EXPECT_EQ(capture.records("Power")[0].message, "No delay lock from logind: Access denied");
    EXPECT_EQ(capture.records("Power")[0].level, LogLevel::error);

    logind.prepareForSleep(true);
    logind.prepareForSleep(false);
    EXPECT_TRUE(test::runUntil(context, [&] { return heard.size() == 2; }));
    EXPECT_EQ(heard, (std::vector<std::string>{"willSleep", "didWake"}));
    EXPECT_TRUE(test::runUntil(context, [&] { return capture.records("Power").size() == 2; }))
        << "the wake asked again, and was refused again";
    // A refused request leaves no event, and without a lock there is nothing to release.
    EXPECT_TRUE(logind.events().empty());
}

TEST_F(SleepNotificationsTest, WithoutABusItLogsAndNeverCallsAHandler) {
    // Set before the object is built and kept until after it is destroyed, so whenever it connects
    // it finds an address with no bus behind it.
    test::ScopedEnvironment noBus("DBUS_SYSTEM_BUS_ADDRESS", "unix:path=/nonexistent/bus");
    SleepNotifications notifications(context.get_executor(), context.get_executor(), Logger("test", "Power"), "why");
    notifications.start({[&] { heard.push_back("willSleep"); }, [&] { heard.push_back("didWake"); }});
    ASSERT_TRUE(test::runUntil(context, [&] { return !capture.records("Power").empty(); }));
    EXPECT_TRUE(capture.records("Power")[0].message.starts_with("No sleep notifications: "))
        << capture.records()[0].message;
    EXPECT_TRUE(heard.empty());
}

}  // namespace
}  // namespace vistagon
