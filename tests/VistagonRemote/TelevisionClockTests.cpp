#include "RemoteProtocol/TelevisionClock.h"

#include <cmath>
#include <limits>
#include <stdexcept>

#include <gtest/gtest.h>

namespace vistagon::remote {
namespace {

using namespace std::chrono_literals;
using Sample = TelevisionClock::Sample;
using Range = TelevisionClock::Range;

const Clock::Instant reference{1000s};

Clock::Instant afterReference(double seconds) {
    return reference + std::chrono::duration_cast<Clock::Duration>(std::chrono::duration<double>(seconds));
}

// A report asked at `sent` and answered at `received` (seconds after the reference), of a whole-second counter.
Sample counter(double sent, double received, std::int64_t seconds) {
    return Sample::wholeSecond(afterReference(sent), afterReference(received), seconds);
}

TEST(TelevisionClockTests, SamplesAreMadeThreeWays) {
    EXPECT_EQ(counter(0, 0.1, 12), (Sample{afterReference(0), afterReference(0.1), 12, 13}));
    EXPECT_EQ(Sample::around(afterReference(0), afterReference(0.1), 100, 0.2),
              (Sample{afterReference(0), afterReference(0.1), 99.8, 100.2}));
}

TEST(TelevisionClockTests, AFreshClockKnowsNothingAndTakesItsFirstSample) {
    TelevisionClock clock(reference, 0.05);
    EXPECT_FALSE(clock.position(afterReference(1)));
    EXPECT_FALSE(clock.uncertainty());
    EXPECT_FALSE(clock.range());

    const auto first = counter(2, 2.2, 10);
    EXPECT_TRUE(clock.add(first));
    EXPECT_EQ(clock.range(), clock.range(first));
    // [10 − 2.2 − 0.05, 11 − 2 + 0.05]
    EXPECT_DOUBLE_EQ(clock.range()->lower, 7.75);
    EXPECT_DOUBLE_EQ(clock.range()->upper, 9.05);
    EXPECT_DOUBLE_EQ(*clock.uncertainty(), 0.65);
    EXPECT_DOUBLE_EQ(*clock.position(afterReference(3)), 8.4 + 3);
    // Before the reference the elapsed time is subtracted.
    EXPECT_DOUBLE_EQ(*clock.position(afterReference(-2)), 8.4 - 2);
}

TEST(TelevisionClockTests, StepsOfAWholeSecondCounterNarrowTheRangeAndNeverWidenIt) {
    // A TV at 5.3 s at the reference, counting whole seconds; asked every 0.25 s with a round trip of 0.02 s.
    TelevisionClock clock(reference, 0.05);
    double width = std::numeric_limits<double>::infinity();
    for (int poll = 0; poll < 16; ++poll) {
        const double sent = 0.25 * poll;
        const double answered = sent + 0.01;
        EXPECT_TRUE(clock.add(counter(sent, sent + 0.02, static_cast<std::int64_t>(std::floor(5.3 + answered)))));
        const double now = clock.range()->upper - clock.range()->lower;
        EXPECT_LE(now, width) << "poll " << poll;
        width = now;
        EXPECT_LE(clock.range()->lower, 5.3);
        EXPECT_GE(clock.range()->upper, 5.3);
    }
    // The counter's steps pin the position down to the poll spacing plus the round trip and the slack.
    EXPECT_LT(*clock.uncertainty(), (0.25 + 0.02 + 0.1) / 2 + 1e-9);
}

TEST(TelevisionClockTests, TheWindowKeepsSamplesExactlyThirtySecondsOld) {
    struct Case {
        Clock::Duration after;
        std::size_t kept;
    };
    for (const auto& [after, kept] : {Case{30s, 2}, Case{30s + 1ns, 1}}) {
        TelevisionClock clock(reference, 0.05);
        clock.add(Sample{reference, reference, 10, 11});
        const auto received = reference + after;
        const double moved = secondsBetween(reference, received);
        EXPECT_TRUE(clock.add(Sample{received, received, 10 + moved, 11 + moved}));
        EXPECT_EQ(clock.sampleCount(), kept) << std::chrono::nanoseconds(after).count() << " ns";
    }
}

TEST(TelevisionClockTests, ContradictingReportsForgetTheOlderOnes) {
    struct Case {
        const char* name;
        std::vector<Sample> earlier;
        Sample next;
        bool agreed;
        std::size_t kept;
    };
    const std::vector<Case> cases{
        // Playing steadily, then a seek from 11 s to 100 s: only the new report stays, the range is its projection.
        {"seek", {counter(0, 0.1, 10), counter(1, 1.1, 11)}, counter(2, 2.1, 100), false, 1},
        // A pause: the counter stands still while time runs on.
        {"pause", {counter(0, 0.1, 10), counter(4, 4.1, 14)}, counter(8, 8.1, 14), false, 1},
        // Fits the two newest but not the oldest: the oldest goes, the two newest stay with it.
        {"old outlier",
         {Sample{afterReference(0), afterReference(0), 10, 10.9}, counter(5, 5.1, 15), counter(6, 6.1, 16)},
         Sample{afterReference(7), afterReference(7), 18.01, 18.03},
         false,
         3},
        // An older sample that fits is still cut off behind a newer one that does not: the newest run wins.
        {"cut behind misfit",
         {counter(0, 0.1, 10), Sample{afterReference(1), afterReference(1), 11.9, 11.92}, counter(2, 2.1, 12)},
         Sample{afterReference(3), afterReference(3), 13.0, 13.02},
         false,
         2},
        {"all agree", {counter(0, 0.1, 10), counter(1, 1.1, 11)}, counter(2, 2.1, 12), true, 3},
    };
    for (const auto& test : cases) {
        TelevisionClock clock(reference, 0.05);
        for (const auto& sample : test.earlier)
            clock.add(sample);
        EXPECT_EQ(clock.add(test.next), test.agreed) << test.name;
        ASSERT_EQ(clock.sampleCount(), test.kept) << test.name;
        EXPECT_EQ(clock.samples().back(), test.next) << test.name;
        if (test.kept == 1) {
            EXPECT_EQ(clock.range(), clock.range(test.next)) << test.name;
        }
        // The range is the intersection of exactly the kept samples.
        Range expected = clock.range(clock.samples().front());
        for (const auto& kept : clock.samples()) {
            const auto projected = clock.range(kept);
            expected = {std::max(expected.lower, projected.lower), std::min(expected.upper, projected.upper)};
        }
        EXPECT_EQ(clock.range(), expected) << test.name;
    }
}

TEST(TelevisionClockTests, ResetForgetsSamplesButKeepsTheReference) {
    TelevisionClock clock(reference, 0.05);
    clock.add(counter(0, 0.1, 10));
    clock.reset();
    EXPECT_EQ(clock.sampleCount(), 0u);
    EXPECT_FALSE(clock.range());
    EXPECT_FALSE(clock.position(afterReference(1)));

    const auto later = counter(40, 40.1, 3);
    EXPECT_TRUE(clock.add(later));
    EXPECT_EQ(clock.range(), clock.range(later));
    EXPECT_EQ(clock.reference(), reference);
    EXPECT_DOUBLE_EQ(clock.range()->lower, 3 - 40.1 - 0.05);
}

TEST(TelevisionClockTests, ImplausibleReportsAreNotSamples) {
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double infinity = std::numeric_limits<double>::infinity();
    struct Case {
        const char* name;
        Sample sample;
        bool valid;
    };
    const std::vector<Case> cases{
        {"ordinary", Sample{afterReference(0), afterReference(0.1), 10, 11}, true},
        {"around zero", Sample::around(afterReference(0), afterReference(0.1), 0.2, 0.5), true},
        {"negative half-width", Sample::around(afterReference(0), afterReference(0.1), 10, -0.5), false},
        {"NaN position", Sample::around(afterReference(0), afterReference(0.1), nan, 0.5), false},
        {"NaN half-width", Sample::around(afterReference(0), afterReference(0.1), 10, nan), false},
        {"infinite", Sample{afterReference(0), afterReference(0.1), 10, infinity}, false},
        {"wholly negative", Sample::around(afterReference(0), afterReference(0.1), -5, 0.5), false},
        {"far future", Sample::wholeSecond(afterReference(0), afterReference(0.1), std::int64_t{1} << 60), false},
        {"answered before asked", Sample{afterReference(1), afterReference(0.5), 10, 11}, false},
    };
    for (const auto& test : cases) {
        EXPECT_EQ(test.sample.isValid(), test.valid) << test.name;
        TelevisionClock clock(reference, 0.05);
        if (!test.valid) {
            EXPECT_THROW(clock.add(test.sample), std::invalid_argument) << test.name;
        }
    }
}

}  // namespace
}  // namespace vistagon::remote
