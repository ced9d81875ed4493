/*
 * Checks the functions that describe file choosers, turn a chosen folder into a photo queue and
 * match a displayed path to its entry on disk. The chooser descriptions are plain data built by
 * the panel functions, so their fields are compared without opening a chooser. The photo folder
 * tests use the playback fixture, where a folder is searched and ends up as a queue stored under
 * the TV's control URL. The path tests create names that are not valid UTF-8 in a temporary folder
 * and look them up through the text a chooser would show.
 */
#include <algorithm>
#include <cerrno>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "Platform/AtomicFile.h"
#include "Platform/Defaults.h"
#include "Platform/UserError.h"
#include "Vistagon/Core/MainWindow/FilePanels.h"
#include "tests/Vistagon/Core/ModelHarness.h"
#include "tests/Vistagon/Core/ModelPlaybackFixture.h"

namespace vistagon {
namespace {

using test::ModelPlaybackTest;

// The list in mediaFolders decides alone once it parses, even when it is empty: "[]" beside
// "/legacy" gives no start folder. The single path in mediaFolder counts when the list is absent
// or is not JSON.
TEST(FilePanelsTest, TheFileChooserOpensInTheFirstLibraryFolder) {
    test::TemporaryFolder folder;
    Defaults defaults(folder / "defaults.json");
    struct Case {
        std::optional<std::string> folders;
        std::optional<std::string> legacy;
        std::optional<std::filesystem::path> start;
    };
    // The list with two folders writes its slashes as JSON escapes, so it has to be parsed and not
    // cut at the quotes: "\/m\/Films" comes out as "/m/Films".
    const std::vector<Case> cases = {
        {std::nullopt, std::nullopt, std::nullopt},
        {"[]", "/legacy", std::nullopt},
        {R"(["\/m\/Films","\/m\/Series"])", "/legacy", "/m/Films"},
        {"not JSON", "/legacy", "/legacy"},
        {std::nullopt, "/legacy", "/legacy"},
    };
    for (const auto& test : cases) {
        // One defaults file serves the whole table, so a key that a case leaves out is removed.
        // Otherwise the value from the case before would decide the result.
        if (test.folders)
            defaults.setString("mediaFolders", *test.folders);
        else
            defaults.remove("mediaFolders");
        if (test.legacy)
            defaults.setString("mediaFolder", *test.legacy);
        else
            defaults.remove("mediaFolder");
        EXPECT_EQ(playFilePanel(defaults).startFolder, test.start) << test.folders.value_or("none");
    }
}

TEST(FilePanelsTest, TheChoosersOfferWhatATelevisionTakes) {
    test::TemporaryFolder folder;
    Defaults defaults(folder / "defaults.json");
    const auto files = playFilePanel(defaults);
    EXPECT_TRUE(files.choosesFolders);
    EXPECT_EQ(files.prompt, std::nullopt);
    EXPECT_EQ(files.message, std::nullopt);
    // Videos first, then photos, then disc images.
    const auto& extensions = files.extensions;
    // Gives the position of an extension, or the list's size when it is absent. An absent
    // extension on the left therefore fails the comparisons below.
    const auto at = [&](const std::string& extension) {
        return std::find(extensions.begin(), extensions.end(), extension) - extensions.begin();
    };
    ASSERT_EQ(extensions.back(), "iso");
    EXPECT_LT(at("mkv"), at("jpg"));
    EXPECT_LT(at("ts"), at("heic"));
    EXPECT_LT(at("tiff"), at("iso"));
    EXPECT_EQ(std::count(extensions.begin(), extensions.end(), "iso"), 1);

    // The empty extension list is what makes this a chooser of folders alone; choosesFolders is
    // also true of the play panel, which takes files too.
    const auto photos = photoFolderPanel();
    EXPECT_TRUE(photos.choosesFolders);
    EXPECT_TRUE(photos.extensions.empty()) << "no file can be chosen";
    EXPECT_EQ(photos.startFolder, std::nullopt);
    EXPECT_EQ(photos.prompt, "Choose Photos");
    EXPECT_EQ(photos.message, "Show photos from this folder and its subfolders in filename order.");

    // The picker of photos and videos takes several files, never a folder or a disc image.
    const auto picks = photosPickerPanel();
    EXPECT_TRUE(picks.choosesSeveral);
    EXPECT_FALSE(picks.choosesFolders);
    EXPECT_EQ(picks.startFolder, std::nullopt);
    // A count of exactly one also catches an extension that was put into the list twice.
    for (const auto* extension : {"jpg", "heic", "tiff", "mkv", "mp4", "mov"})
        EXPECT_EQ(std::count(picks.extensions.begin(), picks.extensions.end(), extension), 1) << extension;
    EXPECT_EQ(std::count(picks.extensions.begin(), picks.extensions.end(), "iso"), 0);
    EXPECT_FALSE(files.choosesSeveral);
    EXPECT_FALSE(photos.choosesSeveral);

    // The folder is created first, so the answer is about an existing plain folder and not about a
    // missing path.
    std::filesystem::create_directories(folder / "Plain");
    EXPECT_FALSE(takesFolderAsChoice(folder / "Plain")) << "a plain folder is entered, not chosen";
}

// Numbers in names are ordered by value: "Day 2" comes before "Day 10", though a comparison of
// characters would put the "1" first. The capital ".JPG" counts as a photo and notes.txt is passed
// over.
TEST_F(ModelPlaybackTest, APhotoFolderShowsTheSubfoldersPhotosInPathOrder) {
    const auto root = harness.folder / "Trip";
    for (const auto* name : {"Day 10/b.jpg", "Day 2/a.png", "Day 2/c.JPG"}) {
        std::filesystem::create_directories((root / name).parent_path());
        std::filesystem::copy_file(photo("source.jpg"), root / name);
    }
    test::writeFile(root / "notes.txt", "notes");
    std::vector<std::string> statuses;
    // Collects the statuses as they are set, because the property itself holds just the latest one
    // when the run is over.
    const auto watching = model.playbackStatus.observe([&] {
        if (const auto& status = model.playbackStatus.get())
            statuses.push_back(*status);
    });
    model.slideshow.set(SlideshowConfiguration{tv.controlURL, 5});
    // Clearing drops the TV's address and keeps the 5 beside it.
    clearSlideshowTelevision(model);
    EXPECT_EQ(model.slideshow.get(), (SlideshowConfiguration{std::nullopt, 5}));

    EXPECT_EQ(run(showPhotoFolder(model, root, tv, harness.pool)), RunResult::started);
    ASSERT_TRUE(model.photoQueues->contains(tv.controlURL));
    EXPECT_EQ(model.photoQueues->at(tv.controlURL),
              (PhotoQueue{{PhotoSelection::file(root / "Day 2/a.png"), PhotoSelection::file(root / "Day 2/c.JPG"),
                           PhotoSelection::file(root / "Day 10/b.jpg")},
                          0}));
    // Later statuses may follow, so the size is a lower bound. It is asserted because the next two
    // lines index into the list.
    ASSERT_GE(statuses.size(), 2u);
    EXPECT_EQ(statuses[0], "Connecting… Allow playback on the TV if prompted.");
    EXPECT_EQ(statuses[1], "Finding photos…");
}

TEST_F(ModelPlaybackTest, AFolderWithoutPhotosOrOneThatCannotBeReadSaysSo) {
    // A queue that is already there shows whether a failed folder replaces or empties it.
    model.photoQueues.set({{tv.controlURL, PhotoQueue{{PhotoSelection::file("/p/kept.jpg")}, 0}}});
    const auto empty = harness.folder / "Empty";
    std::filesystem::create_directories(empty / "Sub");
    // The text file in a subfolder gives the search something to find and reject below the top
    // level.
    test::writeFile(empty / "Sub" / "clip.txt", "text");
    EXPECT_EQ(run(showPhotoFolder(model, empty, tv, harness.pool)), RunResult::failed);
    EXPECT_EQ(model.error.get(),
              "No supported photos in this folder. Choose a folder with JPEG, PNG, HEIC, or TIFF images.");
    EXPECT_EQ(model.photoQueues->at(tv.controlURL).items.size(), 1u) << "the photo queue is left alone";

    // This folder is never created, so reading it fails with ENOENT. The expected sentence is
    // built from the same error class, which keeps its wording in one place.
    const auto gone = harness.folder / "Gone";
    EXPECT_EQ(run(showPhotoFolder(model, gone, tv, harness.pool)), RunResult::failed);
    EXPECT_EQ(model.error.get(), std::string(FileReadError(gone, ENOENT).what()));
    EXPECT_TRUE(renderer.actions().empty());
}

// The bytes \xE9 and \xEF are not valid UTF-8 where they stand here, so a chooser shows U+FFFD for
// them and the text it hands back names no file. The match has to work for folders along the path
// as well as for the last name.
TEST(ChosenPathTest, ANameShownWithReplacementCharactersIsMatchedBackToItsEntry) {
    test::TemporaryFolder folder;
    const auto root = folder.path().native();
    std::filesystem::create_directories(folder / "Caf\xE9 Films");
    test::writeFile(folder / "Caf\xE9 Films" / "Na\xEFve.mkv", "x");
    test::writeFile(folder / "Caf\xE9 Films" / "Plain.mkv", "x");
    // These two names differ in one byte and look the same once that byte is shown as U+FFFD.
    test::writeFile(folder / "Twin\xE9.mkv", "x");
    test::writeFile(folder / "Twin\xE8.mkv", "x");

    EXPECT_EQ(chosenPath(root + "/Caf\uFFFD Films/Na\uFFFDve.mkv"), folder / "Caf\xE9 Films" / "Na\xEFve.mkv");
    EXPECT_EQ(chosenPath(root + "/Caf\uFFFD Films/Plain.mkv"), folder / "Caf\xE9 Films" / "Plain.mkv");
    // Choosers that put one replacement per byte find the same entry.
    EXPECT_EQ(chosenPath(root + "/Caf\uFFFD\uFFFD Films"), folder / "Caf\xE9 Films");
    // A path without replacement characters comes back unchanged, although nothing exists there.
    // The next line expects the same of a path with one that matches no entry.
    EXPECT_EQ(chosenPath(root + "/Plain/name.mkv"), std::filesystem::path(root + "/Plain/name.mkv"));
    EXPECT_EQ(chosenPath(root + "/Nothing\uFFFD.mkv"), std::filesystem::path(root + "/Nothing\uFFFD.mkv"));
    // With two entries that fit, picking either could open the wrong file, so the lookup throws.
    EXPECT_THROW(chosenPath(root + "/Twin\uFFFD.mkv"), UserError) << "never the other file";
}

}  // namespace
}  // namespace vistagon
