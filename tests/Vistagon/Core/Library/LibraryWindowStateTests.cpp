// The library window: titles, status and buttons, the TV menu, the sidebar's rows and actions, and the stored settings
// it follows.
#include "Vistagon/Core/Library/LibraryWindowState.h"

#include <gtest/gtest.h>

#include "Platform/Defaults.h"
#include "Vistagon/Core/TelevisionsModel.h"
#include "VistagonServer/Library/LibraryFolders.h"
#include "VistagonServer/Library/RecentStreams.h"
#include "VistagonServer/Playback/RunningMediaServer.h"
#include "tests/Vistagon/Core/ModelHarness.h"
#include "tests/support/TestSupport.h"

namespace vistagon {
namespace {

using Kind = LibrarySidebarRow::Kind;

// Drives a LibraryWindowState on a TelevisionsModel that the harness owns. A test usually writes
// the folder setting, scans it, opens a window, then calls window actions or sets the model's
// values and reads back titles, rows and flags. Changes to the stored settings reach an open
// window only once the harness settles, so tests must settle before they look. The record of
// revealed folders and the change counter are declared before the harness, so they outlive it when
// the fixture is destroyed.
class LibraryWindowTest : public testing::Test {
protected:
    LibraryWindowTest() : harness(options()) {}

    // Static because it runs while the fixture is still being constructed, to build the harness
    // member.
    static test::ModelHarness::Options options() {
        test::ModelHarness::Options options;
        // A loopback address with a port that was unused when asked for, so the sharing tests can
        // start a server without meeting another one.
        options.server = TelevisionsModel::Storage::Endpoint{"127.0.0.1", test::unusedLoopbackPort()};
        return options;
    }

    TelevisionsModel& model() { return *harness.model; }

    // The file is empty. Titles and counts come from names, so the content does not matter here.
    std::filesystem::path video(const std::string& relative) {
        const auto path = harness.folder / relative;
        test::writeFile(path, "");
        return path;
    }
    std::filesystem::path folder(const std::string& relative) {
        const auto path = harness.folder / relative;
        std::filesystem::create_directories(path);
        return path;
    }
    // Writes the setting only. The model has no videos from these folders until scan() runs, and a
    // window that is already open takes the new list in when the harness settles.
    void store(const std::vector<std::filesystem::path>& folders) {
        harness.defaults->setString(LibraryFolders::storageKey, LibraryFolders::json(folders));
    }
    /// The stored folders scanned into the model.
    void scan() { harness.run(model().reloadLibrary()); }

    // The services are the main executor, the callback that reveals a folder and the one called on
    // changes. Both callbacks capture the fixture, so the window must not outlive the test body.
    std::unique_ptr<LibraryWindowState> open() {
        LibraryWindowState::Services services{
            harness.mainExecutor(), [this](std::filesystem::path folder) { revealed.push_back(std::move(folder)); },
            [this] { ++changes; }};
        return std::make_unique<LibraryWindowState>(model(), std::move(services));
    }

