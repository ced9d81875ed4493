/*
 * Checks that two ways of ordering file names agree with a stable sort by direct comparison: one
 * sort key per name, compared as plain bytes, and a function that returns the sorted order as
 * indexes. The comparison is the reference, so no expected order is written out. The collation
 * locale is shared state that has to be pinned before comparing or making keys. Each test runs
 * through several locales and ends by unpinning it.
 */
#include "Platform/FinderSortKeys.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <numeric>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "Platform/Text.h"

using Strings = std::vector<std::string>;

namespace {

TEST(FinderSortKeys, OrderIsFinderOrder) {
    // Picked for the places where keys and comparison could drift apart: numbers by value, leading
    // zeros, case, width, accents in composed and decomposed form, separators, an empty name and
    // bytes that are not valid UTF-8.
    const Strings names = {"Show 10.mkv",
                           "Show 2.mkv",
                           "show 2.mkv",
                           "apple.mkv",
                           "Banana.mkv",
                           "Äpfel.mkv",
                           "Zebra.mkv",
                           "zebra.mkv",
                           "Ｚebra.mkv",
                           "Åsa.mkv",
                           "Episode 9.mkv",
                           "Episode 10.mkv",
                           "Episode 010.mkv",
                           "Season 1/B.mkv",
                           "Season 1 B.mkv",
                           "Season 1-B.mkv",
                           "",
                           "a",
                           "Bad \xff.mkv",
                           "Bad \xfe.mkv",
                           "Bad \xef\xbf\xbd.mkv",
                           "e\xcc\x81",
                           "\xc3\xa9",
                           "ß",
                           "ss"};
    for (const char* locale : {"en_US", "sv_SE", "de_DE", "C"}) {
        SCOPED_TRACE(locale);
        vistagon::text::pinCollationLocale(locale);
        Strings expected = names;
        std::stable_sort(expected.begin(), expected.end(), vistagon::text::FinderLess());
        // Made anew for each locale, after pinning, so that no key from one locale is compared
        // with those of another.
        vistagon::text::FinderSortKeys keys;
        std::vector<std::pair<std::string, std::string>> keyed;
        for (const auto& name : names)
            keyed.emplace_back(keys.key(name), name);
        // Pairs compare by key and, where keys are equal, by the bytes of the name. Pairs that
        // still tie are identical, so the starting order has no influence on this result.
        std::stable_sort(keyed.begin(), keyed.end());
        Strings sorted;
        for (const auto& [key, name] : keyed)
            sorted.push_back(name);
        EXPECT_EQ(sorted, expected);
    }
    vistagon::text::pinCollationLocale(std::nullopt);
}

TEST(FinderSortKeys, FinderOrderIsAStableSortByFinderLess) {
    // Digits, case, width, accents, leading zeros, punctuation, separators, empty and ill-formed names, and
    // duplicates (whose given order must stay). The long list repeats them enough to be sorted in parts.
    const Strings tricky = {"Episode 10.mkv",
                            "Episode 9.mkv",
                            "Episode 010.mkv",
                            "Episode 09.mkv",
                            "episode 9.mkv",
                            "Épisode 9.mkv",
                            "EPISODE 9.MKV",
                            "Ｅpisode 9.mkv",
                            "Episode 9.mkv",
                            "Episode-9.mkv",
                            "Episode_9.mkv",
                            "Episode.9.mkv",
                            "Episode 9/A.mkv",
                            "Episode 9 A.mkv",
                            "",
                            "0",
                            "00",
                            "007.mkv",
                            "7.mkv",
                            "Bad \xff.mkv",
                            "Bad \xef\xbf\xbd.mkv",
                            "e\xcc\x81",
                            "\xc3\xa9",
                            "ß",
                            "ss",
                            "Show 1/Season 2/x.mkv",
                            "Show 1/Season 10/x.mkv",
                            "Show 1-Season 2/x.mkv",
                            "(Extras)",
                            "!"};
    Strings large;
    // Every fifth entry is a plain name and the others get a number: index 35 gives "Épisode
    // 9.mkv" and index 31 gives "Episode 9.mkv 31". With 30 names in the list, the plain entries
    // fall on just six of them, 800 copies each, so there are long runs of equal names whose order
    // must hold.
    for (std::size_t index = 0; large.size() < 24'000; ++index)
        large.push_back(index % 5 == 0 ? tricky[index % tricky.size()]
                                       : tricky[index % tricky.size()] + " " + std::to_string(index % 997));
    for (const char* locale : {"en_US", "sv_SE", "C"}) {
        SCOPED_TRACE(locale);
        vistagon::text::pinCollationLocale(locale);
        // The cast gives both pointers the same type; without it the braced list has no single
        // type to deduce.
        for (const Strings* names : {&tricky, static_cast<const Strings*>(&large)}) {
            std::vector<std::size_t> expected(names->size());
            // Indexes are sorted in place of the names, because two equal names that changed
            // places would look the same as strings. Starting from 0, 1, 2 and so on, a stable
            // sort leaves the indexes of equal names rising.
            std::iota(expected.begin(), expected.end(), std::size_t{0});
            std::stable_sort(expected.begin(), expected.end(), [&](std::size_t left, std::size_t right) {
                return vistagon::text::finderLess((*names)[left], (*names)[right]);
            });
            // The views point into the list's own strings, which stay unchanged while they are in
            // use.
            const std::vector<std::string_view> views(names->begin(), names->end());
            EXPECT_EQ(vistagon::text::finderOrder(views), expected);
        }
    }
    // An empty list gives an empty order.
    EXPECT_EQ(vistagon::text::finderOrder({}), std::vector<std::size_t>{});
    vistagon::text::pinCollationLocale(std::nullopt);
}

}  // namespace
