/*
 * Checks the conversion between wall time and stored seconds, the real SystemClock, and the
 * ManualClock that tests use to control time. The ManualClock tests share a fixture whose sleeps
 * write a label into one list as they end, so the list shows both which sleeps ended and in what
 * order. Spawned sleeps start, and ended ones report, only when the context is polled, so each
 * step is an advance or a cancellation followed by poll().
 */
#include <gtest/gtest.h>

#include <time.h>

#include <cmath>
#include <limits>
#include <vector>

#include <boost/asio/bind_cancellation_slot.hpp>
#include <boost/asio/cancellation_signal.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>

#include "Platform/Clock.h"
#include "tests/fakes/ManualClock.h"
#include "tests/support/AsyncTestSupport.h"

using namespace std::chrono_literals;

namespace vistagon {
namespace {

TEST(Clock, ReferenceDateConversions) {
    struct Case {
        double seconds;
        std::int64_t unixSeconds;
    };
    // The reference date lies 978,307,200 s after the Unix epoch, so 788,918,400 becomes
    // 1,767,225,600 and -978,307,200 becomes 0. With 1.5 the cast to whole seconds drops the half,
    // while the way back must still return it.
    const std::vector<Case> cases = {
        {0, 978'307'200}, {1.5, 978'307'201}, {-978'307'200, 0}, {788'918'400, 1'767'225'600}};
    for (const auto& c : cases) {
        const auto time = wallTimeFromReferenceSeconds(c.seconds);
        // ASSERT, because the lines below dereference the optional.
        ASSERT_TRUE(time) << c.seconds;
        EXPECT_EQ(std::chrono::duration_cast<std::chrono::seconds>(time->time_since_epoch()).count(), c.unixSeconds);
        EXPECT_DOUBLE_EQ(secondsSinceReferenceDate(*time), c.seconds);
    }
}

// 1e300 is finite but far beyond what the clock's tick count can hold, and converting such a
// double to an integer is undefined in C++. The range therefore has to be checked before the
// conversion.
TEST(Clock, StoredSecondsOutsideTheClockGiveNothing) {
    for (const double bad : {std::nan(""), std::numeric_limits<double>::infinity(),
                             -std::numeric_limits<double>::infinity(), 1e300, -1e300})
        EXPECT_FALSE(wallTimeFromReferenceSeconds(bad)) << bad;
}

// CLOCK_BOOTTIME also counts the time the machine is suspended, unlike CLOCK_MONOTONIC on Linux.
// The reading under test is taken between two others and must lie between them, so the order of
// the three matters.
TEST(Clock, ContinuousClockIsBootTime) {
    timespec before{};
    ::clock_gettime(CLOCK_BOOTTIME, &before);
    const auto now = SystemClock::shared().now().time_since_epoch();
    EXPECT_GE(now, std::chrono::seconds(before.tv_sec) + std::chrono::nanoseconds(before.tv_nsec));
    EXPECT_LE(now, SystemClock::shared().now().time_since_epoch());
}

TEST(Clock, SystemClockSleepsAndIsCancellable) {
    boost::asio::io_context context;
    auto& clock = SystemClock::shared();
    test::runAwaitable(context, clock.sleep(5ms));

    boost::asio::cancellation_signal signal;
    std::exception_ptr outcome;
    bool done = false;
    // An hour is far longer than the test waits, so only the cancellation can end this sleep.
    boost::asio::co_spawn(context, clock.sleep(1h),
                          boost::asio::bind_cancellation_slot(signal.slot(), [&](std::exception_ptr error) {
                              outcome = error;
                              done = true;
                          }));
    // Lets the sleep begin before it is cancelled.
    context.poll();
    signal.emit(boost::asio::cancellation_type::terminal);
    ASSERT_TRUE(test::runUntil(context, [&] { return done; }));
    // rethrow_exception must not be given a null pointer, so a sleep that ended without an error
    // stops the test here.
    ASSERT_TRUE(outcome);
    try {
        std::rethrow_exception(outcome);
    } catch (const boost::system::system_error& error) {
        EXPECT_EQ(error.code(), boost::asio::error::operation_aborted);
    }
}

class ManualClockTest : public testing::Test {
protected:
    // Starts a sleep of `duration` that records its end in `ended`.
    void sleepFor(Clock::Duration duration, int label) {
        // A sleep that ends with an error is recorded as the negative of its label, so one list
        // tells both outcomes apart.
        boost::asio::co_spawn(context, clock.sleep(duration),
                              [this, label](std::exception_ptr error) { ended.push_back(error ? -label : label); });
    }

    boost::asio::io_context context;
    test::ManualClock clock;
    std::vector<int> ended;
};

TEST_F(ManualClockTest, SleepsEndOnlyWhenTheTestAdvancesPastTheirDeadline) {
    sleepFor(30s, 30);
    sleepFor(5s, 5);
    sleepFor(180s, 180);
    context.poll();
    EXPECT_EQ(clock.pendingSleeps(), 3u);

    // One millisecond short of the earliest deadline, so nothing may end yet.
    clock.advance(4999ms);
    context.poll();
    EXPECT_TRUE(ended.empty());

    // Now exactly 5 s: a deadline that is just reached counts as passed.
    clock.advance(1ms);
    context.poll();
    EXPECT_EQ(ended, std::vector<int>({5}));

    // One step past two deadlines ends both, earliest first.
    clock.advance(200s);
    // The clock stands at 205 s, past both 30 s and 180 s.
    context.poll();
    EXPECT_EQ(ended, std::vector<int>({5, 30, 180}));
    EXPECT_EQ(clock.pendingSleeps(), 0u);
}

// A zero or negative duration is due at once and needs only a poll; the two end in the order they
// were started.
TEST_F(ManualClockTest, DueSleepsEndWithoutAdvancing) {
    sleepFor(0s, 1);
    sleepFor(-3s, 2);
    context.poll();
    EXPECT_EQ(ended, std::vector<int>({1, 2}));
}

TEST_F(ManualClockTest, CancelledSleepEndsAndLeavesNoWaiter) {
    boost::asio::cancellation_signal signal;
    boost::asio::co_spawn(context, clock.sleep(5s),
                          boost::asio::bind_cancellation_slot(
                              signal.slot(), [this](std::exception_ptr error) { ended.push_back(error ? -1 : 1); }));
    sleepFor(10s, 10);
    context.poll();
    signal.emit(boost::asio::cancellation_type::terminal);
    context.poll();
    EXPECT_EQ(ended, std::vector<int>({-1}));
    // Only the 10 s sleep still waits. The advance below also passes the cancelled sleep's 5 s
    // deadline, which must not record a second end.
    EXPECT_EQ(clock.pendingSleeps(), 1u);
    clock.advance(10s);
    context.poll();
    EXPECT_EQ(ended, std::vector<int>({-1, 10}));
}

TEST_F(ManualClockTest, WallTimeMovesWithAdvanceAndCanBeSet) {
    const auto start = clock.wallNow();
    const auto continuousStart = clock.now();
    clock.advance(90s);
    EXPECT_EQ(clock.wallNow() - start, 90s);
    EXPECT_EQ(clock.now() - continuousStart, 90s);
    const auto setTo = *wallTimeFromReferenceSeconds(1000);
    clock.setWallTime(setTo);
    EXPECT_EQ(clock.wallNow(), setTo);
    // Setting the wall time leaves the continuous clock alone, so it still shows just the 90 s
    // advanced.
    EXPECT_EQ(clock.now() - continuousStart, 90s);
}

}  // namespace
}  // namespace vistagon
