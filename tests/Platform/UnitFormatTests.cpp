/*
 * Checks signed seconds as text: a plus for positive values but none for zero, and the locale's
 * decimal mark and unit.
 */
#include "Platform/UnitFormat.h"

#include <gtest/gtest.h>

#include <tuple>

namespace vistagon {
namespace {

TEST(UnitFormatTests, SignedSecondsWithTheLocalesShortUnitAndOneFractionDigit) {
    // 0.25 gives +0.2, not +0.3: the exact tie goes to the even digit.
    const std::vector<std::tuple<double, std::string, std::string>> cases = {
        {1.5, "en_US", "+1.5 sec"},  {0, "en_US.UTF-8", "0.0 sec"}, {-2, "en_US", "-2.0 sec"},
        {60, "en_US", "+60.0 sec"},  {1.5, "de_DE", "+1,5 Sek."},   {-0.5, "de_DE.UTF-8@euro", "-0,5 Sek."},
        {0.25, "en_US", "+0.2 sec"}, {1.5, "", "+1.5 s"},
    };
    for (const auto& [seconds, locale, expected] : cases)
        EXPECT_EQ(unitFormat::signedSeconds(seconds, locale), expected) << seconds << " in " << locale;
}

}  // namespace
}  // namespace vistagon
