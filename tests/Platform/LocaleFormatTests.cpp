/*
 * Compares numbers, seconds and relative dates with the exact text expected in English and German,
 * and checks how the environment chooses the locale. The locale is passed in by name, so the
 * formatting checks do not depend on the machine's settings.
 */
#include "Platform/LocaleFormat.h"

#include <gtest/gtest.h>

#include <tuple>

#include "tests/support/TestSupport.h"

namespace vistagon {
namespace {

using namespace std::chrono_literals;

TEST(LocaleFormat, APercentageIsWrittenAsTheLocaleWritesIt) {
    EXPECT_EQ(localeFormat::percent(20, "en_US"), "20%");
    // German puts a no-break space, U+00A0, before the sign; an ordinary space would fail the
    // comparison.
    EXPECT_EQ(localeFormat::percent(20, "de_DE"), "20\u00A0%");
}

TEST(LocaleFormat, SecondsCarryTheLocalesShortUnitOneFractionDigitAndASignButOnZero) {
    // 0.25 lies exactly between two results and goes to the even digit, 0.2. Zero carries no sign.
    const std::vector<std::tuple<double, std::string, std::string>> cases = {
        {1.5, "en_US", "+1.5 sec"},  {0, "en_US", "0.0 sec"},     {-2, "en_US", "-2.0 sec"},
        {60, "en_US", "+60.0 sec"},  {1.5, "de_DE", "+1,5 Sek."}, {-0.5, "de_DE", "-0,5 Sek."},
        {0.25, "en_US", "+0.2 sec"},
    };
    for (const auto& [seconds, locale, expected] : cases)
        EXPECT_EQ(localeFormat::signedSeconds(seconds, locale), expected) << seconds << " in " << locale;
}

TEST(LocaleFormat, ADateIsToldInTheLargestUnitThatFitsWithWordsWhereTheLanguageHasThem) {
    // A fixed "now" keeps the results independent of the day of the run. Partial units are
    // dropped: 30 hours are 1.25 days and read as yesterday, and 400 days read as last year.
    const WallTime now = WallTime() + std::chrono::hours(24 * 365 * 30);
    const std::vector<std::tuple<Clock::Duration, std::string, std::string>> cases = {
        {0s, "en_US", "now"},          {-45s, "en_US", "45 seconds ago"}, {-3min, "en_US", "3 minutes ago"},
        {-2h, "en_US", "2 hours ago"}, {-24h, "en_US", "yesterday"},      {-30h, "en_US", "yesterday"},
        {-48h, "en_US", "2 days ago"}, {-24h * 8, "en_US", "last week"},  {-24h * 400, "en_US", "last year"},
        {3h, "en_US", "in 3 hours"},   {-24h, "de_DE", "gestern"},
    };
    for (const auto& [offset, locale, expected] : cases)
        EXPECT_EQ(localeFormat::relativeDate(now + offset, now, locale), expected) << locale;
}

TEST(LocaleFormat, TheEnvironmentNamesTheLocale) {
    // LC_ALL takes precedence over LC_NUMERIC, so it must be out of the way first. Set to "C"
    // below, it wins over the German setting and leads to en_US.
    test::ScopedEnvironment all("LC_ALL", nullptr);
    test::ScopedEnvironment numeric("LC_NUMERIC", "de_DE.UTF-8");
    EXPECT_EQ(localeFormat::environmentLocale("LC_NUMERIC"), "de_DE");
    test::ScopedEnvironment posix("LC_ALL", "C");
    EXPECT_EQ(localeFormat::environmentLocale("LC_NUMERIC"), "en_US");
}

}  // namespace
}  // namespace vistagon
