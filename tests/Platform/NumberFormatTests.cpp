/*
 * Checks the number formatting and parsing functions against tables of exact texts and values,
 * with printf as a second opinion on fixed decimals. Most tests run in whatever locale the process
 * has, which for the printf comparison must be one with a decimal point. One test switches the
 * whole process to a German locale, shows that printf now writes a comma, and expects the
 * functions under test to be unaffected. The locale is process-wide state, so that test puts it
 * back before it ends; otherwise later tests would compare against comma output.
 */
#include <gtest/gtest.h>

#include <clocale>
#include <cmath>
#include <limits>
#include <locale>

#if defined(__SANITIZE_ADDRESS__)
#include <sanitizer/lsan_interface.h>
#endif

#include "Platform/NumberFormat.h"
#include "tests/support/TestSupport.h"

namespace number = vistagon::number;

namespace {

// Each row is checked against its literal text and, where printf can be compared, against printf
// as well, so a wrong expectation in the table would show up too.
void expectFixedCases() {
    const std::vector<std::tuple<double, int, std::string>> cases = {
        {12.3456, 3, "12.346"},
        {2.5, 3, "2.500"},
        {0.0, 3, "0.000"},
        {-0.0004, 3, "-0.000"},
        {-1.5, 1, "-1.5"},
        {1234567.891, 2, "1234567.89"},  // no grouping
        {0.125, 2, "0.12"},              // exact half: to even
        {0.375, 2, "0.38"},
        {2.675, 2, "2.67"},  // stored just below the half
        {2.5, 0, "2"},
        {3.5, 0, "4"},
        {1e21, 1, "1000000000000000000000.0"},
        {std::numeric_limits<double>::infinity(), 3, "inf"},
        {-std::numeric_limits<double>::infinity(), 3, "-inf"},
        {1.0, -2, "1"},
    };
    // Negative decimals are kept from printf because it treats a negative precision as not given
    // and prints six decimals: 1.0 with -2 would be "1.000000" there, while fixed() treats it as
    // zero decimals and gives "1".
    for (const auto& [value, decimals, expected] : cases) {
        EXPECT_EQ(number::fixed(value, decimals), expected) << value << " with " << decimals;
        if (decimals >= 0 && std::isfinite(value)) {
            // Room enough for the table: its longest text, 1e21 with one decimal, takes 24
            // characters and the terminator. A much larger value in a new row would be cut short
            // here and fail the comparison.
            char printed[64];
            std::snprintf(printed, sizeof printed, "%.*f", decimals, value);
            EXPECT_EQ(number::fixed(value, decimals), printed) << "printf differs for " << value;
        }
    }
    EXPECT_EQ(number::fixed(std::nan(""), 2), "nan");
    // The largest double is about 1.8e308, which is 309 digits before the point. Only the length
    // is checked, and it shows that fixed() does not cut long results.
    EXPECT_EQ(number::fixed(std::numeric_limits<double>::max(), 0).size(), 309u);
}

/// glibc keeps the LOCPATH list of a loaded locale for the life of the process; not ours to free.
class IgnoreLocaleLeaks {
public:
#if defined(__SANITIZE_ADDRESS__)
    // The leak checker ignores what this thread allocates between the two calls, so an object of
    // this class should span just the locale loading. In builds without the address sanitizer the
    // class is empty.
    IgnoreLocaleLeaks() { __lsan_disable(); }
    ~IgnoreLocaleLeaks() { __lsan_enable(); }
#endif
};

/// Selects a German (comma) locale, compiling one into `folder` with localedef when the system has none. The
/// ISO-8859-1 character map compiles in a second; the UTF-8 one takes most of a minute, and only the decimal mark
/// matters.
std::optional<std::string> selectCommaLocale(const vistagon::test::TemporaryFolder& folder,
                                             std::optional<vistagon::test::ScopedEnvironment>& localePath) {
    // A null result means the locale could not be selected, and the current one is left as it was.
    if (std::setlocale(LC_ALL, "de_DE.UTF-8") != nullptr)
        return "de_DE.UTF-8";
    const std::string command =
        "localedef -i de_DE -f ISO-8859-1 '" + (folder / "de_DE.ISO-8859-1").string() + "' >/dev/null 2>&1";
    if (std::system(command.c_str()) != 0)
        return std::nullopt;
    // The variable goes into the caller's optional because it must outlast this function: the
    // caller loads the same locale again by name through std::locale, and that lookup needs
    // LOCPATH too.
    localePath.emplace("LOCPATH", folder.path().string());
    [[maybe_unused]] const IgnoreLocaleLeaks ignore;
    if (std::setlocale(LC_ALL, "de_DE.ISO-8859-1") == nullptr)
        return std::nullopt;
    return "de_DE.ISO-8859-1";
}

}  // namespace

