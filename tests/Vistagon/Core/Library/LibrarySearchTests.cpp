#include "Vistagon/Core/Library/LibrarySearch.h"

#include <gtest/gtest.h>

#include <unordered_set>

#include "Vistagon/Core/Library/LibraryScope.h"

namespace vistagon {
namespace {

using Terms = std::vector<std::string>;

TEST(LibrarySearchTests, QueriesSplitAtEveryRunOfWhiteSpace) {
    const std::vector<std::pair<std::string, Terms>> cases = {
        {"", {}},
        {" ", {}},
        {"\t", {}},
        {"\n", {}},
        {" \t\r\n\u00A0\u2003\u2028 ", {}},
        {"  show   s01 ", {"show", "s01"}},
        {"s01 show", {"s01", "show"}},
        {"Show\u00A0S01\u3000e02", {"Show", "S01", "e02"}},
        // Case, accents and repeats stay; they change nothing in the match.
        {"CAFÉ café CAFÉ", {"CAFÉ", "café", "CAFÉ"}},
        // A combining mark stays with its letter, also after a space, where it opens no term of its own.
        {"cafe\u0301 x", {"cafe\u0301", "x"}},
        // Zero-width and control characters are no white space: they make terms that every row matches.
        {"\u200B", {"\u200B"}},
        {"a\u200Bb", {"a\u200Bb"}},
    };
    for (const auto& [query, terms] : cases)
        EXPECT_EQ(LibrarySearch::terms(query), terms) << testing::PrintToString(query);
}

TEST(LibrarySearchTests, EveryTermMustOccurIgnoringCaseAndAccents) {
    struct Case {
        std::string text;
        std::string query;
        bool matches;
    };
    const std::vector<Case> cases = {
        {"Show/Season 1/Show.S01E02.mkv", "show s01e02", true},
        {"Show/Season 1/Show.S01E02.mkv", "s01e02 show", true},
        {"Show/Season 1/Show.S01E02.mkv", "mkv", true},
        // The Continue Watching entry of the same file: its folder text and title, no code.
        {"Show/Season 1 Show", "show s01e02", false},
        {"Show/Season 1 Show", "season show", true},
        {"Café Society.mp4", "cafe", true},
        {"cafe.mp4", "CAFÉ", true},
        // Decomposed on either side.
        {"Cafe\u0301 Society.mp4", "café", true},
        {"Café Society.mp4", "cafe\u0301", true},
        {"Amélie", "AMELIE", true},
        {"Über", "uber", true},
        {"Show", "shows", false},
        // A stream: its title and host.
        {"Evening News cdn.example.net", "example", true},
        {"Evening News cdn.example.net", "m3u8", false},
        {"anything", "", true},
        {"anything", "\u200B", true},
        {"anything", "\x01", true},
        // A name with bytes that are no UTF-8 still matches on its readable part.
        {"Caf\xE9 Noir.mkv", "noir", true},
    };
    for (const auto& [text, query, matches] : cases)
        EXPECT_EQ(LibrarySearch::matches(text, LibrarySearch::terms(query)), matches) << text << " / " << query;
}

TEST(LibrarySearchTests, ScopesAreEqualByCaseAndExactFolder) {
    const auto a = LibraryScope::ofFolder("/a");
    EXPECT_EQ(a, LibraryScope::ofFolder("/a"));
    EXPECT_NE(a, LibraryScope::ofFolder("/a/"));
    EXPECT_NE(a, LibraryScope::ofFolder("/b"));
    EXPECT_NE(LibraryScope::all(), a);
    EXPECT_NE(LibraryScope::all(), LibraryScope::ofFolder(""));
    EXPECT_EQ(LibraryScope::streams(), LibraryScope::streams());
    EXPECT_NE(LibraryScope::streams(), LibraryScope::continueWatching());

    const std::unordered_set<LibraryScope> scopes = {LibraryScope::all(),           LibraryScope::continueWatching(),
                                                     LibraryScope::streams(),       a,
                                                     LibraryScope::ofFolder("/a/"), LibraryScope::ofFolder("/a")};
    EXPECT_EQ(scopes.size(), 5u);
    EXPECT_EQ(std::hash<LibraryScope>()(a), std::hash<LibraryScope>()(LibraryScope::ofFolder("/a")));

    EXPECT_EQ(LibraryScope::parse("folder:/a/"), LibraryScope::ofFolder("/a/"));
    EXPECT_EQ(LibraryScope::parse("continueWatching"), LibraryScope::continueWatching());
    EXPECT_EQ(LibraryScope::parse("folder:"), std::nullopt);
    EXPECT_EQ(LibraryScope::parse("All"), std::nullopt);
}

}  // namespace
}  // namespace vistagon
