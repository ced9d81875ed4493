// The library list's rows and context menu.
#include <gtest/gtest.h>

#include <tuple>

#include "Vistagon/Core/Library/LibraryList.h"
#include "tests/Vistagon/Core/Library/LibraryFixture.h"

namespace vistagon {
namespace {

using Lines = std::vector<std::string>;

// Progress at `seconds`; without a duration neither the time left nor a bar can be worked out.
WatchProgress started(std::int64_t seconds, std::optional<std::int64_t> duration, bool watched = false) {
    return {seconds, duration, watched, {}};
}

// The time left is rounded to whole minutes and never shown below 1. Without a duration, or once
// the position has reached it, the position is shown instead: 754 is 12 * 60 + 34, so 00:12:34.
// Hours run on past a day, as 90061 is 25 * 3600 + 61.
TEST(LibraryListMenuTests, TheStatusSaysTheMinutesLeftOrThePositionReached) {
    const std::vector<std::tuple<WatchProgress, std::string>> cases = {
        {started(0, 3600), "60 min left"},           {started(3571, 3600), "1 min left"},  // 29 s left
        {started(3511, 3600), "1 min left"},                                               // 89 s left
        {started(3510, 3600), "2 min left"},                                               // 90 s left: halves round up
        {started(3599, 3600), "1 min left"},                                               // never 0
        {started(754, std::nullopt), "At 00:12:34"}, {started(3600, 3600), "At 01:00:00"},
        {started(90061, 3600), "At 25:01:01"},
    };
    for (const auto& [progress, text] : cases)
        EXPECT_EQ(LibraryList::remainingText(progress), text) << progress.seconds;
}

// The list stands alone here, with its progress filled in by hand and no model behind it. A
// watched row has the check mark but neither status nor bar, and a row without a duration has a
// status but no bar.
TEST(LibraryListMenuTests, ARowShowsItsMarkBarAndStatusFromItsProgress) {
    LibraryList list;
    const auto video = [](const char* name) { return VideoURL::file(std::string("/videos/") + name); };
    list.progress = {{video("watched"), started(1400, 1400, true)},
                     {video("none"), started(754, std::nullopt)},
                     {video("begun"), started(0, 3600)},
                     {video("past"), started(3700, 3600)},
                     {video("half"), started(1800, 3600)}};
    list.selection = {video("half")};
    // `last` marks the final row of a section; the fifth value of the look is false for that row
    // and true for the others.
    const auto look = [&](const char* name, bool last = false) {
        return list.look({video(name), name, std::nullopt, ""}, last);
    };
    EXPECT_EQ(look("unstarted", true),
              (LibraryRowLook{false, false, std::nullopt, std::nullopt, false, "/videos/unstarted"}));
    EXPECT_EQ(look("watched"), (LibraryRowLook{false, true, std::nullopt, std::nullopt, true, "/videos/watched"}));
    EXPECT_EQ(look("none"), (LibraryRowLook{false, false, "At 00:12:34", std::nullopt, true, "/videos/none"}));
    // A record at 0 seconds still counts as started: its bar is empty, not absent.
    EXPECT_EQ(look("begun").bar, 0.0);
    // 3700 of 3600 seconds would be more than a full bar, so it is capped at 1. The status turns
    // to the position, 1 hour, 1 minute and 40 seconds.
    EXPECT_EQ(look("past").bar, 1.0);
    EXPECT_EQ(look("past").status, "At 01:01:40");
    EXPECT_EQ(look("half"), (LibraryRowLook{true, false, "30 min left", 0.5, true, "/videos/half"}));
    // The tooltip of a stream is its link, where a file has its path.
    const auto stream = list.look({VideoURL::link("https://example.net/a.m3u8"), "A", std::nullopt, ""}, true);
    EXPECT_EQ(stream.tooltip, "https://example.net/a.m3u8");
}

// A library of three videos (one started, one watched) and two streams.
struct LibraryMenuTest : testing::Test, test::LibraryFixture {
    // The order matters: a record takes the size and time of its file, so the files come first,
    // and the list is read last, once records, streams and scan are in place. "Two" is recorded
    // after "One" and therefore listed before it.
    LibraryMenuTest() {
        first = video("Show/Show.S01E01.mkv");
        second = video("Show/Show.S01E02.mkv");
        film = video("Film.mkv");
        record(first, 1400, 1400, true);
        record(second, 120, 1400);
        stream(one, "One");
        stream(two, "Two");
        scan();
        shown = list();
        // The actions only note what they are given, so a test sees what a command hands over
        // without a TV or a file manager.
        shown.actions.play = [this](const VideoURL& video) { played.push_back(video); };
        shown.actions.enqueue = [this](std::vector<std::filesystem::path> files) { queued.push_back(files); };
        shown.actions.showInFolder = [this](std::vector<std::filesystem::path> files) { revealed.push_back(files); };
    }

