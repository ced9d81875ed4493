/*
 * Drives a TelevisionsModel through the test harness to check its library actions: counting videos
 * on a reload, adding and removing stored folders, switching library sharing, and picking the
 * television for the library. A test writes folders into the harness's defaults or sets the
 * model's televisions, samples and running server by hand, then calls the model. It compares the
 * model's observable values, the stored folder list and the usage reports with what the call
 * should leave behind. The harness runs the model's coroutines to their end, so a test body reads
 * as a plain sequence, while the scanned files and the launched servers are real.
 */
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "Platform/Defaults.h"
#include "Platform/UserError.h"
#include "Vistagon/Core/TelevisionsModel.h"
#include "VistagonServer/Library/LibraryFolders.h"
#include "VistagonServer/Playback/RunningMediaServer.h"
#include "tests/Vistagon/Core/ModelHarness.h"
#include "tests/support/TestSupport.h"

namespace vistagon {
namespace {

using State = TelevisionPlaybackState;

// A model whose media server listens on a loopback port of its own; TVs and their samples are set directly.
class ModelLibraryActionsTest : public testing::Test {
protected:
    // options() has to be static: it is called to build harness, before the fixture has any member
    // to work with.
    ModelLibraryActionsTest() : harness(options()) {}

    static test::ModelHarness::Options options() {
        test::ModelHarness::Options options;
        // Asking for an unused port lets a test launch a real server without a fixed number that
        // another process may hold.
        options.server = TelevisionsModel::Storage::Endpoint{"127.0.0.1", test::unusedLoopbackPort()};
        return options;
    }

    // Looks the model up on every call, because a test may put another one into the harness. A
    // reference kept across such an exchange would dangle.
    TelevisionsModel& model() { return *harness.model; }

    /// A folder that exists, under the test's folder.
    std::filesystem::path folder(const std::string& relative) {
        const auto path = harness.folder / relative;
        // Makes missing parents too and accepts a folder that already exists, so a test can ask
        // for the same folder again to add to it.
        std::filesystem::create_directories(path);
        return path;
    }
    /// `count` empty files with a video's name in a new folder.
    std::filesystem::path videos(const std::string& name, int count) {
        const auto path = folder(name);
        // Numbering starts at 0 on every call, so a second call for the same folder writes over
        // the earlier names: 1 video and then 40 leave 40 files, not 41.
        for (int number = 0; number < count; ++number)
            test::writeFile(path / ("Video " + std::to_string(number) + ".mkv"), "");
        return path;
    }
    // Goes past addLibraryFolders, so no overlap check and no usage report happens while a test
    // sets the scene.
    void store(const std::vector<std::filesystem::path>& folders) {
        harness.defaults->setString(LibraryFolders::storageKey, LibraryFolders::json(folders));
    }
    // The raw text, not the parsed list, so a test can tell an untouched setting from one
    // rewritten with the same folders. Empty when nothing was ever stored under the key.
    std::optional<std::string> stored() { return harness.defaults->stringValue(LibraryFolders::storageKey); }

    // Samples are keyed by the control URL, and a new one replaces the old, so a test can move one
    // television through several states.
    void plays(const Television& television, State state, std::string media) {
        model().playbackByDevice.modify([&](auto& table) {
            table.insert_or_assign(television.controlURL, TelevisionPlayback{state, media, 42, 600, "Film"});
        });
    }

