/*
 * Checks what the main window shows, what it opens, and what becomes of files and photos handed to
 * it. The visible content is computed from the model on request, while open sheets, the measured
 * height and the TV for a photo pick are kept in MainWindowState. appear connects the shell's
 * hooks to the model and that state, so its tests capture the callbacks or call them as the shell
 * would. Photo picks become imports held by the model, where a new pick takes the place of a
 * running one.
 */
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "Vistagon/Core/MainWindow/MainWindowState.h"
#include "tests/Vistagon/Core/MainWindow/WindowTestSupport.h"
#include "tests/Vistagon/Core/ModelHarness.h"
#include "tests/Vistagon/Core/ModelPlaybackFixture.h"

namespace vistagon {
namespace {

using test::ModelPlaybackTest;

// The identifier is made from the name, so the TVs of one test need different names.
Television windowTelevision(const std::string& name, const std::string& host) {
    return Television::simulated(name, "uuid:" + name, host, nullptr);
}

TEST(MainWindowContentTest, TheEmptyStateTellsWhetherASearchRuns) {
    test::ModelHarness harness;
    auto& model = *harness.model;
    model.scanning.set(true);
    // The content is a snapshot and does not follow the model, so it is computed again after each
    // change.
    auto content = windowContent(model, std::nullopt);
    EXPECT_EQ(content.emptyState, "Looking for TVs…");
    EXPECT_TRUE(content.searching);
    EXPECT_FALSE(content.refreshEnabled);

    model.scanning.set(false);
    content = windowContent(model, std::nullopt);
    EXPECT_EQ(content.emptyState, "No TVs found. Turn on your TV and refresh.");
    EXPECT_FALSE(content.searching);
    EXPECT_TRUE(content.refreshEnabled);

    // A rescan of missing TVs shows no spinner and leaves Refresh alone; a busy model does not.
    model.rescanning.set(true);
    EXPECT_TRUE(windowContent(model, std::nullopt).refreshEnabled);
    model.busy.set(true);
    EXPECT_FALSE(windowContent(model, std::nullopt).refreshEnabled);

    // A listed TV removes the empty state even though the model is still busy and rescanning from
    // the steps above.
    model.televisions.set({windowTelevision("Den", "10.0.0.5")});
    model.playbackStatus.set("Playing on the TV.");
    content = windowContent(model, std::nullopt);
    EXPECT_EQ(content.emptyState, std::nullopt);
    EXPECT_EQ(content.status, "Playing on the TV.");
}

TEST(MainWindowContentTest, SendReportStandsOnlyBesideTheErrorItsReportTellsOf) {
    const std::string error = "The TV refused the video.";
    struct Case {
        std::optional<std::string> error;
        std::optional<std::string> pending;
        std::optional<ErrorBanner> banner;
    };
    // A banner needs an error; a pending report alone shows nothing. Its flag is true just when
    // the pending text equals the error. The last row shows that markup and percent signs are kept
    // as plain text.
    const std::vector<Case> cases = {
        {std::nullopt, std::nullopt, std::nullopt},
        {std::nullopt, error, std::nullopt},
        {error, std::nullopt, ErrorBanner{error, false}},
        {error, "Another failure.", ErrorBanner{error, false}},
        {error, error, ErrorBanner{error, true}},
        {"<b>Den</b> %s", std::nullopt, ErrorBanner{"<b>Den</b> %s", false}},
    };
    for (const auto& test : cases)
        EXPECT_EQ(errorBanner(test.error, test.pending), test.banner) << test.error.value_or("none");
}

TEST(MainWindowContentTest, OnlyLaterHeightsAnimateAndNeverUnderReduceMotion) {
    MainWindowState state;
    // The result says whether to animate, and the height is stored either way.
    EXPECT_FALSE(measureContentHeight(state, 300, false)) << "the first height is applied at once";
    EXPECT_EQ(state.contentHeight.get(), 300);
    EXPECT_TRUE(measureContentHeight(state, 420, false));
    // Going from 420 to 380 would animate, but the last argument asks for reduced motion, so the
    // new height is stored without it.
    EXPECT_FALSE(measureContentHeight(state, 380, true));
    EXPECT_EQ(state.contentHeight.get(), 380);

    // The argument tells whether the desktop has animations enabled, which is the opposite of the
    // answer: true gives false. Without a setting, motion is kept.
    EXPECT_FALSE(reducesMotion(std::nullopt)) << "no desktop setting: animations stay";
    EXPECT_FALSE(reducesMotion(true));
    EXPECT_TRUE(reducesMotion(false));
}

TEST(MainWindowContentTest, TheTitleMarkDimsInAnInactiveWindow) {
    // In an inactive window the first colour loses its tint and turns white, and the last
    // component falls from 1 to 0.35 in one colour and from 0.85 to 0.4 in the other.
    EXPECT_EQ(titleMark(true), (TitleMark{Colour{0.29, 0.88, 0.77, 1}, Colour{1, 1, 1, 0.85}}));
    EXPECT_EQ(titleMark(false), (TitleMark{Colour{1, 1, 1, 0.35}, Colour{1, 1, 1, 0.4}}));
    EXPECT_EQ(windowTitle, "Vistagon");
}

TEST(MainWindowPresentationTest, APresentationOpensForTheFirstTelevisionOnly) {
    test::ModelHarness harness;
    auto& model = *harness.model;
    const auto first = windowTelevision("Den", "10.0.0.5");
    const auto second = windowTelevision("Kitchen", "10.0.0.6");

    MainWindowState state;
    // The result does not say whether something opened. It is true when the caller has to open the
    // library window itself, and false for a sheet that is put into the state as well as for no
    // TV.
    EXPECT_FALSE(present(model, state, WindowPresentation::televisionSettings)) << "no TV, nothing";
    EXPECT_FALSE(state.presentsSomething());

    model.televisions.set({first, second});
    EXPECT_FALSE(present(model, state, std::nullopt));
    EXPECT_FALSE(state.presentsSomething());
    EXPECT_TRUE(present(model, state, WindowPresentation::libraryWindow));
    EXPECT_FALSE(state.presentsSomething()) << "the library is a window of its own";

    // This one does open, as the state shows, and still returns false.
    EXPECT_FALSE(present(model, state, WindowPresentation::televisionSettings));
    ASSERT_TRUE(state.settingsTelevision.get());
    EXPECT_EQ(state.settingsTelevision.get()->controlURL, first.controlURL);
    // Popovers keep just the TV's control URL, while the settings sheet keeps the TV itself.
    present(model, state, WindowPresentation::tracks);
    EXPECT_EQ(state.trackPopoverDevice.get(), first.controlURL);
    present(model, state, WindowPresentation::sound);
    EXPECT_EQ(state.volumePopoverDevice.get(), first.controlURL);
}

// The TV is looked up when the library is opened and not when the callback is installed, so each
// call follows what is playing at that moment.
TEST(MainWindowPresentationTest, TheTraysLibraryOpensTheBrowserForTheNowPlayingTelevision) {
    test::ModelHarness harness;
    auto& model = *harness.model;
    const auto den = windowTelevision("Den", "10.0.0.5");
    const auto kitchen = windowTelevision("Kitchen", "10.0.0.6");
    model.televisions.set({den, kitchen});

    MainWindowState state;
    std::function<void()> openLibrary;
    std::optional<std::string> nowPlaying;
    MainWindowServices services{harness.mainExecutor(), &harness.clock, &harness.pool};
    // The hooks that are not named stay empty, so appear has to manage without them. The device
    // hook reads its variable by reference, which lets the test change the answer between calls.
    appear(model, state, services,
           {.installOpenLibrary = [&](std::function<void()> action) { openLibrary = std::move(action); },
            .nowPlayingDevice = [&] { return nowPlaying; }});
    ASSERT_TRUE(openLibrary);

    openLibrary();
    EXPECT_FALSE(state.libraryBrowserTelevision.get()) << "nothing plays";
    // An address that belongs to neither listed TV must not fall back to one of them.
    nowPlaying = "http://10.0.0.7:7676/smp_17_";
    openLibrary();
    EXPECT_FALSE(state.libraryBrowserTelevision.get()) << "a TV no longer listed";
    nowPlaying = kitchen.controlURL;
    openLibrary();
    ASSERT_TRUE(state.libraryBrowserTelevision.get());
    EXPECT_EQ(state.libraryBrowserTelevision.get()->controlURL, kitchen.controlURL);
}

TEST_F(ModelPlaybackTest, FilesHandedOverBeforeTheWindowReachItFromTheFileManager) {
    MainWindowState state;
    int shown = 0;
    // The last service shows the window; here it counts how often that is asked for.
    MainWindowServices services{harness.mainExecutor(), &harness.clock, &harness.pool, [&] { ++shown; }};
    const auto film = video("film.mkv");
    // The shell's collector hands what it holds to a handler as soon as one is installed.
    std::vector<std::filesystem::path> pending{film};
    appear(model, state, services,
           {.installFileHandler = [&](std::function<void(std::vector<std::filesystem::path>)> handler) {
               // Calls the handler while appear is still running, so whatever the handler uses
               // must be ready before it is installed. The exchange empties the held files, so
               // they are handed over once.
               handler(std::exchange(pending, {}));
           }});
    // The film starts without a TV being chosen in a dialog.
    test::runUntil(harness, [&] { return playedFile() == film && !model.busy.get(); });
    EXPECT_EQ(shown, 1);
    const auto starts = harness.reports.of("starting ");
    ASSERT_EQ(starts.size(), 1u);
    EXPECT_TRUE(starts.front().ends_with(" finder")) << starts.front();
}

TEST_F(ModelPlaybackTest, ANewPickCancelsTheRunningImport) {
    MainWindowState state;
    // Without a TV set for the picker there is nowhere to send the photos, so the pick is dropped.
    photosPicked(model, state, {photo("a.jpg")}, harness.mainExecutor());
    EXPECT_FALSE(model.photosExport.get()) << "no TV chosen for the picker";

    state.photoTelevision.set(tv);
    photosPicked(model, state, {}, harness.mainExecutor());
    EXPECT_FALSE(model.photosExport.get()) << "an empty pick";

    photosPicked(model, state, {photo("a.jpg")}, harness.mainExecutor());
    ASSERT_TRUE(model.photosExport.get());
    // Takes a copy of the import, because the next pick puts another one in the model and this one
    // still has to be watched.
    const auto first = *model.photosExport.get();
    // Comes before the test lets any queued work run, so the first import cannot have finished
    // normally.
    photosPicked(model, state, {photo("b.jpg")}, harness.mainExecutor());
    const auto second = *model.photosExport.get();
    EXPECT_FALSE(first == second);
    // A cancelled import also has to report that it is finished, or this wait would not end.
    test::runUntil(harness, [&] { return first.finished() && second.finished(); });
    ASSERT_TRUE(model.photoQueues->contains(tv.controlURL));
    // The queue holds b.jpg alone, so the cancelled import has not added its photo.
    EXPECT_EQ(model.photoQueues->at(tv.controlURL).items,
              (std::vector<PhotoSelection>{PhotoSelection::library(harness.folder / "photos" / "b.jpg")}));
    EXPECT_EQ(harness.reports.of("started ").size(), 1u) << "the first import showed nothing";
}

TEST_F(ModelPlaybackTest, ClosingThePhotoPickerHidesItAndHandsOnOnlyAPick) {
    MainWindowState state;
    state.photoTelevision.set(tv);
    state.showPhotoPicker.set(true);
    photoPickerClosed(model, state, {}, harness.mainExecutor());
    EXPECT_FALSE(state.showPhotoPicker.get());
    EXPECT_FALSE(model.photosExport.get()) << "a cancelled picker starts nothing";

    // The picker is opened again, but its TV is not set again: a cancelled picker leaves the
    // chosen TV in place, and the pick below depends on that.
    state.showPhotoPicker.set(true);
    photoPickerClosed(model, state, {photo("a.jpg")}, harness.mainExecutor());
    EXPECT_FALSE(state.showPhotoPicker.get());
    ASSERT_TRUE(model.photosExport.get());
    // Keeps its own copy of the import, so the wait does not depend on what the model holds later.
    const auto import = *model.photosExport.get();
    test::runUntil(harness, [&] { return import.finished(); });
    EXPECT_EQ(model.photoQueues->at(tv.controlURL).items,
              (std::vector<PhotoSelection>{PhotoSelection::library(harness.folder / "photos" / "a.jpg")}));
}

}  // namespace
}  // namespace vistagon
