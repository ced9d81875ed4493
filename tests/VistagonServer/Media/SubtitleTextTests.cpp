/*
 * Checks how subtitle bytes become UTF-8 text and how the times in it are moved. Decoding comes
 * first: a byte order mark decides, then valid UTF-8, then a code page chosen by the share of high
 * bytes among the letters. Shifting decodes its input the same way, adds the delay in whole
 * milliseconds to each full cue line, drops cues that end at or before zero and writes the lines
 * out in one normal form. The shifting tests compare whole texts, so line ends and blank lines
 * count as well as times.
 */
#include <gtest/gtest.h>

#include <limits>
#include <string>

#include "VistagonServer/Media/SubtitleText.h"
#include "tests/support/TestSupport.h"

namespace SubtitleText = vistagon::SubtitleText;

namespace {

using vistagon::test::repeated;

// The first cue runs from 1.5 to 3 seconds, so small negative delays can cut into it or remove it
// while the second one stays.
const std::string cue = "1\n00:00:01,500 --> 00:00:03,000\nHello\n\n2\n00:00:10,000 --> 00:00:12,000\nWorld\n";

}  // namespace

TEST(SubtitleText, DecodesByMarkThenUTF8ThenCodePage) {
    // "Привет" in windows-1251, "café" in windows-1252.
    EXPECT_EQ(SubtitleText::decode("\xCF\xF0\xE8\xE2\xE5\xF2"), "Привет");
    // One high byte among ten letters is too few for Cyrillic, so the Western code page is used.
    EXPECT_EQ(SubtitleText::decode("caf\xE9 au lait"), "café au lait");
    EXPECT_EQ(SubtitleText::decode("\xEF\xBB\xBFok"), "ok");
    // The length is given because the text contains zero bytes, at which a plain C string would
    // end.
    EXPECT_EQ(SubtitleText::decode(std::string("\xFF\xFEH\0i\0", 6)), "Hi");
    EXPECT_EQ(SubtitleText::decode(std::string("\xFE\xFF\0H\0i", 6)), "Hi");
    EXPECT_EQ(SubtitleText::decode("plain"), "plain");
    // An odd last byte of UTF-16 fails.
    EXPECT_EQ(SubtitleText::decode(std::string("\xFF\xFEH\0i", 5)), std::nullopt);
    // UTF-16 without a mark is just bytes: mostly ASCII stays valid UTF-8 with zero bytes.
    EXPECT_EQ(SubtitleText::decode(std::string("H\0i\0", 4)), std::string("H\0i\0", 4));
}

TEST(SubtitleText, LooksCyrillicWhenMostLetterBytesAreHigh) {
    // Three high bytes stand against two ASCII letters. The space is not counted, or three of six
    // would be just half and the answer false.
    EXPECT_TRUE(SubtitleText::looksCyrillic("\xCF\xF0\xE8 ab"));
    EXPECT_FALSE(SubtitleText::looksCyrillic("\xCF\xF0 ab"));  // exactly half
    // With no letters at all there is no share to compare, and the answer is false.
    EXPECT_FALSE(SubtitleText::looksCyrillic("123 !"));
    EXPECT_FALSE(SubtitleText::looksCyrillic(""));
}

TEST(SubtitleText, UTF8DataDropsMarksAndKeepsUndecodableBytes) {
    EXPECT_EQ(SubtitleText::utf8Data(std::string("\xFF\xFE\x1F\x04", 4)), "П");
    // After the mark a single byte is left, which is half a UTF-16 unit. Decoding fails, and the
    // bytes come back as they were, mark included.
    const std::string broken("\xFF\xFEH", 3);
    EXPECT_EQ(SubtitleText::utf8Data(broken), broken);
}

TEST(SubtitleText, CyrillicLanguage) {
    EXPECT_EQ(SubtitleText::cyrillicLanguage(repeated("д", 30)), "rus");
    // One Ukrainian letter among 99 is just over one percent and decides for Ukrainian; one among
    // 100, as in the next check, does not.
    EXPECT_EQ(SubtitleText::cyrillicLanguage(repeated("д", 98) + "ї"), "ukr");
    EXPECT_EQ(SubtitleText::cyrillicLanguage(repeated("д", 99) + "ї"), "rus");
    // Twenty letters are too few to judge by, however Cyrillic they are.
    EXPECT_EQ(SubtitleText::cyrillicLanguage(repeated("д", 20)), std::nullopt);
    EXPECT_EQ(SubtitleText::cyrillicLanguage(repeated("д", 30) + repeated("a", 30)), std::nullopt);
    EXPECT_EQ(SubtitleText::cyrillicLanguage("plain English text here"), std::nullopt);
    // Only the first 20,000 characters count.
    EXPECT_EQ(SubtitleText::cyrillicLanguage(repeated("a", 20000) + repeated("д", 100)), std::nullopt);
}