TEST(NumberFormat, FixedDecimalsLikePrintf) { expectFixedCases(); }

TEST(NumberFormat, FixedDecimalsIgnoreACommaLocale) {
    const vistagon::test::TemporaryFolder folder;
    std::optional<vistagon::test::ScopedEnvironment> localePath;
    const auto commaLocale = selectCommaLocale(folder, localePath);
    if (!commaLocale)
        GTEST_SKIP() << "No German locale is installed or buildable here, so the comma locale is not tried.";
    // Setting a named global C++ locale also sets the C one, so streams and printf both use the
    // comma from here on. The lambda limits the leak exemption to the loading itself.
    const std::locale previous = [&] {
        [[maybe_unused]] const IgnoreLocaleLeaks ignore;
        return std::locale::global(std::locale(*commaLocale));
    }();
    // Proves the precondition: if printf still wrote "2.5", the checks below would pass without
    // testing anything.
    char printed[16];
    std::snprintf(printed, sizeof printed, "%.1f", 2.5);
    EXPECT_STREQ(printed, "2,5") << "the locale did not take effect";
    EXPECT_EQ(number::fixed(12.3456, 3), "12.346");
    EXPECT_EQ(number::fixed(2.5, 3), "2.500");
    EXPECT_EQ(number::integer(1234567), "1234567");
    EXPECT_EQ(number::parseDouble("2.5"), 2.5);
    EXPECT_EQ(number::parseDouble("2,5"), std::nullopt);
    // Both are reset because selectCommaLocale changed the C locale directly, which the saved C++
    // locale knows nothing of.
    std::locale::global(previous);
    std::setlocale(LC_ALL, "C");
}

TEST(NumberFormat, Integers) {
    EXPECT_EQ(number::integer(0), "0");
    EXPECT_EQ(number::integer(-42), "-42");
    // The smallest value has no positive counterpart in 64 bits, so code that negates first and
    // then prints the digits would overflow here.
    EXPECT_EQ(number::integer(std::numeric_limits<std::int64_t>::min()), "-9223372036854775808");
    EXPECT_EQ(number::integer(std::numeric_limits<std::uint64_t>::max()), "18446744073709551615");

    // The whole text must be a number: leading zeros are fine, but spaces, a plus sign, trailing
    // characters and digits outside ASCII give no value. One above the maximum is refused, not
    // wrapped or clamped.
    const std::vector<std::pair<std::string, std::optional<std::int64_t>>> signedCases = {
        {"0", 0},
        {"42", 42},
        {"-42", -42},
        {"007", 7},
        {"9223372036854775807", std::numeric_limits<std::int64_t>::max()},
        {"9223372036854775808", std::nullopt},
        {"", std::nullopt},
        {" 1", std::nullopt},
        {"1 ", std::nullopt},
        {"1x", std::nullopt},
        {"+1", std::nullopt},
        {"-", std::nullopt},
        {"1.0", std::nullopt},
        {"0x10", std::nullopt},
        {"١", std::nullopt},
    };
    for (const auto& [input, expected] : signedCases)
        EXPECT_EQ(number::parseInteger<std::int64_t>(input), expected) << input;
    // The range is that of the type asked for: 65535 is the last value 16 bits hold, and a
    // negative text for an unsigned type is refused instead of wrapping round.
    EXPECT_EQ(number::parseInteger<std::uint16_t>("65535"), 65535);
    EXPECT_EQ(number::parseInteger<std::uint16_t>("65536"), std::nullopt);
    EXPECT_EQ(number::parseInteger<unsigned>("-1"), std::nullopt);
}

TEST(NumberFormat, Doubles) {
    // Exponents are accepted, but hexadecimal floats and the words for infinity and NaN are not,
    // although strtod reads them. "1e999" is too large for a double and gives no value rather than
    // infinity.
    const std::vector<std::pair<std::string, std::optional<double>>> cases = {
        {"12.5", 12.5},
        {"-0.25", -0.25},
        {"1e3", 1000.0},
        {"0", 0.0},
        {"3", 3.0},
        {"2.500", 2.5},
        {"", std::nullopt},
        {" 1", std::nullopt},
        {"1 ", std::nullopt},
        {"1x", std::nullopt},
        {"+1", std::nullopt},
        {"1,5", std::nullopt},
        {"0x1p3", std::nullopt},
        {"inf", std::nullopt},
        {"nan", std::nullopt},
        {"-infinity", std::nullopt},
        {"1e999", std::nullopt},
        {"e3", std::nullopt},
        {"-", std::nullopt},
        {".", std::nullopt},
    };
    for (const auto& [input, expected] : cases)
        EXPECT_EQ(number::parseDouble(input), expected) << input;
    // What is written is read back exactly.
    EXPECT_EQ(number::parseDouble(number::fixed(1234.5678, 4)), 1234.5678);
}
