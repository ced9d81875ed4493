// The library list's sections, search, filter, empty states and progress loads, on the model's real stores.
#include <gtest/gtest.h>

#include <tuple>

#include <nlohmann/json.hpp>

#include "Vistagon/Core/Library/LibraryList.h"
#include "Vistagon/Core/SymbolIcons.h"
#include "tests/Vistagon/Core/Library/LibraryFixture.h"
#include "tests/support/Commands.h"

namespace vistagon {
namespace {

using Lines = std::vector<std::string>;

// Two library folders, a started and a finished episode, and two streams.
struct LibrarySectionsTest : testing::Test, test::LibraryFixture {
    // S01E01 is recorded as watched and S01E02 stops at 300 of 1400, so S01E02 is the one to
    // continue; S01E03 has no record at all. Evening News is stored before Sport, yet the tests
    // expect Sport first. The scan comes last because it has to find the files already written,
    // and its argument order is the order of the folder sections.
    LibrarySectionsTest() {
        first = video("Show/Season 1/Show.S01E01.mkv");
        second = video("Show/Season 1/Show.S01E02.mkv");
        third = video("Show/Season 1/Show.S01E03.mkv");
        cafe = video("Films/Café Society.mp4");
        video("Films/cafe.mp4");
        clip = video("Clip.mkv", "Other");
        record(first, 1400, 1400, true);
        record(second, 300, 1400);
        stream("https://cdn.example.net/live/news/index.m3u8", "Evening News");
        stream("https://tv.example.org/hls/sport.m3u8", "Sport");
        scan({"Videos", "Other"});
    }

    // Builds a new list for each call, so no search, filter or scope carries over between checks.
    // Each section becomes one line of its title and its rows, and a section without rows gives no
    // line.
    Lines sections(LibraryScope scope, std::string search = {}, bool unwatchedOnly = false) {
        return test::describe(list(std::move(scope), std::move(search), unwatchedOnly).sections());
    }