    // The items as "Title" (disabled ones in brackets), dividers as "-".
    std::vector<std::string> menu(const std::set<VideoURL>& targets) const {
        std::vector<std::string> items;
        for (const auto& item : shown.menuItems(targets))
            items.push_back(!item.command ? "-" : item.enabled ? item.title : "[" + item.title + "]");
        return items;
    }

    // Passes the sections as they are at this moment, so a search or filter set before the call
    // decides which targets have a row.
    void perform(LibraryMenuCommand command, const std::set<VideoURL>& targets) {
        shown.perform(command, targets, shown.sections(), model());
    }

    /// Runs the model's own tasks until the library revision moved on.
    void settleRevision(std::int64_t before) {
        // Marks and edits finish in the model's own tasks, so the caller notes the revision before
        // the command. A failed ASSERT leaves this helper only, and the test goes on.
        ASSERT_TRUE(harness.settleUntil([&] { return model().libraryRevision.get() > before; }));
    }

    const std::string one = "https://example.net/one.m3u8";
    const std::string two = "https://example.net/two.m3u8";
    std::filesystem::path first, second, film;
    LibraryList shown;
    std::vector<VideoURL> played;
    std::vector<std::vector<std::filesystem::path>> queued;
    std::vector<std::vector<std::filesystem::path>> revealed;
};

using Items = std::vector<std::string>;

// Several targets leave Play in the menu but disabled, while the other items are left out when
// they do not apply. Add to Queue and Show in Folder need a file, and Edit Stream needs exactly
// one link. Mark as Watched needs a target not yet watched, and Mark as Unwatched one with a
// record. Dividers stand only between groups that are present.
TEST_F(LibraryMenuTest, TheItemsFollowTheKindsOfTargets) {
    const auto f = [](const std::filesystem::path& file) { return VideoURL::file(file); };
    const auto l = [](const std::string& link) { return VideoURL::link(link); };
    const std::vector<std::tuple<std::set<VideoURL>, Items>> cases = {
        {{f(film)}, {"Play", "Add to Queue", "-", "Mark as Watched", "-", "Show in Folder"}},
        {{f(first)}, {"Play", "Add to Queue", "-", "Mark as Unwatched", "-", "Show in Folder"}},
        // A started video offers both marks.
        {{f(second)}, {"Play", "Add to Queue", "-", "Mark as Watched", "Mark as Unwatched", "-", "Show in Folder"}},
        {{f(first), f(second), f(film)},
         {"[Play]", "Add to Queue", "-", "Mark as Watched", "Mark as Unwatched", "-", "Show in Folder"}},
        {{l(one)}, {"Play", "-", "Mark as Watched", "-", "Edit Stream\u2026", "Remove from Streams"}},
        {{l(one), f(film), f(second)},
         {"[Play]", "Add to Queue", "-", "Mark as Watched", "Mark as Unwatched", "-", "Show in Folder", "-",
          "Edit Stream\u2026", "Remove from Streams"}},
        {{l(one), l(two)}, {"[Play]", "-", "Mark as Watched", "-", "Remove from Streams"}},
        // A link no longer among the recent streams cannot be edited.
        {{l("https://example.net/gone.m3u8")}, {"Play", "-", "Mark as Watched", "-", "Remove from Streams"}},
    };
    for (const auto& [targets, items] : cases)
        EXPECT_EQ(menu(targets), items) << testing::PrintToString(menu(targets));
}

TEST_F(LibraryMenuTest, MixedTargetsEachGoWhereTheirKindGoes) {
    // Selected in another order than the list's: Continue Watching's S01E02 first, then the folder's order.
    const std::set<VideoURL> targets = {VideoURL::file(film), VideoURL::link(one), VideoURL::file(second)};
    // Selected as well as targeted, so that the removal at the end has a selection to take the
    // link from.
    shown.selection = targets;
    perform(LibraryMenuCommand::addToQueue, targets);
    // One call with both files in list order; the link is no file and stays out.
    EXPECT_EQ(queued, (std::vector<std::vector<std::filesystem::path>>{{second, film}}));
    perform(LibraryMenuCommand::showInFolder, targets);
    ASSERT_EQ(revealed.size(), 1u);
    // Compared as sets, since the order in which files are revealed does not matter.
    EXPECT_EQ(std::set<std::filesystem::path>(revealed[0].begin(), revealed[0].end()),
              (std::set<std::filesystem::path>{second, film}));
    perform(LibraryMenuCommand::editStream, targets);
    ASSERT_TRUE(shown.editedStream);
    // The only link among the three targets, so there is no doubt which stream is meant.
    EXPECT_EQ(shown.editedStream->link, one);
    perform(LibraryMenuCommand::play, targets);
    EXPECT_TRUE(played.empty()) << "Play needs exactly one target";
    perform(LibraryMenuCommand::removeFromStreams, targets);
    // The removed stream has to leave the selection too, or later commands would still target a
    // row that is gone.
    EXPECT_EQ(shown.selection, (std::set<VideoURL>{VideoURL::file(film), VideoURL::file(second)}));
    const auto left = harness.streams->entries();
    ASSERT_EQ(left.size(), 1u);
    EXPECT_EQ(left[0].link, two);
}

TEST_F(LibraryMenuTest, ASecondaryClickOnAnUnselectedRowActsOnThatRowAlone) {
    shown.selection = {VideoURL::file(first), VideoURL::file(second)};
    EXPECT_EQ(shown.menuTargets(VideoURL::file(film)), std::set<VideoURL>{VideoURL::file(film)});
    // A click inside the selection acts on the whole of it, one outside on the clicked row alone.
    // Neither changes the selection, which still holds two videos after the play below.
    EXPECT_EQ(shown.menuTargets(VideoURL::file(first)), shown.selection);
    perform(LibraryMenuCommand::play, shown.menuTargets(VideoURL::file(film)));
    EXPECT_EQ(played, std::vector<VideoURL>{VideoURL::file(film)});
    EXPECT_EQ(shown.selection.size(), 2u);
    // A single target hidden by the search plays nothing.
    shown.search = "show";
    perform(LibraryMenuCommand::play, {VideoURL::file(film)});
    // Still the one play from before: "show" does not match Film, so the target has no row.
    EXPECT_EQ(played.size(), 1u);
}

// With the filter on, the watched S01E01 is hidden from the start. Marking S01E02 writes the
// record and moves the revision, but the list goes on showing the progress it loaded before.
TEST_F(LibraryMenuTest, MarksShowOnlyAfterTheReloadTheRevisionStarts) {
    shown.unwatchedOnly = true;
    const auto before = model().libraryRevision.get();
    perform(LibraryMenuCommand::markWatched, {VideoURL::file(second)});
    settleRevision(before);
    // Nothing changed on screen yet…
    EXPECT_FALSE(shown.progress.at(VideoURL::file(second)).watched);
    EXPECT_EQ(test::describe(shown.sections()),
              (Lines{"Continue Watching: Show S01E02", "Videos: Film, Show S01E02", "Streams: Two, One"}));
    // …until the reload: the check mark, Continue Watching from the new progress, and the filter.
    harness.run(shown.loadProgress(model()));
    EXPECT_TRUE(shown.look({VideoURL::file(second), "Show", "S01E02", "Show"}, false).watched);
    // S01E02 was the only row of Continue Watching, so the whole section goes, and the filter
    // takes it out of its folder as well.
    EXPECT_EQ(test::describe(shown.sections()), (Lines{"Videos: Film", "Streams: Two, One"}));

    perform(LibraryMenuCommand::markUnwatched, {VideoURL::file(first), VideoURL::file(second)});
    // The first mark has moved the revision past `before` already, so this waits for one step
    // more; with `before` alone it would return at once.
    settleRevision(before + 1);
    harness.run(shown.loadProgress(model()));
    // Marking as unwatched removes the record, for the started video as for the watched one.
    EXPECT_TRUE(shown.progress.empty());
}

TEST_F(LibraryMenuTest, AnEditedStreamKeepsItsSelectionUnderItsNewLink) {
    // Index 1 because the newest stream comes first: "Two" is at 0 and "One" at 1.
    const auto edited = harness.streams->entries()[1];
    ASSERT_EQ(edited.link, one);
    shown.selection = {VideoURL::link(one), VideoURL::file(film)};

    // A link text that is no URL changes nothing.
    const auto revision = model().libraryRevision.get();
    shown.saveStream(edited, "not a link", "Renamed", model());
    // There is no new revision to wait for here, so pending work is given its turn before the
    // checks that nothing changed.
    harness.settle();
    EXPECT_EQ(model().libraryRevision.get(), revision);
    EXPECT_EQ(harness.streams->entries()[1].link, one);

    shown.saveStream(edited, "https://example.net/renamed.m3u8", "  Renamed ", model());
    // Checked before the model's task has run: the selection moves to the new link within the
    // call, while the stored entry follows with the revision. Under the old link the row would
    // lose its selection.
    EXPECT_EQ(shown.selection,
              (std::set<VideoURL>{VideoURL::link("https://example.net/renamed.m3u8"), VideoURL::file(film)}));
    settleRevision(revision);
    const auto entries = harness.streams->entries();
    // The edited stream keeps its place at index 1 instead of moving to the front as a new one
    // would, and its title is stored without the spaces around it.
    EXPECT_EQ(entries[1].link, "https://example.net/renamed.m3u8");
    EXPECT_EQ(entries[1].title, "Renamed");

    // An unselected stream leaves the selection as it was.
    shown.saveStream(entries[0], "https://example.net/other.m3u8", "", model());
    EXPECT_EQ(shown.selection,
              (std::set<VideoURL>{VideoURL::link("https://example.net/renamed.m3u8"), VideoURL::file(film)}));
}

}  // namespace
}  // namespace vistagon
