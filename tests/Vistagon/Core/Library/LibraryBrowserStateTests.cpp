// The library browser sheet: its hint and buttons, the queue and play of one TV, and the stored filter.
#include "Vistagon/Core/Library/LibraryBrowserState.h"

#include <gtest/gtest.h>

#include "Platform/Defaults.h"
#include "tests/Vistagon/Core/Library/LibraryFixture.h"
#include "tests/Vistagon/Core/ModelPlaybackFixture.h"

namespace vistagon {
namespace {

// A library of two episodes and a film, one recent stream, and the TV the sheet is opened for. The
// second episode is the only one with a resume record, which also puts it under Continue Watching.
struct LibraryBrowserTest : testing::Test, test::LibraryFixture {
    LibraryBrowserTest() {
        first = video("Show/Show.S01E01.mkv");
        second = video("Show/Show.S01E02.mkv");
        film = video("Film.mkv");
        record(second, 120, 1400);
        stream(link, "News");
        // After the files are written, since the scan takes the library from what is on disk.
        scan();
        television.deviceName = "[TV] Den";
        // The queue checks look up the TV's queue by this URL.
        television.controlURL = "http://127.0.0.2:9197/dmr/control_2";
    }

    // Runs the progress load to its end, because Continue Watching is built from it. Each call
    // makes a new sheet on the same model, so queued videos carry over from one sheet to the next.
    std::unique_ptr<LibraryBrowserState> open() {
        auto browser = std::make_unique<LibraryBrowserState>(model(), television, "Den");
        harness.run(browser->list.loadProgress(model()));
        return browser;
    }

