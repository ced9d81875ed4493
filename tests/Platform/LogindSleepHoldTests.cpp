#include "Platform/LogindSleepHold.h"

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <chrono>
#include <optional>

#include <gtest/gtest.h>

#include "tests/fakes/FakeLogindBus.h"
#include "tests/support/TestSupport.h"

namespace vistagon {
namespace {

const Logger powerLog("app.norvedal.vistagon", "Power");

// Stands in for logind: each lock is the write end of a pipe whose read end the fake keeps, the way logind
// keeps its end of the lock's FIFO and sees the lock go when every copy of ours is closed.
class FakeLogind {
public:
    ~FakeLogind() {
        for (const int descriptor : readEnds_)
            ::close(descriptor);
    }

    LogindSleepHold::Inhibit inhibit() {
        return [this](const LogindSleepHold::Request& request) -> LogindSleepHold::Lock {
            requests.push_back(request);
            if (failure)
                return {-1, *failure};
            int ends[2];
            if (::pipe2(ends, O_CLOEXEC) != 0)
                return {-1, "pipe failed"};
            readEnds_.push_back(ends[0]);
            return {ends[1], {}};
        };
    }

    /// Locks whose descriptor is still open on our side.
    int locksHeld() const {
        int held = 0;
        for (const int descriptor : readEnds_) {
            pollfd entry{descriptor, POLLIN, 0};
            if (::poll(&entry, 1, 0) == 0)
                ++held;
        }
        return held;
    }