    std::filesystem::path first, second, third, cafe, clip;
};

// S01E02 appears twice, once to continue and once in its folder, while the watched S01E01 stays in
// its folder only. The names sort without regard to case or accents as far as "Café Society"
// before "cafe" and both before "Show" can show.
TEST_F(LibrarySectionsTest, ContinueWatchingThenEachFolderThenStreams) {
    EXPECT_EQ(sections(LibraryScope::all()), (Lines{"Continue Watching: Show S01E02",
                                                    "Videos: Café Society, cafe, Show S01E01, Show S01E02, Show S01E03",
                                                    "Other: Clip", "Streams: Sport, Evening News"}));
    EXPECT_EQ(sections(LibraryScope::continueWatching()), (Lines{"Continue Watching: Show S01E02"}));
    EXPECT_EQ(sections(LibraryScope::streams()), (Lines{"Streams: Sport, Evening News"}));
    EXPECT_EQ(sections(LibraryScope::ofFolder(harness.folder / "Other")), (Lines{"Other: Clip"}));
    // Another text for the same folder is another scope: it selects no group.
    EXPECT_EQ(sections(LibraryScope::ofFolder((harness.folder / "Other").string() + "/")), Lines{});

    // Looks at the fields themselves, which the text lines run together: "Show.S01E02.mkv" is
    // split into the name "Show" and the code "S01E02", and the folder text is relative to the
    // library folder.
    const auto rows = list().sections().front().rows;
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(rows[0], (LibraryRow{VideoURL::file(second), "Show", "S01E02", "Show/Season 1"}));
    // Evening News was stored first and is therefore at index 1. A stream has no episode, and its
    // folder text is the host of its link.
    const auto streams = list(LibraryScope::streams()).sections().front().rows;
    EXPECT_EQ(streams[1], (LibraryRow{VideoURL::link("https://cdn.example.net/live/news/index.m3u8"), "Evening News",
                                      std::nullopt, "cdn.example.net"}));
}

// The same episode answers differently in each scope: "show s01e02" finds it in its folder but not
// in Continue Watching, where the code is no part of the searched text.
TEST_F(LibrarySectionsTest, SearchTermsFilterEveryKindOfRowByItsOwnText) {
    const std::vector<std::tuple<LibraryScope, std::string, Lines>> cases = {
        // Searching the whole library leaves Continue Watching out.
        {LibraryScope::all(), "show", {"Videos: Show S01E01, Show S01E02, Show S01E03"}},
        {LibraryScope::all(), "show s01e02", {"Videos: Show S01E02"}},
        {LibraryScope::all(), "s01e02 SHOW", {"Videos: Show S01E02"}},
        {LibraryScope::all(), "mkv", {"Videos: Show S01E01, Show S01E02, Show S01E03", "Other: Clip"}},
        {LibraryScope::all(), "cafe", {"Videos: Café Society, cafe"}},
        {LibraryScope::all(), "CAFÉ", {"Videos: Café Society, cafe"}},
        {LibraryScope::all(), "cafe\u0301 society", {"Videos: Café Society"}},
        // Streams by their title or host, never by the link's path.
        {LibraryScope::all(), "example", {"Streams: Sport, Evening News"}},
        {LibraryScope::all(), "evening", {"Streams: Evening News"}},
        {LibraryScope::all(), "live", {}},
        {LibraryScope::all(), "m3u8", {}},
        // Continue Watching by its folder text and name: no episode code, no extension.
        {LibraryScope::continueWatching(), "season show", {"Continue Watching: Show S01E02"}},
        {LibraryScope::continueWatching(), "show s01e02", {}},
        {LibraryScope::continueWatching(), "mkv", {}},
        // Zero-width and control characters match every row.
        {LibraryScope::ofFolder(harness.folder / "Other"), "\u200B", {"Other: Clip"}},
        {LibraryScope::ofFolder(harness.folder / "Other"), "\x01", {"Other: Clip"}},
    };
    // PrintToString writes control characters in escaped form, so a failing case with an invisible
    // search can still be told apart.
    for (const auto& [scope, search, expected] : cases)
        EXPECT_EQ(sections(scope, search), expected) << testing::PrintToString(search);
}

TEST_F(LibrarySectionsTest, TheUnwatchedFilterSparesContinueWatching) {
    // A stream can be marked watched without a known duration: the position is 0 and the duration
    // is empty.
    record(VideoURL::link("https://tv.example.org/hls/sport.m3u8"), 0, std::nullopt, true);
    // Sport and S01E01 are hidden as watched. S01E02 is started but not watched, so it stays in
    // its folder as well as in Continue Watching.
    EXPECT_EQ(sections(LibraryScope::all(), "", true),
              (Lines{"Continue Watching: Show S01E02", "Videos: Café Society, cafe, Show S01E02, Show S01E03",
                     "Other: Clip", "Streams: Evening News"}));
    // Before the first load the filter lets everything through and Continue Watching is missing.
    LibraryList fresh;
    fresh.unwatchedOnly = true;
    // read takes folders and streams from the model but loads no progress. The list built by the
    // fixture's list() already has it, which is why the other tests see the records at once.
    fresh.read(model());
    EXPECT_EQ(test::describe(fresh.sections()),
              (Lines{"Videos: Café Society, cafe, Show S01E01, Show S01E02, Show S01E03", "Other: Clip",
                     "Streams: Sport, Evening News"}));
}

TEST_F(LibrarySectionsTest, ADamagedRecordIsAnUnstartedVideo) {
    // Replaces the watched record of S01E01 with JSON that is cut off and has text where a number
    // belongs. Reading it must not fail the whole load.
    test::writeFile(harness.history->fileURL(VideoURL::file(first)), "{\"seconds\": \"a lot\"");
    // The filter is on, so S01E01 would be hidden if any part of its old watched state survived.
    auto damaged = list(LibraryScope::ofFolder(harness.folder / "Videos"), "show", true);
    EXPECT_FALSE(damaged.progress.contains(VideoURL::file(first)));
    EXPECT_EQ(test::describe(damaged.sections()), (Lines{"Videos: Show S01E01, Show S01E02, Show S01E03"}));
}

// Each started load gets a token, and finishing with an older token than the newest is refused.
// Here early starts first and late second, so finishing late returns true, and finishing early
// afterwards returns false and leaves the progress alone.
TEST_F(LibrarySectionsTest, OnlyTheNewestStartedLoadReplacesTheProgress) {
    auto shown = list();
    // A load begun while S01E01 is still watched…
    const auto early = shown.startProgressLoad();
    // The result is kept in a variable and not given to the list yet, which lets the test end the
    // two loads in the reverse order.
    auto before = harness.run(model().libraryProgress(shown.progressVideos()));
    ASSERT_TRUE(before.at(VideoURL::file(first)).watched);
    // …then "Mark as Unwatched" and the reload it starts.
    harness.run(model().setWatched(false, {VideoURL::file(first)}));
    const auto late = shown.startProgressLoad();
    // Read after the mark was removed, so this result has no entry for S01E01.
    auto after = harness.run(model().libraryProgress(shown.progressVideos()));
    EXPECT_TRUE(shown.finishProgressLoad(late, after));
    // The early load ends last and is dropped: the mark does not come back.
    EXPECT_FALSE(shown.finishProgressLoad(early, before));
    EXPECT_FALSE(shown.progress.contains(VideoURL::file(first)));
}

// The order of the reasons matters: a search wins over the filter, and the filter wins over the
// plain text of the scope, except that an empty library says "No Videos".
TEST(LibraryListTests, TheEmptyStatesSayWhyNothingIsShown) {
    // Stays empty only until the film is added further down; the checks before that point depend
    // on it.
    test::LibraryFixture empty;
    const auto noVideos = LibraryEmptyState{"No Videos", "film.stack", "Add a folder of videos to the library."};
    const auto noMatches = LibraryEmptyState{"No Matches", "magnifyingglass", "Try another title or episode code."};
    const auto allWatched = LibraryEmptyState{"All Watched", "checkmark.circle", "Choose All to see watched videos."};
    const auto nothingToContinue = LibraryEmptyState{"Nothing to Continue", "play.circle",
                                                     "Videos you started and the next episodes appear here."};
    const auto noStreams =
        LibraryEmptyState{"No Streams", "dot.radiowaves.left.and.right", "Streams you add to the library appear here."};
    // Builds a list and returns its empty state, after checking that the list really shows no
    // section.
    const auto state = [&](LibraryScope scope, std::string search, bool unwatchedOnly) {
        const auto shown = empty.list(std::move(scope), std::move(search), unwatchedOnly);
        EXPECT_TRUE(shown.sections().empty());
        return shown.emptyState();
    };
    // An empty library with the filter on has nothing watched to hide.
    EXPECT_EQ(state(LibraryScope::all(), "", true), noVideos);
    // A folder the library does not have gives the same state as an empty library.
    EXPECT_EQ(state(LibraryScope::ofFolder("/nowhere"), "", false), noVideos);
    EXPECT_EQ(state(LibraryScope::continueWatching(), "", false), nothingToContinue);
    EXPECT_EQ(state(LibraryScope::streams(), "", false), noStreams);
    // A lone space makes no term, yet it is a search.
    EXPECT_EQ(state(LibraryScope::all(), " ", false), noMatches);

    const auto video = empty.video("Film.mkv");
    // With the only video watched and the filter on, the whole library has nothing to show, and
    // the reason changes from "No Videos" to "All Watched".
    empty.record(video, 100, 100, true);
    empty.scan();
    EXPECT_EQ(state(LibraryScope::all(), "", true), allWatched);
    // No stream was ever added. With the filter on, the state still names the filter; the next
    // check turns it off and gets "No Streams".
    EXPECT_EQ(state(LibraryScope::streams(), "", true), allWatched);
    EXPECT_EQ(state(LibraryScope::streams(), "", false), noStreams);
    // The filter is on here too, but the search text decides.
    EXPECT_EQ(state(LibraryScope::all(), "nothing", true), noMatches);

    // The windows draw the freedesktop icon of each symbol.
    for (const auto& [symbol, icon] :
         std::vector<std::pair<std::string, std::string>>{{"film.stack", "video-x-generic"},
                                                          {"magnifyingglass", "edit-find"},
                                                          {"checkmark.circle", "emblem-default"},
                                                          {"play.circle", "media-playback-start"},
                                                          {"dot.radiowaves.left.and.right", "network-wireless"}})
        EXPECT_EQ(SymbolIcons::iconName(symbol), icon);
}

TEST(LibraryListTests, NamesFromOutsideArePlainTextAndFilesKeepTheirBytes) {
    test::LibraryFixture library;
    // The single byte E9 is é in Latin-1 and not valid UTF-8, so the shown name and the stored
    // path have to differ.
    const auto latin1 = library.video("Caf\xE9 Noir.mkv");
    library.video("<img src=x onerror=alert(1)>.mkv");
    library.stream("/hls/local.m3u8", "No Host");
    library.scan();
    const auto sections = library.list().sections();
    // The folder and the streams; nothing was started, so there is no Continue Watching.
    ASSERT_EQ(sections.size(), 2u);
    const auto& rows = sections[0].rows;
    ASSERT_EQ(rows.size(), 2u);
    // The name loses its extension but keeps the markup as typed, neither escaped nor removed.
    EXPECT_EQ(rows[0].name, "<img src=x onerror=alert(1)>");
    EXPECT_EQ(rows[1].file, VideoURL::file(latin1)) << "the row keeps the file's exact bytes";
    // The unreadable byte is replaced by U+FFFD in the name only. The URL above must keep the
    // original byte, or the file could not be found again.
    EXPECT_EQ(rows[1].name, "Caf\uFFFD Noir");
    EXPECT_EQ(sections[1].rows[0].folder, "") << "a link without a host";
}

// Runs the built vistagon-dev program as a separate process, so it has to exist in the binary
// folder before this test runs.
TEST(LibraryListTests, TheDeveloperToolPrintsTheSections) {
    test::LibraryFixture library;
    library.video("Show/Show.S01E02.mkv");
    library.video("Film.mp4");
    // The fixture puts videos into "Videos" when no folder is named.
    const auto folder = (library.harness.folder / "Videos").string();
    const auto tool = (test::binaryFolder() / "vistagon-dev").string();
    const auto found = test::runCommand({tool, "library", folder, "--query", "s01e02"});
    // Stops here on failure, with the tool's own error text, before the output is parsed as JSON.
    ASSERT_EQ(found.exitStatus, 0) << found.standardError;
    const auto json = nlohmann::json::parse(found.standardOutput);
    // Film.mp4 has no "s01e02" in its name, so a single section with the episode is left.
    ASSERT_EQ(json["sections"].size(), 1u);
    EXPECT_EQ(json["sections"][0]["rows"][0]["episode"], "S01E02");
    EXPECT_EQ(json["sections"][0]["rows"][0]["folder"], "Show");

    // The test records nothing as watched. A library with videos and the filter on are enough for
    // this title in the streams scope.
    const auto none = test::runCommand({tool, "library", folder, "--scope", "streams", "--unwatched"});
    EXPECT_EQ(nlohmann::json::parse(none.standardOutput)["empty"]["title"], "All Watched");
    // An unknown scope name ends the tool with status 64; it does not fall back to the whole
    // library.
    EXPECT_EQ(test::runCommand({tool, "library", folder, "--scope", "everything"}).exitStatus, 64);
}

}  // namespace
}  // namespace vistagon