    Television den = Television::simulated("Den", "uuid:den", "10.0.0.5", nullptr);
    Television hall = Television::simulated("Hall", "uuid:hall", "10.0.0.6", nullptr);
    std::vector<std::filesystem::path> revealed;
    // Counts the calls of the window's change callback.
    int changes = 0;
    test::ModelHarness harness;
};

// Writes a row as its title, its count, a star if selected and a note if disabled, such as "All
// Videos 3 *".
std::vector<std::string> describe(const std::vector<LibrarySidebarRow>& rows) {
    std::vector<std::string> lines;
    for (const auto& row : rows) {
        // A count of zero and a missing count print alike, so these lines cannot tell an empty
        // folder from an unscanned one.
        auto line = row.title;
        if (row.count && *row.count > 0)
            line += " " + std::to_string(*row.count);
        if (row.selected)
            line += " *";
        if (!row.enabled)
            line += " (disabled)";
        lines.push_back(line);
    }
    return lines;
}

TEST_F(LibraryWindowTest, AnEmptyLibraryShowsNoCountsAndCannotShareOrRescan) {
    // With the address set, the missing folders are the only reason left for the switch to be off.
    harness.defaults->setString("serverAddress", "127.0.0.1");
    const auto window = open();
    EXPECT_EQ(describe(window->sidebarRows()),
              (std::vector<std::string>{"All Videos *", "Continue Watching", "Folders", "Add Folder…", "Streams",
                                        "Streams", "Add Stream…"}));
    EXPECT_FALSE(window->sharingEnabled());
    EXPECT_FALSE(window->canRescan());
    EXPECT_EQ(window->sharingCaption(), "Not shared");
    EXPECT_EQ(window->title(), "All Videos");
    // Opening the window reports its feature once.
    EXPECT_EQ(harness.reports.of("feature"), (std::vector<std::string>{"feature library window"}));
}

TEST_F(LibraryWindowTest, TheSidebarCountsEachScopeAndWidensTwinFolderNames) {
    video("A/Movies/One.mkv");
    video("A/Movies/Two.mkv");
    video("B/Movies/Three.mkv");
    folder("Empty");
    store({harness.folder / "A/Movies", harness.folder / "B/Movies", harness.folder / "Empty",
           harness.folder / "Unscanned"});
    // Runs before Late.mkv is written, so the folder "Unscanned" is in the list but has nothing
    // scanned.
    scan();
    // On disk now, yet without another scan it must add neither to its folder's count nor to the
    // total of 3.
    test::writeFile(harness.folder / "Unscanned/Late.mkv", "");
    harness.streams->record("https://example.net/a.m3u8", "A", harness.clock.wallNow());
    const auto window = open();
    EXPECT_EQ(
        describe(window->sidebarRows()),
        (std::vector<std::string>{"All Videos 3 *", "Continue Watching", "Folders", "Movies (A) 2", "Movies (B) 1",
                                  "Empty", "Unscanned", "Add Folder…", "Streams", "Streams 1", "Add Stream…"}));
    const auto rows = window->sidebarRows();
    // Index 4 is "Movies (B)", after All Videos, Continue Watching, the Folders heading and
    // "Movies (A)". The title is shortened, so the tooltip carries the full path.
    EXPECT_EQ(rows[4].tooltip, (harness.folder / "B/Movies").string());
    // The position in the stored folder list, not in the sidebar; revealFolder and removeFolder
    // take the same number.
    EXPECT_EQ(rows[4].folder, 1u);

    window->setScope(*rows[4].scope);
    EXPECT_EQ(window->title(), "Movies (B)");
    // The star has moved here, and the count stays as it was.
    EXPECT_EQ(describe(window->sidebarRows())[4], "Movies (B) 1 *");
    window->revealFolder(1);
    EXPECT_EQ(revealed, (std::vector{harness.folder / "B/Movies"}));
}

TEST_F(LibraryWindowTest, TitlesFollowTheScope) {
    store({harness.folder / "Films"});
    const auto window = open();
    struct Case {
        LibraryScope scope;
        std::string title;
    };
    // "Gone/Away" is not in the stored list, so its title is simply the last part of the path. In
    // the last case the byte E9 is not valid UTF-8 and is shown as U+FFFD, written here as its
    // three UTF-8 bytes.
    for (const auto& [scope, title] : {
             Case{LibraryScope::all(), "All Videos"},
             Case{LibraryScope::continueWatching(), "Continue Watching"},
             Case{LibraryScope::streams(), "Streams"},
             Case{LibraryScope::ofFolder(harness.folder / "Films"), "Films"},
             Case{LibraryScope::ofFolder(harness.folder / "Gone/Away"), "Away"},
             Case{LibraryScope::ofFolder(harness.folder / "Caf\xe9"), "Caf\xef\xbf\xbd"},
         }) {
        window->setScope(scope);
        EXPECT_EQ(window->title(), title);
    }
}

TEST_F(LibraryWindowTest, StatusAndButtonsFollowTheSelectionTheTVAndTheBusyModel) {
    const auto film = VideoURL::file(video("Films/Film.mkv"));
    const auto other = VideoURL::file(video("Films/Other.mkv"));
    const auto hidden = VideoURL::file(video("Films/Hidden.mkv"));
    const auto link = VideoURL::link("https://example.net/news.m3u8");
    store({harness.folder / "Films"});
    scan();
    const auto window = open();
    window->list.search = "Film";

    struct Case {
        std::set<VideoURL> selection;
        bool television;
        bool busy;
        std::string status;
        bool canQueue;
        bool canPlay;
    };
    const std::string none = "Turn on a TV to play from the library.";
    const std::string hint = "Double-click a video to play it.";
    const std::vector<Case> cases = {
        {{}, false, false, none, false, false},
        {{film}, false, false, none, false, false},
        {{}, true, false, hint, false, false},
        {{film}, true, false, hint, true, true},
        {{film}, true, true, hint, true, false},
        {{link}, true, false, hint, false, true},
        {{film, other}, true, false, "2 selected", true, false},
        // A row the search hides still counts.
        {{film, other, hidden}, false, false, "3 selected", false, false},
    };
    // Queueing needs a TV and a file in the selection, and a busy model does not stop it. Playing
    // needs a TV, an idle model and exactly one video, which may be a stream. So film alone on a
    // busy model can be queued but not played, the link can be played but not queued, and two
    // files can only be queued. Two or more selected rows replace the hint with their number, even
    // without a TV.
    for (const auto& test : cases) {
        model().televisions.set(test.television ? std::vector{den} : std::vector<Television>{});
        model().busy.set(test.busy);
        window->list.selection = test.selection;
        EXPECT_EQ(window->statusText(), test.status);
        EXPECT_EQ(window->canAddToQueue(), test.canQueue) << test.status << " " << test.selection.size();
        EXPECT_EQ(window->canPlay(), test.canPlay) << test.status << " " << test.selection.size();
    }
}

TEST_F(LibraryWindowTest, AScopeChangeClearsTheSelectionAndKeepsTheSearch) {
    store({harness.folder / "Films"});
    const auto window = open();
    window->list.search = "news";
    window->list.selection = {VideoURL::link("https://example.net/news.m3u8")};
    // The window starts in All Videos, so this is no change and must not cost the user the
    // selection.
    window->setScope(LibraryScope::all());
    EXPECT_EQ(window->list.selection.size(), 1u) << "the same scope again";
    window->setScope(LibraryScope::streams());
    EXPECT_TRUE(window->list.selection.empty());
    EXPECT_EQ(window->list.search, "news");
}

TEST_F(LibraryWindowTest, QueueingTakesShownFilesInListOrderOnTheLibraryTV) {
    const auto first = video("Show/Show.S01E01.mkv");
    const auto second = video("Show/Show.S01E02.mkv");
    store({harness.folder / "Show"});
    scan();
    const auto window = open();
    // A set has no list order, so the order of the queue below has to come from the list's rows.
    // The link is there to be left out.
    window->list.selection = {VideoURL::file(second), VideoURL::file(first),
                              VideoURL::link("https://example.net/news.m3u8")};
    // Without a TV this does nothing and, as the single report at the end shows, counts nothing
    // either.
    window->addSelectionToQueue();
    EXPECT_FALSE(model().videoQueues->hasQueue(den.controlURL)) << "no TV";

    model().televisions.set({den, hall});
    // Den comes first, but the stored choice decides which TV gets the queue.
    model().libraryTelevisionChoice.set(hall.controlURL);
    window->addSelectionToQueue();
    EXPECT_EQ(model().videoQueues->queue(hall.controlURL), (std::vector{first, second}));
    // An empty request adds no report, so the count stays at one.
    window->enqueue({});
    EXPECT_EQ(harness.reports.of("feature upNext").size(), 1u);
}

TEST_F(LibraryWindowTest, TheTelevisionMenuFollowsTheChoiceAndItsReturn) {
    const auto window = open();
    EXPECT_EQ(window->televisionMenuTitle(), "No TV found");
    EXPECT_FALSE(window->televisionMenuEnabled());
    EXPECT_TRUE(window->televisionMenu().empty());

    // With no choice made yet, the first TV is used.
    model().televisions.set({den, hall});
    EXPECT_EQ(window->televisionMenuTitle(), "Play on Den");
    window->chooseTelevision(hall.controlURL);
    EXPECT_EQ(window->televisionMenu(),
              (std::vector<LibraryTelevisionEntry>{{den.controlURL, "Den", false}, {hall.controlURL, "Hall", true}}));
    // Hall drops out of the menu and Den stands in, but the choice of Hall is kept. Once Hall is
    // no longer missing, the title returns to it without another choice.
    model().missingTelevisions.set({hall.key()});
    EXPECT_EQ(window->televisionMenuTitle(), "Play on Den");
    EXPECT_EQ(window->televisionMenu().size(), 1u);
    model().missingTelevisions.set({});
    EXPECT_EQ(window->televisionMenuTitle(), "Play on Hall");
}

TEST_F(LibraryWindowTest, TheWindowFollowsTheStoredSettings) {
    // Only the legacy one-folder setting: one folder.
    harness.defaults->setString(LibraryFolders::legacyKey, (harness.folder / "Old").string());
    const auto window = open();
    EXPECT_EQ(window->folders(), (std::vector{harness.folder / "Old"}));

    // Written elsewhere: taken in on the main executor.
    store({harness.folder / "Films", harness.folder / "Series"});
    harness.defaults->setBool("libraryUnwatchedOnly", true);
    // The change was written past the window, which takes it in on the main executor, so before
    // settling it still shows the old value.
    EXPECT_FALSE(window->list.unwatchedOnly);
    harness.settle();
    EXPECT_EQ(window->folders(), (std::vector{harness.folder / "Films", harness.folder / "Series"}));
    EXPECT_TRUE(window->list.unwatchedOnly);
    EXPECT_GT(changes, 0);

    // Removing another folder keeps the scope; removing the shown one falls back to All Videos.
    window->setScope(LibraryScope::ofFolder(harness.folder / "Films"));
    window->list.selection = {VideoURL::file(harness.folder / "Films/A.mkv")};
    // Index 1 is Series, which is not the scope shown, so title and selection stay.
    window->removeFolder(1);
    harness.settle();
    EXPECT_EQ(window->title(), "Films");
    EXPECT_EQ(window->list.selection.size(), 1u);
    // Films is at index 0. The window's own change applies at once: the checks below do not settle
    // first.
    window->removeFolder(0);
    EXPECT_EQ(window->list.scope, LibraryScope::all());
    EXPECT_TRUE(window->list.selection.empty());
    EXPECT_TRUE(window->folders().empty());

    // The setter writes the value through to the stored settings, where the test reads it back.
    window->setUnwatchedOnly(false);
    EXPECT_EQ(harness.defaults->boolValue("libraryUnwatchedOnly"), false);
}

TEST_F(LibraryWindowTest, AddingFoldersNamesTheRefusedOnesAndAFailedWrite) {
    const auto videos = folder("Videos");
    store({videos});
    const auto window = open();
    // Series lies inside Videos and is refused by name, while Films from the same call is still
    // added. One bad folder does not hold back the others.
    window->addFolders({folder("Videos/Series"), folder("Films")});
    EXPECT_EQ(window->skippedFolders, "Already in the library or overlapping a library folder: Series");
    EXPECT_EQ(LibraryFolders::load(*harness.defaults), (std::vector{videos, harness.folder / "Films"}));
    window->addFolders({folder("Music")});
    // An add with nothing refused clears the earlier message.
    EXPECT_FALSE(window->skippedFolders);
    // A picked folder that is gone (or whose name the picker could not carry) adds nothing and says so.
    window->addPickedFolder(harness.folder / "Gone");
    EXPECT_EQ(window->skippedFolders, "The folder “Gone” can’t be opened. It may have been moved or renamed.");
    window->addPickedFolder(folder("Clips"));
    EXPECT_FALSE(window->skippedFolders);
    // Videos, Films, Music and Clips; Series and Gone were not stored.
    EXPECT_EQ(LibraryFolders::load(*harness.defaults).size(), 4u);

    // A store that cannot be written: the list stays, the line says so, nothing is counted.
    test::writeFile(harness.folder / "blocker", "");
    // A copy of the first model's storage, with the preferences replaced by a file below
    // "blocker". That is a plain file and not a folder, so nothing can be created inside it.
    auto storage = model().storage;
    storage.preferences = std::make_shared<Defaults>(harness.folder / "blocker" / "defaults.json");
    // The second model shares the harness's executors, clock and reports, so whatever it counted
    // would show up in the same list.
    TelevisionsModel::Services services{harness.mainExecutor(), harness.io.get_executor(), &harness.pool,
                                        &harness.clock, &harness.reports};
    TelevisionsModel readOnly(storage, services);
    LibraryWindowState other(readOnly, {harness.mainExecutor(), {}, {}});
    // This list is empty, so Films is neither a duplicate nor overlapping here and the write is
    // the only thing that can fail.
    other.addFolders({folder("Films")});
    ASSERT_TRUE(other.skippedFolders);
    EXPECT_FALSE(other.skippedFolders->empty());
    EXPECT_TRUE(other.folders().empty());
    // One each for Films, Music and Clips; the folder that is gone and the failed write add none.
    EXPECT_EQ(harness.reports.of("feature libraryFolder").size(), 3u);
    // The second model uses the harness's executors, so it is stopped while they still run and
    // before it goes out of scope.
    harness.run(readOnly.stop());
}

TEST_F(LibraryWindowTest, AStreamLinkWithoutAHostIsRefusedAndStreamsAreShown) {
    const auto window = open();
    // Three slashes leave the host empty.
    window->addStream("https:///nohost.m3u8", "Nothing");
    EXPECT_EQ(model().error.get(), "Enter a valid HLS URL.");
    // The window moves to the streams even when the link is refused.
    EXPECT_EQ(window->list.scope, LibraryScope::streams());
    EXPECT_TRUE(harness.streams->entries().empty());

    window->addStream("https://example.net/live.m3u8", "Live");
    EXPECT_EQ(window->list.streams.size(), 1u);
    // With no folders stored, index 5 is the Streams row below its heading.
    EXPECT_EQ(describe(window->sidebarRows())[5], "Streams 1 *");
}

TEST_F(LibraryWindowTest, TheSharingSwitchNeedsFoldersAnAddressAndAnIdleModel) {
    store({folder("Films")});
    const auto window = open();
    EXPECT_FALSE(window->sharingEnabled()) << "no server address";
    // The switch reads the address at the time of the call, so no settling is needed.
    harness.defaults->setString("serverAddress", "127.0.0.1");
    EXPECT_TRUE(window->sharingEnabled());
    EXPECT_TRUE(window->canRescan());
    model().busy.set(true);
    EXPECT_FALSE(window->sharingEnabled());
    EXPECT_FALSE(window->canRescan());
    EXPECT_FALSE(window->canAdd());
    // A busy model drops the request: it is neither asked about now nor carried out later, which
    // is why the test settles before it looks for a server.
    window->requestSharing(true);
    // Tests that the optional is empty, meaning no question is open. A value of false would mean
    // something else: a question about stopping.
    EXPECT_FALSE(window->pendingSharing);
    harness.settle();
    EXPECT_FALSE(model().running.get()) << "dropped while busy";
}

TEST_F(LibraryWindowTest, ChangingSharingWhileATVPlaysFromHereAsksFirst) {
    store({folder("Films")});
    const auto window = open();
    // No TV is playing yet, so sharing starts without a question.
    window->requestSharing(true);
    // Starting takes place in the background; the server has to be there and the model idle again
    // before the next step.
    ASSERT_TRUE(harness.settleUntil([&] { return model().running.get() != nullptr && !model().busy.get(); }));
    EXPECT_TRUE(window->sharing());
    EXPECT_EQ(window->sharingCaption(), "TVs list Vistagon as a media source.");

    model().televisions.set({den});
    // The playback counts as coming from here because its URL begins with this server's own URL.
    // It is paused, which is enough to make the window ask.
    model().playbackByDevice.modify([&](auto& table) {
        table[den.controlURL] = TelevisionPlayback{TelevisionPlaybackState::paused,
                                                   model().running.get()->server().url() + "/video/1", 1, 2, "Film"};
    });
    // Kept to compare by pointer, so a restart on the same address would be noticed.
    const auto server = model().running.get();
    // A rescan would restart the server and cut the TV off, so it waits for an answer.
    window->rescan();
    ASSERT_TRUE(harness.settleUntil([&] { return window->pendingSharing.has_value(); }));
    EXPECT_EQ(window->confirmationButton(), "Restart and Share");
    window->cancelSharing();
    harness.settle();
    EXPECT_EQ(model().running.get(), server) << "cancel keeps the old server";

    // Removing the last folder asks to stop sharing; confirming stops the server.
    window->removeFolder(0);
    // The optional holds false, so a question is open and it is about stopping. An empty optional
    // would fail here.
    ASSERT_EQ(window->pendingSharing, false);
    EXPECT_EQ(window->confirmationButton(), "Restart and Stop Sharing");
    // Closes the question at once, while the server itself stops later; hence the wait below.
    window->confirmSharing();
    EXPECT_FALSE(window->pendingSharing);
    ASSERT_TRUE(harness.settleUntil([&] { return model().running.get() == nullptr && !model().busy.get(); }));
    EXPECT_FALSE(window->sharing());
}

}  // namespace
}  // namespace vistagon