    const std::string link = "https://example.net/news.m3u8";
    std::filesystem::path first, second, film;
    Television television;
};

// Play needs exactly one target, file or link, while Add to Queue needs at least one file and
// passes over links. From two selected rows on, the hint gives their number instead of the advice.
TEST_F(LibraryBrowserTest, TheHintAndTheButtonsFollowTheSelection) {
    struct Case {
        std::set<VideoURL> selection;
        std::string hint;
        bool canAddToQueue;
        bool canPlay;
    };
    const auto one = std::string("Double-click a video to play it.");
    const std::vector<Case> cases = {
        {{}, one, false, false},
        {{VideoURL::file(film)}, one, true, true},
        {{VideoURL::link(link)}, one, false, true},
        {{VideoURL::link(link), VideoURL::file(film)}, "2 selected", true, false},
        {{VideoURL::file(first), VideoURL::file(second), VideoURL::file(film)}, "3 selected", true, false},
    };
    const auto browser = open();
    EXPECT_EQ(browser->title(), "Play on Den");
    EXPECT_TRUE(browser->searchFocused);
    EXPECT_EQ(browser->list.scope, LibraryScope::all());
    for (const auto& test : cases) {
        browser->list.selection = test.selection;
        EXPECT_EQ(browser->hint(), test.hint);
        EXPECT_EQ(browser->canAddToQueue(), test.canAddToQueue) << test.hint;
        EXPECT_EQ(browser->canPlay(), test.canPlay) << test.hint;
    }
    // One report for the opening; changing the selection and reading the hint add none.
    EXPECT_EQ(harness.reports.of("feature "), std::vector<std::string>{"feature library window"});
}

TEST_F(LibraryBrowserTest, AddToQueueQueuesTheShownVideosInListOrderOnce) {
    const auto browser = open();
    // S01E02 is listed under Continue Watching and in its folder; the stream is no file.
    browser->list.selection = {VideoURL::file(film), VideoURL::file(second), VideoURL::link(link),
                               VideoURL::file(first)};
    browser->addSelectionToQueue();
    EXPECT_TRUE(browser->dismissed);
    // The selection is a set and holds no list order, so the order comes from the shown rows:
    // Continue Watching gives S01E02, then the folder gives Film and S01E01. The second row of
    // S01E02 is skipped and the link left out.
    EXPECT_EQ(model().videoQueues->queue(television.controlURL), (UpNextQueues::Files{second, film, first}));
    EXPECT_EQ(harness.reports.of("feature "),
              (std::vector<std::string>{"feature library window", "feature upNext window"}));

    // A search that hides the selection queues nothing more, and the sheet still closes; nothing is de-duplicated
    // against what was queued before.
    const auto again = open();
    again->list.selection = {VideoURL::file(film), VideoURL::file(first)};
    again->list.search = "s01e01";
    // Of the two selected files only S01E01 matches the search, so it alone is appended, and the
    // queue now holds it twice.
    again->addSelectionToQueue();
    EXPECT_TRUE(again->dismissed);
    EXPECT_EQ(model().videoQueues->queue(television.controlURL), (UpNextQueues::Files{second, film, first, first}));
    const auto hidden = open();
    hidden->list.selection = {VideoURL::file(film)};
    hidden->list.search = "nothing";
    hidden->addSelectionToQueue();
    EXPECT_TRUE(hidden->dismissed);
    // No row matches "nothing", so the four files from the two sheets before remain.
    EXPECT_EQ(model().videoQueues->queue(television.controlURL).size(), 4u);
}

TEST_F(LibraryBrowserTest, TheUnwatchedFilterHoldsAfterARestart) {
    auto browser = open();
    EXPECT_FALSE(browser->list.unwatchedOnly);
    EXPECT_EQ(LibraryBrowserState::filterOptions(),
              (std::vector<std::pair<std::string, bool>>{{"All", false}, {"Unwatched", true}}));
    // Has to change both the open list and the stored value, which the next checks read apart.
    browser->setUnwatchedOnly(true);
    EXPECT_TRUE(browser->list.unwatchedOnly);
    browser.reset();
    // Read afresh from the file, as the next launch does.
    EXPECT_EQ(Defaults(harness.defaults->file()).boolValue("libraryUnwatchedOnly"), true);
    // The sheet opened on the new model can take the filter only from storage, as the one it was
    // set on is gone.
    harness.makeModel();
    EXPECT_TRUE(open()->list.unwatchedOnly);
}

TEST_F(LibraryBrowserTest, EscapeClosesTheSheetAndDoesNothingElse) {
    const auto browser = open();
    // Something is selected, so that a cancel that played or queued would have a video to do it
    // with.
    browser->list.selection = {VideoURL::file(film)};
    browser->cancel();
    EXPECT_TRUE(browser->dismissed);
    // Lets work the cancel might have started run first; the two checks for emptiness would
    // otherwise prove little.
    harness.settle();
    EXPECT_TRUE(harness.reports.of("starting ").empty());
    EXPECT_TRUE(model().videoQueues->queues().empty());
}

using LibraryBrowserPlaybackTest = test::ModelPlaybackTest;

// Return plays the one selected row on the sheet's TV and closes the sheet at once.
TEST_F(LibraryBrowserPlaybackTest, ReturnPlaysTheSelectedVideoOnTheSheetsTelevision) {
    const auto film = video("Film.mkv");
    // The scan root is the film's own folder, so the sheet built next has the film in its list.
    model.libraryGroups.set(LibraryGroup::scan(std::vector<std::filesystem::path>{film.parent_path()}));
    LibraryBrowserState browser(model, tv, "Den");
    browser.confirm();
    EXPECT_FALSE(browser.dismissed) << "nothing selected: Play is disabled";
    browser.list.selection = {VideoURL::file(film)};
    browser.confirm();
    // Checked before the clock moves: the sheet closes without waiting for the playback to start.
    EXPECT_TRUE(browser.dismissed);
    // The playback goes on in the model's own task; it ends before the model goes.
    for (int step = 0; step < 2000 && harness.reports.of("started ").empty(); ++step) {
        // The clock moves the model's timed waits on, and the short real sleep gives other threads
        // time to work. At most 2000 steps of 100 ms, or 200 seconds on the clock, pass before the
        // checks below fail.
        harness.advance(std::chrono::milliseconds(100));
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    EXPECT_EQ(playedFile(), film);
    // Compares the whole list, so a second start would fail too.
    EXPECT_EQ(startedFiles(), std::vector<std::string>{film.string()});
}

}  // namespace
}  // namespace vistagon
