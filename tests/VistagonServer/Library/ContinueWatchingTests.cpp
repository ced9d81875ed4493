/*
 * Checks the list that LibraryGroup::continueWatching builds from library groups and a map of
 * watch progress. The fixture holds two groups of made-up paths, and each test passes progress
 * entries dated by small numbers of seconds, so the expected order can be read from the numbers.
 * Started videos are listed themselves, while finished ones lead to a successor in their folder.
 */
#include <gtest/gtest.h>

#include "Platform/Text.h"
#include "VistagonServer/Library/LibraryGroup.h"

namespace vistagon {
// GoogleTest finds this by argument-dependent lookup, so it has to stand in the namespace of
// ContinueWatchingItem. Elsewhere a failed comparison would not print file names.
void PrintTo(const ContinueWatchingItem& item, std::ostream* out) { *out << item.file << " as " << item.relativePath; }
}  // namespace vistagon

namespace {

using vistagon::ContinueWatchingItem;
using vistagon::LibraryGroup;
using vistagon::WatchProgress;
using vistagon::WatchProgressMap;
using Items = std::vector<ContinueWatchingItem>;

WatchProgress::Date at(int seconds) { return WatchProgress::Date(std::chrono::seconds(seconds)); }
// Differs from finished() in the position, 120 instead of 1800 of 1800, and in the flag.
WatchProgress started(int date) { return {120, 1800, false, at(date)}; }
WatchProgress finished(int date) { return {1800, 1800, true, at(date)}; }

class ContinueWatchingTest : public testing::Test {
protected:
    void SetUp() override { vistagon::text::pinCollationLocale("en_US"); }
    // Drops the pin again so that the locale doesn't carry over into later tests of the same
    // process.
    void TearDown() override { vistagon::text::pinCollationLocale(std::nullopt); }

    Items list(const WatchProgressMap& progress, std::size_t limit = 5) {
        return LibraryGroup::continueWatching(groups, progress, limit);
    }

    std::vector<LibraryGroup> groups = {
        LibraryGroup("/TV", "TV",
                     {"/TV/Show/E1.mkv", "/TV/Show/E2.mkv", "/TV/Show/E3.mkv", "/TV/Show/E4.mkv",
                      "/TV/Other/Season 1/E10.mkv", "/TV/Other/Season 2/E01.mkv", "/TV/Film.mkv", "/TV/Last.mkv"}),
        LibraryGroup("/Films", "Films", {"/Films/A.mkv", "/Films/B.mkv"}),
    };
};

// E1 (10) and E3 (30) share the folder Show, so only the newer E3 stands for it. The rest follow
// by date: 30, 20, 5.
TEST_F(ContinueWatchingTest, StartedVideosNewestFirstOnePerFolder) {
    EXPECT_EQ(list({{"/TV/Show/E1.mkv", started(10)},
                    {"/TV/Show/E3.mkv", started(30)},
                    {"/Films/A.mkv", started(20)},
                    {"/TV/Film.mkv", started(5)}}),
              (Items{{"/TV/Show/E3.mkv", "Show/E3.mkv"}, {"/Films/A.mkv", "A.mkv"}, {"/TV/Film.mkv", "Film.mkv"}}));
    // Equal dates keep library order; the limit keeps the newest.
    EXPECT_EQ(list({{"/Films/A.mkv", started(7)}, {"/TV/Film.mkv", started(7)}, {"/TV/Show/E2.mkv", started(7)}}),
              (Items{{"/TV/Film.mkv", "Film.mkv"}, {"/TV/Show/E2.mkv", "Show/E2.mkv"}, {"/Films/A.mkv", "A.mkv"}}));
    // The limit cuts after sorting: Film.mkv (8) stays although A.mkv (7) comes first in the map.
    EXPECT_EQ(list({{"/Films/A.mkv", started(7)}, {"/TV/Film.mkv", started(8)}}, 1),
              (Items{{"/TV/Film.mkv", "Film.mkv"}}));
    EXPECT_EQ(list({{"/Films/A.mkv", started(7)}}, 0), Items{});
    EXPECT_EQ(list({}), Items{});
    // Progress for a file that no group holds yields no item.
    EXPECT_EQ(LibraryGroup::continueWatching({}, {{"/Films/A.mkv", started(7)}}, 5), Items{});
}

// The dates are chosen so that a wrong one changes the order. E2 has no entry of its own but leads
// A (40) with E1's 50. In the run of finished episodes E3 gets E2's 60 and so precedes B (55);
// with E1's 50 it would come after it.
TEST_F(ContinueWatchingTest, AfterAFinishedVideoItsUnstartedSuccessor) {
    // The successor takes the finished video's date.
    EXPECT_EQ(list({{"/TV/Show/E1.mkv", finished(50)}, {"/Films/A.mkv", started(40)}}),
              (Items{{"/TV/Show/E2.mkv", "Show/E2.mkv"}, {"/Films/A.mkv", "A.mkv"}}));
    // A started successor counts by its own entry and date.
    EXPECT_EQ(list({{"/TV/Show/E1.mkv", finished(50)}, {"/TV/Show/E2.mkv", started(10)}}),
              (Items{{"/TV/Show/E2.mkv", "Show/E2.mkv"}}));
    // A run of finished episodes leads to the first unstarted one, dated by the last finished.
    EXPECT_EQ(
        list({{"/TV/Show/E1.mkv", finished(50)}, {"/TV/Show/E2.mkv", finished(60)}, {"/Films/B.mkv", started(55)}}),
        (Items{{"/TV/Show/E3.mkv", "Show/E3.mkv"}, {"/Films/B.mkv", "B.mkv"}}));
    // Nothing after the last file of a group, nor across sub-folders.
    EXPECT_EQ(list({{"/TV/Last.mkv", finished(50)}, {"/Films/B.mkv", finished(50)}}), Items{});
    // Season 2/E01.mkv is the next file of the group, but it lies in another folder and neither
    // name has a code like S01E02 that could link them.
    EXPECT_EQ(list({{"/TV/Other/Season 1/E10.mkv", finished(50)}}), Items{});
    // A finished last video leaves its folder to another unfinished one.
    EXPECT_EQ(list({{"/Films/B.mkv", finished(50)}, {"/Films/A.mkv", started(10)}}),
              (Items{{"/Films/A.mkv", "A.mkv"}}));
}

TEST_F(ContinueWatchingTest, FileInTwoGroupsIsListedOnceWithTheFirstGroupsPath) {
    const std::vector<LibraryGroup> overlapping = {LibraryGroup("/TV", "TV", {"/TV/Show/E1.mkv"}),
                                                   LibraryGroup("/TV/Show", "Show", {"/TV/Show/E1.mkv"})};
    // The path is relative to /TV, hence "Show/E1.mkv". The second group would have given
    // "E1.mkv".
    EXPECT_EQ(LibraryGroup::continueWatching(overlapping, {{"/TV/Show/E1.mkv", started(5)}}, 5),
              (Items{{"/TV/Show/E1.mkv", "Show/E1.mkv"}}));
}

}  // namespace
