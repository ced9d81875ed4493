/*
 * Checks a regex wrapper through its public calls: searching from the start or from an offset,
 * collecting all matches, whole-text matching, replacing by template or by callback, and the error
 * for a bad pattern. Offsets in a match are byte offsets into the UTF-8 input, although the
 * patterns themselves see characters, so many inputs mix multi-byte letters, foreign digits and
 * broken bytes. The two patterns at the top are shared by several tests. The last test uses a
 * regex as the yardstick for a separate function that splits text into runs of letters and
 * numbers.
 */
#include <gtest/gtest.h>

#include <thread>

#include "Platform/Regex.h"

using vistagon::InvalidRegexError;
using vistagon::Regex;
using vistagon::RegexMatch;

namespace {

// The leading boundary is consumed by the match but not captured, so group 1 is the bare code
// while the whole match may begin one character earlier. The lookahead stops a code that runs on
// into more ASCII digits: in "S01E0234" neither 023 nor the shorter 02 is followed by a non-digit,
// so nothing matches.
const char* const episodePattern = R"((?i)(?:^|[^a-z0-9])(s\d{1,2}e\d{1,3})(?![0-9]))";
// Groups 1 to 4 are hours, minutes, seconds and fraction. Nothing anchors the start, so a search
// may begin in the middle of a two-digit hour.
const char* const timestampPattern = R"(([0-9]{1,2}):([0-9]{2}):([0-9]{2})[,.]([0-9]{1,3}))";

}  // namespace

TEST(Regex, SearchGivesGroupsWithByteOffsets) {
    const Regex episode(episodePattern);
    struct Case {
        std::string name;
        std::optional<std::string> code;
        std::size_t codeOffset = 0;
    };
    // Offsets count bytes: "Café " is four letters and a space but six bytes, so its code begins
    // at 6. The four Arabic-Indic digits take two bytes each, which makes that code ten bytes
    // long.
    const std::vector<Case> cases = {
        {"Show.S01E02.720p", "S01E02", 5},
        {"s1e5", "s1e5", 0},
        {"Café s01e02", "s01e02", 6},                                          // é is two bytes
        {"Show S\u0661\u0662E\u0660\u0663", "S\u0661\u0662E\u0660\u0663", 5},  // \d takes any decimal digit
        {"Show S01E0234", std::nullopt},
        {"xS01E02", std::nullopt},
        {"Show éS01E02", "S01E02", 7},  // é is one character outside [a-z0-9], not two bytes
        {"", std::nullopt},
    };
    for (const auto& test : cases) {
        const auto match = episode.search(test.name);
        ASSERT_EQ(match.has_value(), test.code.has_value()) << test.name;
        if (!match)
            continue;
        // Index 0 holds the whole match, so one capturing group gives two entries, while
        // groupCount() leaves the whole match out.
        ASSERT_EQ(match->groups.size(), 2u);
        EXPECT_EQ(match->text(1), *test.code) << test.name;
        EXPECT_EQ(match->groups[1]->begin, test.codeOffset) << test.name;
        EXPECT_EQ(match->groups[1]->end, test.codeOffset + test.code->size()) << test.name;
    }
    EXPECT_EQ(episode.groupCount(), 1u);
}

TEST(Regex, SearchAllAndFromOffset) {
    const Regex timestamp(timestampPattern);
    const std::string line = "1:02:03.5 --> 01:02:04,250 X1:2";
    const auto matches = timestamp.searchAll(line);
    ASSERT_EQ(matches.size(), 2u);
    EXPECT_EQ(matches[0].whole().text, "1:02:03.5");
    EXPECT_EQ(matches[0].text(4), "5");
    EXPECT_EQ(matches[1].whole().begin, 14u);
    EXPECT_EQ(matches[1].text(1), "01");

    // Offset 1 lies inside the first timestamp, and ":02:03.5" is no timestamp, so the next hit is
    // the one at byte 14. Starting at 15 drops the leading zero of that hour; at 16 no hour is
    // left before the colon. An offset past the end gives no match rather than an error.
    const auto second = timestamp.search(line, 1);
    ASSERT_TRUE(second);
    EXPECT_EQ(second->whole().begin, 14u);
    EXPECT_EQ(timestamp.search(line, 15)->whole().text, "1:02:04,250");
    EXPECT_FALSE(timestamp.search(line, 16));
    EXPECT_FALSE(timestamp.search(line, line.size() + 1));
    // Arabic-Indic digits are not [0-9].
    EXPECT_TRUE(timestamp.searchAll("\u0660\u0661:02:03,500").empty());

    // Empty matches advance instead of looping.
    EXPECT_EQ(Regex("x*").searchAll("ab").size(), 3u);
}

TEST(Regex, GroupsThatDidNotTakePart) {
    const auto match = Regex("(a)|(b)").search("b");
    ASSERT_TRUE(match);
    ASSERT_EQ(match->groups.size(), 3u);
    // text() gives an empty string for a group that took no part and for an index out of range
    // alike; only the optional in groups tells an absent group from one that matched nothing.
    EXPECT_FALSE(match->groups[1].has_value());
    EXPECT_EQ(match->text(1), "");
    EXPECT_EQ(match->text(2), "b");
    EXPECT_EQ(match->text(9), "");
}

