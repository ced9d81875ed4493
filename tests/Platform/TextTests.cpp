#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <map>
#include <random>
#include <thread>

#include "Platform/Text.h"
#include "tests/support/TestSupport.h"

namespace text = vistagon::text;

namespace {

/// Pins the collation locale for one test and returns to the environment after.
class PinnedCollation {
public:
    explicit PinnedCollation(std::string locale) { text::pinCollationLocale(std::move(locale)); }
    ~PinnedCollation() { text::pinCollationLocale(std::nullopt); }
};

}  // namespace

TEST(Text, CapitalizedWords) {
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"eng", "Eng"},
        {"RUS", "Rus"},
        {"forced", "Forced"},
        {"pt-br", "Pt-br"},
        {"ÉLAN éte", "Élan Éte"},
        {"", ""},
        {"  two\tWORDS\nthree\r\nfour  ", "  Two\tWords\nThree\r\nFour  "},
        {"no\u00A0break\u2028line\u3000wide", "No\u00A0Break\u2028Line\u3000Wide"},
        {"dot.separated_words/here", "Dot.separated_words/here"},
        {"o'neil mcdonald", "O'neil Mcdonald"},
        {"(eng)", "(eng)"},
        {"ΟΔΟΣ", "Οδος"},
        {"ǆemal", "ǅemal"},
        {"istanbul IŞIK", "Istanbul Işik"},
        {"42nd STREET", "42nd Street"},
    };
    for (const auto& [input, expected] : cases)
        EXPECT_EQ(text::capitalizedWords(input), expected) << input;
}

TEST(Text, TrimmingTakesEveryKindOfWhiteSpaceAndLineBreakFromTheEnds) {
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"", ""},
        {"Bedroom", "Bedroom"},
        {" \t\r\n\v\fBedroom\n ", "Bedroom"},
        {"\u00A0", ""},
        {"\u3000", ""},
        {"\u3000\u00A0 \u2028", ""},
        {"\u00A0Living Room\u3000", "Living Room"},
        {"\u0085\u1680\u2000\u200A\u2029\u202F\u205FKitchen\u2028", "Kitchen"},
        {"inner\u00A0and\u3000inner stay", "inner\u00A0and\u3000inner stay"},
        // Not white space: invisible format characters, and bytes that are no UTF-8 at all.
        {"\u200BName\uFEFF", "\u200BName\uFEFF"},
        {"\u200B", "\u200B"},
        {" \xFF ", "\xFF"},
        {"\xC2 ", "\xC2"},
        {"\u00A0\xE3\x80", "\xE3\x80"},
        {"\U0001F4FA TV\u00A0", "\U0001F4FA TV"},
    };
    for (const auto& [input, expected] : cases)
        EXPECT_EQ(text::trimmedWhitespaceAndNewlines(input), expected) << testing::PrintToString(input);
}

TEST(Text, WholeStringCaseIgnoresTheLocale) {
    EXPECT_EQ(text::uppercased("straße istanbul"), "STRASSE ISTANBUL");
    EXPECT_EQ(text::lowercased("ÉLAN ISTANBUL ΟΔΟΣ"), "élan istanbul οδος");
    EXPECT_EQ(text::lowercased(std::string_view("MOVIE.Mkv\x01[Z]@\0", 15)),
              std::string_view("movie.mkv\x01[z]@\0", 15));
    EXPECT_EQ(text::uppercased(""), "");
}

TEST(Text, FinderOrderSortsLikeAFileBrowser) {
    const PinnedCollation pinned("en_US");
    const std::vector<std::pair<std::string, std::string>> ascending = {
        {"Show 2", "Show 10"}, {"apple", "Banana"},       {"Episode 9", "Episode 10"}, {"a2", "a10"},
        {"a10", "b"},          {"Season 2", "Season 10"}, {"alpha", "Beta"},           {"Show", "Show/Season 1"},
        {"resume", "résumé"},  {"ａｂｃ", "abd"},  // full width counts as its plain letters
        {"Cafe", "cafés"},
    };
    for (const auto& [lower, higher] : ascending) {
        EXPECT_LT(text::finderCompare(lower, higher), 0) << lower << " < " << higher;
        EXPECT_GT(text::finderCompare(higher, lower), 0) << higher << " > " << lower;
        EXPECT_TRUE(text::finderLess(lower, higher)) << lower << " < " << higher;
    }
}