    test::ModelHarness harness;
};

TEST_F(ModelLibraryActionsTest, TheFirstReloadCountsVideosAndStoredFoldersAndLaterOnesSendNothing) {
    // An unreadable folder counts as stored, not as scanned.
    store({videos("Films", 11), videos("Series", 1), harness.folder / "Gone"});
    harness.run(model().reloadLibrary());
    // 11 and 1 videos make 12. The report below says 3 because it counts the stored folders, the
    // missing one included.
    EXPECT_EQ(model().libraryVideoCount(), 12u);
    EXPECT_EQ(harness.reports.of("library"), (std::vector<std::string>{"library 12 3"}));

    videos("Series", 40);
    harness.run(model().reloadLibrary());
    // 11 videos in Films and now 40 in Series.
    EXPECT_EQ(model().libraryVideoCount(), 51u) << "a later reload still publishes";
    EXPECT_EQ(harness.reports.of("library").size(), 1u);
}

TEST_F(ModelLibraryActionsTest, OnlyTheNewestOfOverlappingReloadsPublishes) {
    // The older scan walks many files, the newer one nothing, so the older usually ends last; either way one
    // publication, the newer scan's.
    store({videos("Films", 400)});
    int publications = 0;
    // Observing starts before either reload, so a publication by the older scan would be counted
    // as well.
    const auto counting = model().libraryGroups.observe([&] { ++publications; });
    bool olderEnded = false;
    // The lambda captures nothing and takes what it needs as parameters. Parameters live in the
    // coroutine's frame, while captures would die with the temporary lambda at the end of this
    // statement, before the coroutine is done.
    harness.start([](TelevisionsModel& model, bool& ended) -> boost::asio::awaitable<void> {
        co_await model.reloadLibrary();
        ended = true;
    }(model(), olderEnded));
    store({});
    harness.run(model().reloadLibrary());
    // Without this wait a count of 1 could just mean that the older scan had yet to publish. It
    // also keeps olderEnded alive for as long as the coroutine refers to it.
    ASSERT_TRUE(harness.settleUntil([&] { return olderEnded; }));
    EXPECT_EQ(publications, 1);
    EXPECT_TRUE(model().libraryGroups->empty());
}

TEST_F(ModelLibraryActionsTest, AddingFoldersRefusesOverlapsBothWays) {
    const auto videosFolder = folder("Videos");
    const auto series = folder("Videos/Series");
    const auto films = folder("Films");

    store({videosFolder});
    const auto written = stored();
    // The result holds the refused folders by their last path component, not by their full path.
    EXPECT_EQ(model().addLibraryFolders({series}), (std::vector<std::string>{"Series"}));
    EXPECT_EQ(stored(), written);

    // Now the other direction: the stored folder lies inside the one being added.
    store({series});
    EXPECT_EQ(model().addLibraryFolders({videosFolder}), (std::vector<std::string>{"Videos"}));
    EXPECT_EQ(LibraryFolders::load(*harness.defaults), (std::vector{series}));
    EXPECT_TRUE(harness.reports.of("feature").empty()) << "only refused folders count nothing";

    // A folder given twice is tested against itself: stored once, named once; a sibling whose name begins alike
    // is no overlap.
    const auto seriesTwo = folder("Videos/Series2");
    // As text, Videos/Series is the beginning of Videos/Series2, so a plain prefix comparison
    // would wrongly refuse the sibling.
    EXPECT_EQ(model().addLibraryFolders({films, films, seriesTwo}), (std::vector<std::string>{"Films"}));
    EXPECT_EQ(LibraryFolders::load(*harness.defaults), (std::vector{series, films, seriesTwo}));
    // One report for the whole call, although it stored two folders.
    EXPECT_EQ(harness.reports.of("feature"), (std::vector<std::string>{"feature libraryFolder window"}));
}

TEST_F(ModelLibraryActionsTest, RemovingAFolderMatchesExactlyAndRewritesTheList) {
    // Only the legacy one-folder setting: removing another folder stores the list as it reads.
    harness.defaults->setString(LibraryFolders::legacyKey, (harness.folder / "Old").string());
    // True although no such folder is in the list: the result tells that the list could be stored,
    // not that something was removed.
    EXPECT_TRUE(model().removeLibraryFolder(harness.folder / "Elsewhere"));
    EXPECT_EQ(LibraryFolders::folders(*stored()), (std::vector{harness.folder / "Old"}));

    // A folder stored by another program in bytes that are no UTF-8 goes by its exact bytes.
    const auto latin = harness.folder / "Caf\xe9";
    // The same visible name as the folder above, but with its last letter in two bytes instead of
    // one. Any conversion of the paths to text before comparing could mix the two up or match
    // neither.
    const auto utf8 = harness.folder / "Caf\xc3\xa9";
    store({latin, utf8});
    EXPECT_TRUE(model().removeLibraryFolder(latin));
    EXPECT_EQ(LibraryFolders::load(*harness.defaults), (std::vector{utf8}));
    EXPECT_FALSE(model().error->has_value());
}

TEST_F(ModelLibraryActionsTest, AFolderListThatCannotBeStoredChangesNothingAndSaysSo) {
    // Its folder is a file: every write fails.
    test::writeFile(harness.folder / "blocker", "");
    // A copy, so the new model differs from the harness's in its preferences alone.
    auto storage = model().storage;
    storage.preferences = std::make_shared<Defaults>(harness.folder / "blocker" / "defaults.json");
    // Sharing the harness's executors, clock and reports keeps harness.run and harness.reports
    // working for the replacement model.
    TelevisionsModel::Services services{harness.mainExecutor(), harness.io.get_executor(), &harness.pool,
                                        &harness.clock, &harness.reports};
    harness.model = std::make_unique<TelevisionsModel>(storage, services);

    // The two actions fail in different ways: adding throws to its caller, while removing returns
    // false and puts the message into the model's error.
    EXPECT_THROW(model().addLibraryFolders({folder("Films")}), UserError);
    EXPECT_TRUE(harness.reports.of("feature").empty());
    EXPECT_FALSE(model().removeLibraryFolder(harness.folder / "Films"));
    EXPECT_TRUE(model().error->has_value());
    // Read from the preferences given to the new model, not from harness.defaults, which it no
    // longer uses. The failed write must not linger in memory either.
    EXPECT_TRUE(LibraryFolders::load(*storage.preferences).empty());
}

TEST_F(ModelLibraryActionsTest, SharingRestartsTheServerWithTheLibraryOrWithout) {
    store({videos("Films", 1)});
    // A slideshow device and an old error are put in place so that the test can see the switch
    // clear both.
    model().slideshow.modify([](SlideshowConfiguration& configuration) { configuration.device = "http://den"; });
    model().error.set("An older sentence.");

    harness.run(model().setLibrarySharing(true));
    // Held on to so that the server can still be asked whether it stopped after the model has let
    // go of it.
    const auto shared = model().running.get();
    ASSERT_TRUE(shared);
    EXPECT_TRUE(shared->advertisesLibrary());
    EXPECT_FALSE(model().slideshow->device);
    EXPECT_FALSE(model().error->has_value());
    EXPECT_FALSE(model().busy.get());

    // Asking for the value that is already set is no shortcut: the server is replaced all the
    // same.
    harness.run(model().setLibrarySharing(true));
    ASSERT_TRUE(model().running.get());
    EXPECT_NE(model().running.get(), shared) << "a new server in place of the old one";
    EXPECT_TRUE(shared->stopped());

    const auto second = model().running.get();
    harness.run(model().setLibrarySharing(false));
    EXPECT_FALSE(model().running.get());
    EXPECT_TRUE(second->stopped());

    // With no folder stored, sharing on starts a server that does not announce itself.
    store({});
    harness.run(model().setLibrarySharing(true));
    ASSERT_TRUE(model().running.get());
    EXPECT_FALSE(model().running.get()->advertisesLibrary());
    // Each call is reported, the repeated one included.
    EXPECT_EQ(harness.reports.of("setting"),
              (std::vector<std::string>{"setting librarySharing on", "setting librarySharing on",
                                        "setting librarySharing off", "setting librarySharing on"}));
}

TEST_F(ModelLibraryActionsTest, ASharingChangeWhileBusyDoesNothingAtAll) {
    // Set by hand, as if another action were under way.
    model().busy.set(true);
    model().slideshow.modify([](SlideshowConfiguration& configuration) { configuration.device = "http://den"; });
    harness.run(model().setLibrarySharing(true));
    EXPECT_FALSE(model().running.get());
    // A change that goes through clears the device, so its survival shows that the call returned
    // before touching anything.
    EXPECT_TRUE(model().slideshow->device);
    EXPECT_TRUE(harness.reports.of("setting").empty());
}

TEST_F(ModelLibraryActionsTest, AServerThatCannotStartIsReportedAndNoneRuns) {
    // A second model on the same port, which the first one's server holds.
    model().running.set(harness.run(model().launchMediaServer({})));
    const auto storage = model().storage;
    TelevisionsModel::Services services{harness.mainExecutor(), harness.io.get_executor(), &harness.pool,
                                        &harness.clock, &harness.reports};
    // Built from a copy of the same storage, so it asks for the same address and port.
    TelevisionsModel other(storage, services);
    harness.run(other.setLibrarySharing(true));
    EXPECT_FALSE(other.running.get());
    EXPECT_TRUE(other.error->has_value());
    // The flag must fall on the failing path too, since a model left busy ignores later sharing
    // changes.
    EXPECT_FALSE(other.busy.get());
    harness.run(other.stop());
}

TEST_F(ModelLibraryActionsTest, TheLibraryTelevisionFallsBackToNowPlayingThenToTheFirstReachable) {
    EXPECT_FALSE(model().libraryTelevision());
    const auto den = Television::simulated("Den", "uuid:den", "10.0.0.5", nullptr);
    const auto hall = Television::simulated("Hall", "uuid:hall", "10.0.0.6", nullptr);
    const auto attic = Television::simulated("Attic", "uuid:attic", "10.0.0.7", nullptr);
    model().televisions.set({den, hall, attic});
    // With no choice made and nothing playing, the order of the list decides.
    EXPECT_EQ(model().libraryTelevision()->controlURL, den.controlURL);

    model().libraryTelevisionChoice.set(attic.controlURL);
    // Hall plays while Attic is chosen, which shows that the choice outranks Now Playing.
    plays(hall, State::playing, "http://127.0.0.1:8200/video/4");
    EXPECT_EQ(model().libraryTelevision()->controlURL, attic.controlURL);

    // The chosen TV is missing: the Now Playing TV, then the first reachable; the choice holds once it is back.
    model().missingTelevisions.set({attic.key()});
    EXPECT_EQ(model().libraryTelevision()->controlURL, hall.controlURL);
    model().missingTelevisions.set({attic.key(), hall.key()});
    EXPECT_EQ(model().libraryTelevision()->controlURL, den.controlURL);
    model().missingTelevisions.set({});
    EXPECT_EQ(model().libraryTelevision()->controlURL, attic.controlURL);
}

TEST_F(ModelLibraryActionsTest, OnlyActiveSamplesOfTheRunningServerCountAsStreaming) {
    const auto den = Television::simulated("Den", "uuid:den", "10.0.0.5", nullptr);
    model().televisions.set({den});
    plays(den, State::paused, "http://127.0.0.1:1/video/1");
    EXPECT_FALSE(model().isStreamingToTelevision()) << "no server runs";

    model().running.set(harness.run(model().launchMediaServer({})));
    // Built from the running server's own URL, since its port differs from run to run.
    const auto own = model().running.get()->server().url() + "/video/1";
    struct Case {
        State state;
        std::string media;
        bool streaming;
    };
    // The first six cases vary the state with the server's own video; the last one plays, but from
    // another host.
    for (const auto& [state, media, streaming] : {
             Case{State::paused, own, true},
             Case{State::playing, own, true},
             Case{State::loading, own, true},
             Case{State::stopped, own, false},
             Case{State::idle, own, false},
             Case{State::unavailable, own, false},
             Case{State::playing, "https://example.com/live/index.m3u8", false},
         }) {
        plays(den, state, media);
        EXPECT_EQ(model().isStreamingToTelevision(), streaming) << rawValue(state) << " " << media;
    }
}

}  // namespace
}  // namespace vistagon
