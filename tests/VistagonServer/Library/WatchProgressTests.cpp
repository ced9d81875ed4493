/*
 * Checks the watched fraction: 30 of 60 gives 0.5, 90 of 60 is capped at 1.0, and a zero or
 * missing duration gives no value unless the flag is true.
 */
#include "VistagonServer/Library/WatchProgress.h"

#include <gtest/gtest.h>

namespace {

using vistagon::WatchProgress;

TEST(WatchProgress, Fraction) {
    EXPECT_EQ((WatchProgress{30, 60, false, {}}.fraction()), 0.5);
    EXPECT_EQ((WatchProgress{90, 60, false, {}}.fraction()), 1.0);
    EXPECT_EQ((WatchProgress{0, std::nullopt, true, {}}.fraction()), 1.0);
    EXPECT_EQ((WatchProgress{30, 0, false, {}}.fraction()), std::nullopt);
    EXPECT_EQ((WatchProgress{30, std::nullopt, false, {}}.fraction()), std::nullopt);
}

}  // namespace