TEST(Text, FinderOrderIsTotal) {
    const PinnedCollation pinned("en_US");
    // Equal to the collation, still never equal to each other: the order is fixed and symmetric.
    const std::vector<std::pair<std::string, std::string>> collationEqual = {
        {"abc", "ABC"}, {"abc", "ａｂｃ"}, {"file 7", "file 007"}, {"\xFF", "\xFE"}};
    for (const auto& [left, right] : collationEqual) {
        const int forward = text::finderCompare(left, right);
        EXPECT_NE(forward, 0) << left << " vs " << right;
        EXPECT_EQ(text::finderCompare(right, left), -forward) << left << " vs " << right;
    }
    EXPECT_EQ(text::finderCompare("Show 10", "Show 10"), 0);
    EXPECT_EQ(text::finderCompare("", ""), 0);

    // Every order of the input sorts the same way.
    // Collation ties fall back to code points, so upper case comes first.
    const std::vector<std::string> sorted = {"A2", "a2", "a10", "ABC", "abc", "b", "Episode 9", "Episode 10"};
    std::vector<std::string> shuffled = sorted;
    std::mt19937 random(7);
    for (int round = 0; round < 20; ++round) {
        std::shuffle(shuffled.begin(), shuffled.end(), random);
        std::sort(shuffled.begin(), shuffled.end(), text::FinderLess());
        EXPECT_EQ(shuffled, sorted);
    }
}

TEST(Text, FinderOrderFollowsTheLocale) {
    // Swedish puts ä after z; English sorts it with a.
    {
        const PinnedCollation pinned("sv_SE.UTF-8");
        EXPECT_EQ(text::collationLocale(), "sv_SE");
        EXPECT_LT(text::finderCompare("zebra", "äpple"), 0);
    }
    {
        const PinnedCollation pinned("en");
        EXPECT_GT(text::finderCompare("zebra", "äpple"), 0);
        // The pin holds for every thread, not only the one that set it.
        int elsewhere = 0;
        std::thread([&] { elsewhere = text::finderCompare("zebra", "äpple"); }).join();
        EXPECT_GT(elsewhere, 0);
    }
    // Unpinned, the environment decides: LC_ALL, then LC_COLLATE, then LANG; "C" is the root collation.
    const vistagon::test::ScopedEnvironment language("LANG", std::string("sv_SE.UTF-8"));
    EXPECT_EQ(text::collationLocale(), "sv_SE");
    EXPECT_LT(text::finderCompare("zebra", "äpple"), 0);
    {
        const vistagon::test::ScopedEnvironment collate("LC_COLLATE", std::string("de_DE.UTF-8@euro"));
        EXPECT_EQ(text::collationLocale(), "de_DE");
        const vistagon::test::ScopedEnvironment all("LC_ALL", std::string("C.UTF-8"));
        EXPECT_EQ(text::collationLocale(), "");
        EXPECT_GT(text::finderCompare("zebra", "äpple"), 0);
    }
}

TEST(Text, InsensitiveEqualityAndContainment) {
    const std::vector<std::tuple<std::string, std::string, bool>> equality = {
        {"Amélie", "AMELIE", true}, {"straße", "STRASSE", true},  // ß is primary-equal to ss in the root collation
        {"Ｃａｆé", "cafe", true},  {"Cafe", "Cafes", false},    {"", "", true}, {"a", "", false},
    };
    for (const auto& [left, right, equal] : equality)
        EXPECT_EQ(text::equalIgnoringCaseAndDiacritics(left, right), equal) << left << " vs " << right;

    const std::vector<std::tuple<std::string, std::string, bool>> containment = {
        {"Le Fabuleux Destin d’Amélie Poulain", "amelie", true},
        {"Amélie", "AMÉLIE", true},
        {"Ame\xCC\x81lie", "amélie", true},  // decomposed accent
        {"Große Freiheit", "GROSSE", true},
        {"Amelie", "émi", false},
        {"Amélie", "", true},
        {"Amélie", "\u200B", true},  // ignorable only: as good as empty
        {"", "a", false},
        {"Show", "Shows", false},
    };
    for (const auto& [haystack, needle, contained] : containment)
        EXPECT_EQ(text::containsIgnoringCaseAndDiacritics(haystack, needle), contained) << haystack << " / " << needle;

    // One prepared needle searches every text as a fresh search would, the empty one included.
    for (const auto& [unused, needle, ignored] : containment) {
        text::NeedleIgnoringCaseAndDiacritics prepared(needle);
        for (const auto& [haystack, other, contained] : containment)
            EXPECT_EQ(prepared.foundIn(haystack), text::containsIgnoringCaseAndDiacritics(haystack, needle))
                << haystack << " / " << needle;
    }
}

