/*
 * Checks the conversions between whole seconds and clock text from tables of cases. Two functions
 * write the same text, while reading is split in two: parse is lenient with what a person types,
 * and upnpSeconds takes the stricter three-field form a renderer sends. Both readers answer bad
 * text with an absent value.
 */
#include "VistagonServer/Television/PlaybackTime.h"

#include <gtest/gtest.h>

namespace vistagon {
namespace {

// 3725 is 1 × 3600 + 2 × 60 + 5, so "01:02:05". Hours grow past two digits and negative input
// counts as zero.
TEST(PlaybackTimeTest, FormatsClockText) {
    const std::pair<std::int64_t, const char*> cases[] = {
        {0, "00:00:00"},    {59, "00:00:59"},      {3600, "01:00:00"},
        {3725, "01:02:05"}, {360000, "100:00:00"}, {-5, "00:00:00"},
    };
    for (const auto& [seconds, text] : cases) {
        EXPECT_EQ(PlaybackTime::format(seconds), text) << seconds;
        EXPECT_EQ(upnpTime(seconds), text) << seconds;
    }
}

// Only the leading field may pass 59: "100:00" is 100 × 60 = 6000, but "1:60" is refused. Six
// digits are taken, seven are not.
TEST(PlaybackTimeTest, ParsesTypedTimes) {
    const std::pair<const char*, std::optional<std::int64_t>> cases[] = {
        {"1:02:03", 3723},
        {"  75 \n", 75},
        {"1:2", 62},
        {"90", 90},
        {"100:00", 6000},
        {"999999", 999999},
        {"1:60", std::nullopt},
        {"1234567", std::nullopt},
        {"1::2", std::nullopt},
        {"1:2:3:4", std::nullopt},
        {"", std::nullopt},
        {"-5", std::nullopt},
        {"1 2", std::nullopt},
        {"\xd9\xa1", std::nullopt},
        {":5", std::nullopt},
        // Unicode white space around a typed time, as a pasted or East Asian keyboard gives it; not inside it.
        {"\u00A075\u3000", 75},
        {"\u20281:02\u0085", 62},
        {"1\u00A0:02", std::nullopt},
        {"\u00A0", std::nullopt},
        {"75\xC2", std::nullopt},
    };
    for (const auto& [text, seconds] : cases)
        EXPECT_EQ(PlaybackTime::parse(text), seconds) << text;
}

// Fractions are cut, not rounded: 59.999 gives 59. The hour limit is on the value, not the digits,
// so "00009999" passes and "10000" does not.
TEST(PlaybackTimeTest, ReadsRendererTimes) {
    const std::pair<std::optional<std::string_view>, std::optional<std::int64_t>> cases[] = {
        {"0:01:02.500", 62},
        {"01:30:00", 5400},
        {"9999:59:59", 35999999},
        {" 00:00:59.999 ", 59},
        {"00009999:00:00", 35996400},
        {"10000:00:00", std::nullopt},
        {"0:60:00", std::nullopt},
        {"0:00:60", std::nullopt},
        {"0:00:05.", std::nullopt},
        {"0:00:05.1.2", std::nullopt},
        {"1:30", std::nullopt},
        {"NOT_IMPLEMENTED", std::nullopt},
        {"", std::nullopt},
        {std::nullopt, std::nullopt},
        {"0:00:+5", std::nullopt},
        {"-1:00:00", std::nullopt},
        {"99999999999999999999:00:00", std::nullopt},
        {"\u00A00:00:59\u3000", 59},
    };
    for (const auto& [text, seconds] : cases)
        EXPECT_EQ(upnpSeconds(text), seconds) << text.value_or("(absent)");
}

}  // namespace
}  // namespace vistagon