TEST(SubtitleText, TimestampsBothWays) {
    EXPECT_EQ(SubtitleText::milliseconds("1:02:03.5"), 3'723'500);
    // The digits after the separator are a decimal fraction, not a count: 25 means 250 ms and 025
    // means 25 ms. Comma and point both work.
    EXPECT_EQ(SubtitleText::milliseconds("00:00:00,25"), 250);
    EXPECT_EQ(SubtitleText::milliseconds("00:00:00,025"), 25);
    // Minutes and seconds above 59 are not refused but added up: 99 * 60 + 99 = 6,039 seconds.
    EXPECT_EQ(SubtitleText::milliseconds("00:99:99,000"), (99 * 60 + 99) * 1000);
    EXPECT_EQ(SubtitleText::milliseconds("nothing"), std::nullopt);
    EXPECT_EQ(SubtitleText::timestamp(0), "00:00:00,000");
    EXPECT_EQ(SubtitleText::timestamp(3'723'500), "01:02:03,500");
    // Hours are padded to two digits but grow beyond them as needed.
    EXPECT_EQ(SubtitleText::timestamp(123LL * 3'600'000 + 59'001), "123:00:59,001");
}

TEST(SubtitleText, ShiftsCuesAndDropsThoseBeforeZero) {
    struct Case {
        double delay;
        std::string expected;
    };
    // At -2 the first cue would start at -0.5 s, so its start is held at zero and only its end
    // moves. Cues that remain keep their old numbers, as the 2 shows once the first is gone. A
    // delay of 1.5 ms counts as 2.
    const Case cases[] = {
        {2.0, "1\n00:00:03,500 --> 00:00:05,000\nHello\n\n2\n00:00:12,000 --> 00:00:14,000\nWorld\n"},
        {-2.0, "1\n00:00:00,000 --> 00:00:01,000\nHello\n\n2\n00:00:08,000 --> 00:00:10,000\nWorld\n"},
        {-5.0, "2\n00:00:05,000 --> 00:00:07,000\nWorld\n"},
        {-3.0, "2\n00:00:07,000 --> 00:00:09,000\nWorld\n"},  // ending exactly at zero is dropped
        {0.0015, "1\n00:00:01,502 --> 00:00:03,002\nHello\n\n2\n00:00:10,002 --> 00:00:12,002\nWorld\n"},
    };
    for (const auto& [delay, expected] : cases) {
        EXPECT_EQ(SubtitleText::shifted(cue, delay), expected) << delay;
    }
}

TEST(SubtitleText, ShiftNormalisesLinesAndRewritesOnlyFullCueLines) {
    // The delay of 0.1 ms rounds to nothing, yet the line is still rewritten with two-digit hours,
    // a comma and three decimals.
    EXPECT_EQ(SubtitleText::shifted("1:02:03.5 --> 1:02:04.25\n", 0.0001), "01:02:03,500 --> 01:02:04,250\n");
    // Text after the end time goes, CRLF becomes LF, and a run of blank lines, even ones with
    // spaces or tabs, shrinks to one. The second cue line has no proper end time, so it keeps its
    // start unshifted.
    EXPECT_EQ(SubtitleText::shifted("1\r\n00:00:01,000 --> 00:00:02,000 X1:10\r\nA\r\n  \t\r\n\r\n\r\n2\r\n"
                                    "00:00:03,000 --> later\r\nB\r\n",
                                    1.0),
              "1\n00:00:02,000 --> 00:00:03,000\nA\n\n2\n00:00:03,000 --> later\nB\n");
    // Arabic-Indic digits do not match the pattern.
    const std::string foreign = "00:00:0١,000 --> 00:00:02,000\n";
    EXPECT_EQ(SubtitleText::shifted(foreign, 1.0), foreign);
}

TEST(SubtitleText, ShiftDecodesOtherEncodingsToUTF8) {
    std::string utf16 = "\xFF\xFE";
    // Each ASCII character becomes its own byte and a zero byte, which is little-endian UTF-16 as
    // the mark announces.
    for (const char character : std::string_view("00:00:01,000 --> 00:00:02,000\n")) {
        utf16 += character;
        utf16 += '\0';
    }
    utf16 += "\x1F\x04";  // "П"
    // The input ends without a line break, and the output gains one.
    EXPECT_EQ(SubtitleText::shifted(utf16, 1.0), "00:00:02,000 --> 00:00:03,000\nП\n");
    EXPECT_EQ(SubtitleText::shifted("00:00:01,000 --> 00:00:02,000\n\xCF\xF0\xE8\xE2\xE5\xF2\n", 0),
              "00:00:01,000 --> 00:00:02,000\nПривет\n");
}

TEST(SubtitleText, RefusesDelaysThatAreNotNumbersOfMilliseconds) {
    // The last value is 10^20 ms, beyond a signed 64-bit integer.
    for (const double delay : {std::numeric_limits<double>::quiet_NaN(), std::numeric_limits<double>::infinity(),
                               -std::numeric_limits<double>::infinity(), 1e17}) {
        EXPECT_THROW(SubtitleText::shifted(cue, delay), vistagon::SubtitleDelayError) << delay;
    }
    // A huge but representable delay is applied exactly; where the sum passes the largest time it stops there
    // (2^63 - 1 ms) instead of wrapping round to a negative time that would drop the cue.
    EXPECT_EQ(SubtitleText::shifted(cue, 9e15), "1\n2500000000000:00:01,500 --> 2500000000000:00:03,000\nHello\n\n"
                                                "2\n2500000000000:00:10,000 --> 2500000000000:00:12,000\nWorld\n");
    // The delay alone lies about 76 seconds below the largest time, so adding 99 hours passes it
    // for both start and end, and the two become equal.
    EXPECT_EQ(SubtitleText::shifted("99:00:00,000 --> 99:00:01,000\nLate\n", 9.2233720368547e15),
              "2562047788015:12:55,807 --> 2562047788015:12:55,807\nLate\n");
}