TEST(Text, ASCIIContainmentAgreesWithTheCollation) {
    // ASCII texts are searched without ICU; a text with one more character, U+3000, which no letter or digit
    // matches, goes through the collation. Every letter and digit against every printable character, and against
    // every printable pair holding it (where a contraction would show), then longer names.
    const auto agree = [](text::NeedleIgnoringCaseAndDiacritics& needle, const std::string& haystack) {
        const bool fast = needle.foundIn(haystack);
        EXPECT_EQ(fast, needle.foundIn(haystack + "\u3000")) << haystack;
        return fast;
    };
    std::string printable;
    for (char byte = 0x20; byte < 0x7F; ++byte)
        printable += byte;
    std::map<char, text::NeedleIgnoringCaseAndDiacritics> needles;
    for (const char letter : printable)
        if (std::isalnum(static_cast<unsigned char>(letter)))
            needles.emplace(letter, text::NeedleIgnoringCaseAndDiacritics(std::string(1, letter)));
    for (auto& [letter, needle] : needles)
        for (const char other : printable)
            agree(needle, std::string(1, other));
    for (const char first : printable)
        for (const char second : printable)
            for (const char letter : {first, second})
                if (const auto needle = needles.find(letter); needle != needles.end())
                    agree(needle->second, std::string{first, second});
    const std::vector<std::tuple<std::string, std::string, bool>> names = {
        {"Show Show S01E02 mkv", "s01e02", true},
        {"Show Show S01E02 mkv", "S01E03", false},
        {"Show.S01E02.1080p.mkv", "1080P", true},
        {"Show Show S01E02 mkv", "ShowS01", false},
        {"The_Wire-S02E01 [x264]", "x264", true},
        {"a-b", "ab", false},
        {"Amelie", "amelies", false},
    };
    for (const auto& [haystack, word, contained] : names) {
        text::NeedleIgnoringCaseAndDiacritics needle(word);
        EXPECT_EQ(agree(needle, haystack), contained) << haystack << " / " << word;
    }
    // Texts and needles outside that still take the collation's word.
    EXPECT_TRUE(text::containsIgnoringCaseAndDiacritics("Amélie Poulain", "amelie"));
    EXPECT_TRUE(text::containsIgnoringCaseAndDiacritics("a\001b", "ab"));  // controls are ignored
    EXPECT_FALSE(text::containsIgnoringCaseAndDiacritics("a-b", "a b"));
}

TEST(Text, BlankSeparatedWords) {
    const std::vector<std::pair<std::string, std::vector<std::string>>> cases = {
        {"show 2019", {"show", "2019"}},
        {"  show\t\t2019 ", {"show", "2019"}},
        // Every space separator, the no-break space and the ideographic space too; line ends stay inside.
        {"a\u00A0b\u3000c\u2009d", {"a", "b", "c", "d"}},
        {"line\nbreak", {"line\nbreak"}},
        {"caf\xe9 noir", {"caf\xe9", "noir"}},
        {"", {}},
        {" \t ", {}},
    };
    for (const auto& [input, words] : cases) {
        std::vector<std::string> found;
        for (const auto word : text::blankSeparatedWords(input))
            found.emplace_back(word);
        EXPECT_EQ(found, words) << input;
    }
}

TEST(Text, NormalisationAndCharacters) {
    EXPECT_EQ(text::normalizedNFC("Ame\xCC\x81lie"), "Amélie");
    EXPECT_EQ(text::normalizedNFC("Amélie"), "Amélie");

    const std::vector<std::pair<std::string, std::size_t>> counts = {
        {"", 0}, {"abc", 3}, {"e\xCC\x81", 1}, {"🇩🇪", 1}, {"\r\n", 1}, {"Привет", 6}, {"👍🏽!", 2}};
    for (const auto& [input, count] : counts)
        EXPECT_EQ(text::graphemeCount(input), count) << input;

    EXPECT_EQ(text::graphemePrefix("e\xCC\x81tude", 2), "e\xCC\x81t");
    EXPECT_EQ(text::graphemePrefix("abc", 10), "abc");
    EXPECT_EQ(text::graphemePrefix("abc", 0), "");

    // White space by the first code point of a character: a space carrying a combining mark still separates.
    for (const std::string space : {" ", "\t", "\r\n", "\u0085", "\u00A0", "\u2003", "\u2028", "\u3000", " \u0301"})
        EXPECT_TRUE(text::isWhiteSpace(space)) << testing::PrintToString(space);
    for (const std::string other : {"", "a", "\u200B", "\uFEFF", "\u00AD", "\xFF"})
        EXPECT_FALSE(text::isWhiteSpace(other)) << testing::PrintToString(other);
}