TEST(Regex, WholeMatchAndCaseInsensitivity) {
    EXPECT_TRUE(Regex("[a-z]+").matches("abc"));
    EXPECT_FALSE(Regex("[a-z]+").matches("abc1"));
    EXPECT_FALSE(Regex("élan").matches("ÉLAN"));
    EXPECT_TRUE(Regex("élan", {.caseInsensitive = true}).matches("ÉLAN"));
    EXPECT_TRUE(Regex("(?i)s01e02").matches("S01E02"));
    EXPECT_TRUE(Regex("^b$", {.multiline = true}).search("a\nb\nc"));
    EXPECT_FALSE(Regex("^b$").search("a\nb\nc"));
    EXPECT_TRUE(Regex("a.b", {.dotMatchesLineEnds = true}).matches("a\nb"));
    // Bytes that are not UTF-8 read as U+FFFD and keep their byte offsets.
    const auto match = Regex("b").search("\xFF"
                                         "ab");
    ASSERT_TRUE(match);
    // The stray byte is 0, "a" is 1 and "b" is 2. U+FFFD takes three bytes in UTF-8, so an offset
    // counted in the repaired text would be 4.
    EXPECT_EQ(match->whole().begin, 2u);
}

TEST(Regex, ReplaceAll) {
    const Regex timestamp(timestampPattern);
    EXPECT_EQ(timestamp.replaceAll("at 00:01:02,5 and 1:00:00.000", "[$1h$2m]"), "at [00h01m] and [1h00m]");
    EXPECT_EQ(Regex("(?<word>\\w+)").replaceAll("héllo wörld", "<${word}>"), "<héllo> <wörld>");
    EXPECT_EQ(Regex("x").replaceAll("abc", "y"), "abc");
    // The template is a backslash and a dollar sign, which yields a plain dollar instead of a
    // group reference.
    EXPECT_EQ(Regex("a").replaceAll("banana", "\\$"), "b$n$n$");

    const auto shifted = timestamp.replaceAll("00:00:01,500 --> 00:00:03,000 pos", [](const RegexMatch& match) {
        return std::to_string(std::stoi(match.text(3)) + 2) + "s";
    });
    EXPECT_EQ(shifted, "3s --> 5s pos");
}

TEST(Regex, BadPatternsAreClearErrors) {
    for (const char* pattern : {"(abc", "[a-", "a{2,1}", "*a", "\\"}) {
        try {
            Regex regex(pattern);
            ADD_FAILURE() << pattern << " compiled";
        } catch (const InvalidRegexError& error) {
            const std::string sentence = error.what();
            EXPECT_NE(sentence.find(pattern), std::string::npos) << sentence;
            EXPECT_TRUE(sentence.starts_with("The regular expression")) << sentence;
            EXPECT_TRUE(sentence.ends_with(").")) << sentence;
        }
    }
    // The pattern is valid here; the template names a group it does not have, and that surfaces
    // only when replacing.
    EXPECT_THROW(Regex("(a)").replaceAll("a", "$2"), InvalidRegexError);
}

TEST(Regex, OnePatternServesManyThreads) {
    const Regex episode(episodePattern);
    std::vector<std::thread> threads;
    std::atomic<int> found{0};
    for (int thread = 0; thread < 4; ++thread)
        threads.emplace_back([&] {
            for (int round = 0; round < 200; ++round)
                if (episode.search("Show.S01E0" + std::to_string(round % 10) + ".mkv"))
                    ++found;
        });
    for (auto& thread : threads)
        thread.join();
    // Each round builds a name that matches, S01E00 to S01E09, so 4 threads of 200 rounds must
    // count exactly 800.
    EXPECT_EQ(found.load(), 800);
}

TEST(Regex, LetterAndNumberRunsAreThePatternsRuns) {
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"Show/Show.S01E02.mkv", "Show Show S01E02 mkv"},
        {"Café/Amélie (2001).mkv", "Café Amélie 2001 mkv"},
        {"Ame\xCC\x81lie", "Ame lie"},  // a combining mark is neither a letter nor a number
        {"千と千尋の神隠し/第01話.mkv", "千と千尋の神隠し 第01話 mkv"},
        {"\xD9\xA3\xD9\xA4-Ⅻ½", "\xD9\xA3\xD9\xA4 Ⅻ½"},  // Arabic-Indic digits, a Roman numeral, a fraction
        {"ab\xFF"
         "cd",
         "ab cd"},
        {"x\xC3", "x"},
        {"\xE2\x82"
         "A",
         "A"},  // a truncated sequence does not swallow the letter after it
        {"\xC0\xAF"
         "b\xED\xA0\x80"
         "c",
         "b c"},  // overlong form, encoded surrogate
        {"🎬 Film_1", "Film 1"},
        {"...", ""},
        {"", ""},
    };
    // The function must agree with this pattern as well as with the written expectation, so
    // changing its idea of a letter or number means changing both.
    const Regex runs(R"([\p{L}\p{N}]+)");
    for (const auto& [input, expected] : cases) {
        std::string joined;
        for (const auto& match : runs.searchAll(input))
            joined += (joined.empty() ? "" : " ") + match.whole().text;
        EXPECT_EQ(vistagon::text::letterAndNumberRuns(input), expected) << input;
        EXPECT_EQ(vistagon::text::letterAndNumberRuns(input), joined) << input;
    }
}