    std::vector<LogindSleepHold::Request> requests;
    std::optional<std::string> failure;

private:
    std::vector<int> readEnds_;
};

TEST(LogindSleepHold, HoldingTwiceKeepsExactlyOneLockAndReleasingClosesIt) {
    FakeLogind logind;
    {
        LogindSleepHold hold("A TV is playing a video from Vistagon", powerLog, logind.inhibit());
        hold.setHeld(true);
        hold.setHeld(true);
        EXPECT_EQ(logind.requests.size(), 2u);
        EXPECT_EQ(logind.locksHeld(), 1) << "the second lock replaced the first";
        EXPECT_TRUE(hold.holding());

        hold.setHeld(false);
        hold.setHeld(false);
        EXPECT_EQ(logind.locksHeld(), 0);
        EXPECT_FALSE(hold.holding());

        hold.setHeld(true);
        EXPECT_EQ(logind.locksHeld(), 1);
    }
    EXPECT_EQ(logind.locksHeld(), 0) << "a lock held at destruction is let go";

    const auto& request = logind.requests.front();
    EXPECT_EQ(request.what, "idle:sleep");
    EXPECT_EQ(request.who, "Vistagon");
    EXPECT_EQ(request.why, "A TV is playing a video from Vistagon");
    EXPECT_EQ(request.mode, "block");
}

// Wishes applied as soon as the hold's thread gets to them.
constexpr LogindSleepHold::Pacing unpaced{.releaseDelay = std::chrono::milliseconds(0),
                                          .retryDelay = std::chrono::milliseconds(0)};
// Delays no test outlives: what waits out its delay is never applied while the test looks.
constexpr LogindSleepHold::Pacing paced{.releaseDelay = std::chrono::hours(1), .retryDelay = std::chrono::hours(1)};

TEST(LogindSleepHold, RequestsAreAppliedOnTheHoldsOwnThreadLatestFirst) {
    FakeLogind logind;
    {
        LogindSleepHold hold("A TV is playing a video from Vistagon", powerLog, logind.inhibit(), unpaced);
        hold.requestHeld(true);
        hold.settle();
        EXPECT_TRUE(hold.holding());
        EXPECT_EQ(logind.locksHeld(), 1);

        // Off and on again before the thread gets to it: at most one more call, and one lock in the end.
        hold.requestHeld(false);
        hold.requestHeld(true);
        hold.settle();
        EXPECT_TRUE(hold.holding());
        EXPECT_EQ(logind.locksHeld(), 1);
        EXPECT_LE(logind.requests.size(), 2u);

        hold.requestHeld(false);
        hold.settle();
        EXPECT_FALSE(hold.holding());
        EXPECT_EQ(logind.locksHeld(), 0);
        hold.requestHeld(true);
    }
    EXPECT_EQ(logind.locksHeld(), 0) << "a lock held or wished at destruction is let go";
}

// A TV reading range after range opens and closes a stream for each: the lock must not be let go and taken again
// for each, and without logind not every range may try the system bus.
TEST(LogindSleepHold, QuickWishesKeepTheLockAndAFailedTakeWaitsBeforeTheNext) {
    FakeLogind logind;
    {
        LogindSleepHold hold("why", powerLog, logind.inhibit(), paced);
        hold.requestHeld(true);
        hold.settle();
        EXPECT_EQ(logind.requests.size(), 1u) << "the first take is not delayed";
        for (int range = 0; range < 20; ++range) {
            hold.requestHeld(false);
            hold.settle();
            EXPECT_TRUE(hold.holding()) << "a release waits for its delay";
            hold.requestHeld(true);
            hold.settle();
        }
        EXPECT_EQ(logind.requests.size(), 1u);
        EXPECT_EQ(logind.locksHeld(), 1);
        hold.requestHeld(false);
        hold.settle();
    }
    EXPECT_EQ(logind.locksHeld(), 0) << "a release still waiting at destruction lets go";

    FakeLogind absent;
    absent.failure = "no system bus";
    LogindSleepHold hold("why", powerLog, absent.inhibit(), paced);
    hold.requestHeld(true);
    hold.settle();
    for (int range = 0; range < 20; ++range) {
        hold.requestHeld(false);
        hold.requestHeld(true);
        hold.settle();
    }
    EXPECT_EQ(absent.requests.size(), 1u) << "no take before the retry delay";
    EXPECT_FALSE(hold.holding());

    // Unpaced, every wish that changes the state is one call.
    FakeLogind eager;
    eager.failure = "no system bus";
    LogindSleepHold unpacedHold("why", powerLog, eager.inhibit(), unpaced);
    for (int range = 0; range < 3; ++range) {
        unpacedHold.requestHeld(true);
        unpacedHold.settle();
        unpacedHold.requestHeld(false);
        unpacedHold.settle();
    }
    EXPECT_EQ(eager.requests.size(), 3u);
}

TEST(LogindSleepHold, AFailureIsLoggedOncePerOutageAndKeepsTheOldLock) {
    FakeLogind logind;
    logging::LogCapture capture;
    LogindSleepHold hold("why", powerLog, logind.inhibit());
    hold.setHeld(true);
    logind.failure = "logind is gone";
    hold.setHeld(true);
    hold.setHeld(true);
    EXPECT_EQ(logind.locksHeld(), 1) << "the lock taken before stays";
    EXPECT_TRUE(hold.holding());
    hold.setHeld(false);
    hold.setHeld(true);
    EXPECT_FALSE(hold.holding());

    auto records = capture.records("Power");
    ASSERT_EQ(records.size(), 1u);
    EXPECT_NE(records[0].message.find("logind is gone"), std::string::npos) << records[0].message;

    logind.failure.reset();
    hold.setHeld(true);
    logind.failure = "again";
    hold.setHeld(true);
    records = capture.records("Power");
    ASSERT_EQ(records.size(), 2u) << "a new outage after a lock was taken is logged again";
    EXPECT_NE(records[1].message.find("again"), std::string::npos);
}

TEST(LogindSleepHold, WithoutASystemBusTheCallSaysSo) {
    test::TemporaryFolder folder;
    const test::ScopedEnvironment bus("DBUS_SYSTEM_BUS_ADDRESS", "unix:path=" + (folder / "no-bus").string());
    const auto lock = LogindSleepHold::inhibitOverSystemBus({.why = "why"});
    EXPECT_EQ(lock.descriptor, -1);
    EXPECT_NE(lock.failure.find("no system bus"), std::string::npos) << lock.failure;
}

TEST(LogindSleepHold, TakesAndReleasesTheLockOverARealBus) {
    test::FakeLogindBus logind;
    LogindSleepHold hold("A TV is playing a video from Vistagon", powerLog);
    hold.setHeld(true);
    EXPECT_TRUE(hold.holding());
    EXPECT_EQ(logind.waitForEvents(1),
              std::vector<std::string>{"inhibit idle:sleep|Vistagon|A TV is playing a video from Vistagon|block"});
    hold.setHeld(true);
    hold.setHeld(false);
    const auto events = logind.waitForEvents(4);
    ASSERT_EQ(events.size(), 4u);
    EXPECT_EQ(events[1], events[0]);
    EXPECT_EQ(events[2], "released");
    EXPECT_EQ(events[3], "released");
    EXPECT_FALSE(hold.holding());
}

}  // namespace
}  // namespace vistagon
