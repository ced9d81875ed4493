#include "Platform/FinderSortKeys.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "Platform/Text.h"

using Strings = std::vector<std::string>;

namespace {

TEST(FinderSortKeys, OrderIsFinderOrder) {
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
        vistagon::text::FinderSortKeys keys;
        std::vector<std::pair<std::string, std::string>> keyed;
        for (const auto& name : names)
            keyed.emplace_back(keys.key(name), name);
        std::stable_sort(keyed.begin(), keyed.end());
        Strings sorted;
        for (const auto& [key, name] : keyed)
            sorted.push_back(name);
        EXPECT_EQ(sorted, expected);
    }
    vistagon::text::pinCollationLocale(std::nullopt);
}

}  // namespace