TEST(Text, UTF8ValidityAndRepair) {
    const std::vector<std::pair<std::string, std::string>> cases = {
        // input, repaired ("" marks valid input that must come back unchanged)
        {"", ""},
        {"abc", ""},
        {"é😀\xEF\xBF\xBD", ""},
        {std::string("a\0b", 3), ""},
        {"a\xFF"
         "b",
         "a\uFFFDb"},
        {"\x80", "\uFFFD"},
        {"\xC0\xAF", "\uFFFD\uFFFD"},                      // overlong "/"
        {"\xED\xA0\x80", "\uFFFD\uFFFD\uFFFD"},            // a surrogate
        {"\xF4\x90\x80\x80", "\uFFFD\uFFFD\uFFFD\uFFFD"},  // past U+10FFFF
        {"\xE2\x82"
         "a",
         "\uFFFDa"},  // truncated euro sign: one maximal subpart
        {"ok\xF0\x9F\x98", "ok\uFFFD"},
    };
    for (const auto& [input, repaired] : cases) {
        EXPECT_EQ(text::isValidUTF8(input), repaired.empty()) << input;
        EXPECT_EQ(text::repairedUTF8(input), repaired.empty() ? input : repaired) << input;
        EXPECT_TRUE(text::isValidUTF8(text::repairedUTF8(input))) << input;
    }
}

TEST(Text, CodePagesDecodeToUTF8) {
    using text::Encoding;
    struct Case {
        std::string bytes;
        Encoding encoding;
        std::optional<std::string> strict;
        std::string replaced;
    };
    const std::vector<Case> cases = {
        {"\xCF\xF0\xE8\xE2\xE5\xF2, \xB3\xBF", Encoding::windows1251, "Привет, ії", "Привет, ії"},
        {"\x98", Encoding::windows1251, "\u0098", "\u0098"},  // unassigned bytes pass as C1 controls
        {"caf\xE9 \x80 \x93ok\x94", Encoding::windows1252, "café € “ok”", "café € “ok”"},
        {"x\x81y", Encoding::windows1252, "x\u0081y", "x\u0081y"},
        {std::string("\xFF\xFEh\0i\0\x3D\xD8\x00\xDE", 10), Encoding::utf16LittleEndian, "hi😀", "hi😀"},
        {std::string("\xFE\xFF\0h\0i", 6), Encoding::utf16BigEndian, "hi", "hi"},
        {std::string("h\0", 2), Encoding::utf16LittleEndian, "h", "h"},  // no mark is fine when the caller knows
        {std::string("\xFF\xFEh\0i", 5), Encoding::utf16LittleEndian, std::nullopt, "h\uFFFD"},  // odd length
        {std::string("\x00\xD8h\0", 4), Encoding::utf16LittleEndian, std::nullopt, "\uFFFDh"},   // lone surrogate
        {"\xEF\xBB\xBF"
         "abc",
         Encoding::utf8, "abc", "abc"},
        {"ab\xFF", Encoding::utf8, std::nullopt, "ab\uFFFD"},
        {"", Encoding::windows1252, "", ""},
        {"", Encoding::utf16BigEndian, "", ""},
    };
    for (const auto& test : cases) {
        EXPECT_EQ(text::decodeToUTF8(test.bytes, test.encoding), test.strict) << test.bytes;
        EXPECT_EQ(text::decodeToUTF8(test.bytes, test.encoding, text::InvalidBytes::replace), test.replaced)
            << test.bytes;
    }

    EXPECT_EQ(text::byteOrderMarkEncoding("\xEF\xBB\xBFx"), Encoding::utf8);
    EXPECT_EQ(text::byteOrderMarkEncoding("\xFF\xFEx"), Encoding::utf16LittleEndian);
    EXPECT_EQ(text::byteOrderMarkEncoding("\xFE\xFFx"), Encoding::utf16BigEndian);
    EXPECT_EQ(text::byteOrderMarkEncoding("\xEF\xBB"), std::nullopt);
    EXPECT_EQ(text::byteOrderMarkEncoding("abc"), std::nullopt);
}

namespace vistagon::text {
namespace {

TEST(TextParts, SeparatorsAtTheEndsOrDoubledGiveNoEmptyParts) {
    using Parts = std::vector<std::string_view>;
    EXPECT_EQ(nonEmptyParts("/a||/b|", "|"), (Parts{"/a", "/b"}));
    EXPECT_EQ(nonEmptyParts("/movies//2024/", "/"), (Parts{"movies", "2024"}));
    EXPECT_EQ(nonEmptyParts("", "/"), Parts{});
    EXPECT_EQ(nonEmptyParts("|||", "|"), Parts{});
    EXPECT_EQ(nonEmptyParts("one", "|"), Parts{"one"});
    EXPECT_EQ(nonEmptyParts("en.forced-sdh", ".-_"), (Parts{"en", "forced", "sdh"}));
}

}  // namespace
}  // namespace vistagon::text
