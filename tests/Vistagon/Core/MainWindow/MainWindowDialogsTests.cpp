/*
 * Checks the functions behind two dialogs: renaming a TV and choosing the TV that plays files
 * handed to the window. The rename dialog lives in MainWindowState as the TV being renamed and a
 * draft; confirming stores the name in the settings, updates the listed TV and then refreshes Now
 * Playing. The choice dialog is derived from the pending files and the TVs that can be reached,
 * and both choosing and cancelling clear those files. The rename tests share a model whose
 * refreshes are recorded, while the last test runs on the playback fixture so that files really
 * start.
 */
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "Platform/Defaults.h"
#include "Vistagon/Core/MainWindow/MainWindowDialogs.h"
#include "Vistagon/Core/MainWindow/MainWindowState.h"
#include "VistagonServer/Television/TelevisionNames.h"
#include "tests/Vistagon/Core/MainWindow/WindowTestSupport.h"
#include "tests/Vistagon/Core/ModelHarness.h"
#include "tests/Vistagon/Core/ModelPlaybackFixture.h"

namespace vistagon {
namespace {

using test::ModelPlaybackTest;

// The identifier is made from the host, so TVs with different hosts differ in it whatever they are
// called.
Television dialogTelevision(const std::string& name, const std::string& host) {
    return Television::simulated(name, "uuid:" + host, host, nullptr);
}

/// A model listing "Den TV" and "[TV] Kitchen", and a window that counts its Now Playing refreshes, each noting the
/// listed names at that moment.
class RenameTest : public testing::Test {
protected:
    RenameTest() {
        model().televisions.set({den, kitchen});
        // A snapshot that still held the old name would show that the refresh ran before the list
        // was updated.
        services.updateNowPlaying = [this] {
            std::vector<std::string> names;
            for (const auto& television : model().televisions.get())
                names.push_back(tileName(television));
            refreshes.push_back(std::move(names));
        };
    }

    // Goes through the harness on each call, because one test swaps the defaults and makes a new
    // model partway; a reference kept from the start would not follow.
    TelevisionsModel& model() { return *harness.model; }
    std::map<std::string, std::string> storedNames() { return TelevisionNames::names(*harness.defaults); }

    // The harness has to be declared before the services, since members are initialized in this
    // order and the services take its executor, clock and pool.
    test::ModelHarness harness;
    Television den = dialogTelevision("Den TV", "10.0.0.5");
    Television kitchen = dialogTelevision("[TV] Kitchen", "10.0.0.6");
    MainWindowState state;
    MainWindowServices services{harness.mainExecutor(), &harness.clock, &harness.pool};
    std::vector<std::vector<std::string>> refreshes;
};

TEST_F(RenameTest, ANameIsStoredTrimmedAndBlankOrOwnNamesRemoveIt) {
    struct Case {
        std::optional<std::string> name;
        std::optional<std::string> stored;
    };
    const std::vector<Case> cases = {
        {"  Bedroom  ", "Bedroom"}, {"", std::nullopt},           {" \t\n", std::nullopt},
        {"Den TV", std::nullopt},   {std::nullopt, std::nullopt}, {"\u00A0Attic\n", "Attic"},
    };
    for (const auto& test : cases) {
        // Each case starts with a stored name, so the cases that expect none have something to
        // remove. This writes to the settings directly and leaves the model's list as it was.
        TelevisionNames::setName("Old", den, *harness.defaults);
        // Drops the refresh of the previous case, so the count below belongs to this rename.
        refreshes.clear();
        EXPECT_TRUE(renameTelevision(model(), den, test.name, services.updateNowPlaying));
        const auto names = storedNames();
        const auto entry = names.find(den.key());
        EXPECT_EQ(entry == names.end() ? std::nullopt : std::optional(entry->second), test.stored)
            << test.name.value_or("none");
        EXPECT_EQ(model().televisions->front().customName, test.stored);
        // The tray hears of it with the new name already listed.
        ASSERT_EQ(refreshes.size(), 1u);
        // Without a stored name the tile falls back to the device's own name.
        EXPECT_EQ(refreshes.front().front(), test.stored.value_or("Den TV"));
    }
    EXPECT_EQ(model().televisions->at(1).customName, std::nullopt) << "the other TV is left alone";
}

TEST_F(RenameTest, TheDialogStartsWithTheTileNameAndRenameStoresItWhenItDiffers) {
    // The tile leaves out the "[TV]" prefix, so the draft begins as "Kitchen" while the device's
    // name is "[TV] Kitchen".
    beginRename(state, kitchen);
    EXPECT_EQ(state.televisionNameDraft.get(), "Kitchen");
    ASSERT_TRUE(state.renamingTelevision.get());
    EXPECT_EQ(renameMessage(state.renamingTelevision.get()),
              "Vistagon and your AI assistants will use this name. The TV calls itself “[TV] Kitchen” and keeps that "
              "name in its own menus.");
    // The draft was not edited, yet it differs from the device's full name, so it is stored.
    confirmRename(model(), state, services);
    EXPECT_FALSE(state.renamingTelevision.get());
    // Comparing the whole map also shows that no entry was made for the other TV.
    EXPECT_EQ(storedNames(), (std::map<std::string, std::string>{{kitchen.key(), "Kitchen"}}));
    EXPECT_EQ(model().televisions->at(1).customName, "Kitchen");

    // An untouched draft equal to the device's name stores nothing.
    beginRename(state, den);
    EXPECT_EQ(renameMessage(state.renamingTelevision.get()),
              "Vistagon and your AI assistants will use this name. The TV calls itself “Den TV” and keeps that name in "
              "its own menus.");
    confirmRename(model(), state, services);
    EXPECT_FALSE(storedNames().contains(den.key()));

    // Cancel keeps the draft for nothing; Rename without a TV does nothing.
    beginRename(state, den);
    state.televisionNameDraft.set("Attic");
    cancelRename(state);
    EXPECT_FALSE(state.renamingTelevision.get());
    EXPECT_EQ(state.televisionNameDraft.get(), "Attic");
    // The draft still says "Attic", but no TV is being renamed any more. Confirming must therefore
    // neither store the draft nor refresh.
    refreshes.clear();
    confirmRename(model(), state, services);
    EXPECT_TRUE(refreshes.empty());
    EXPECT_FALSE(storedNames().contains(den.key()));
    EXPECT_EQ(renameMessage(std::nullopt), std::nullopt);
}

// Names are stored under the TV's key and not by its place in the list, so a TV that is not listed
// can still be renamed. The call reports success, and the listed TVs keep their names.
TEST_F(RenameTest, ATelevisionNoLongerListedIsRenamedInTheSettingsOnly) {
    const auto gone = dialogTelevision("Attic TV", "10.0.0.7");
    EXPECT_TRUE(renameTelevision(model(), gone, "Loft", services.updateNowPlaying));
    EXPECT_EQ(storedNames().at(gone.key()), "Loft");
    ASSERT_EQ(model().televisions->size(), 2u);
    EXPECT_EQ(model().televisions->front().customName, std::nullopt);
    EXPECT_EQ(model().televisions->at(1).customName, std::nullopt);
}

// The settings cannot be written: the TV keeps its name and the error line says why, instead of a rename that
// silently comes undone at the next start.
TEST_F(RenameTest, ANameTheSettingsCannotStoreKeepsTheOldNameAndSaysWhy) {
    // A regular file stands where a folder is needed, so the settings cannot be written whatever
    // permissions the test runs with.
    const auto blocker = harness.folder / "blocker";
    test::writeFile(blocker, "a file where the settings' folder would be");
    // The defaults are replaced before the new model is made, so that it is built on them. The new
    // model then needs its TVs again.
    harness.defaults = std::make_shared<Defaults>(blocker / "settings" / "defaults.json");
    harness.makeModel();
    model().televisions.set({den, kitchen});

    // Provokes the same failure directly to learn its sentence. The assertion that it is not empty
    // proves that storing does throw, so the comparison with the model's error means something.
    std::string sentence;
    try {
        TelevisionNames::setName("Bedroom", den, *harness.defaults);
    } catch (const std::exception& failure) {
        sentence = failure.what();
    }
    ASSERT_FALSE(sentence.empty());

    EXPECT_FALSE(renameTelevision(model(), den, "Bedroom", services.updateNowPlaying));
    EXPECT_EQ(model().error.get(), sentence);
    // A failed store must stop the rename before it touches the list or Now Playing, or the window
    // would show a name that is not kept.
    EXPECT_EQ(model().televisions->front().customName, std::nullopt);
    EXPECT_TRUE(refreshes.empty());
}

TEST(TelevisionChoiceTest, TheDialogNamesOneFileOrCountsThemAndOffersEachReachableTelevision) {
    test::ModelHarness harness;
    auto& model = *harness.model;
    const auto den = dialogTelevision("[TV] Den", "10.0.0.5");
    const auto attic = dialogTelevision("Attic", "10.0.0.6");
    // Markup in a name has to reach the button as plain characters, whereas the "[TV]" prefix of
    // the first TV is dropped.
    const auto kitchen = dialogTelevision("<b>Kitchen</b>", "10.0.0.7");
    model.televisions.set({den, attic, kitchen});
    // This TV stays in the list and is marked missing by its key, which is enough to leave it
    // without a button.
    model.missingTelevisions.set({attic.key()});

    MainWindowState state;
    // Without pending files there is no dialog, even with TVs to choose from.
    EXPECT_FALSE(televisionChoice(model, state));
    // The byte \xE9 is not valid UTF-8 here. The message shows U+FFFD for it, while the pending
    // path keeps the byte so the file can still be opened.
    state.pendingOpen.set(std::vector<std::filesystem::path>{"/m/Caf\xE9 Noir.mkv"});
    auto choice = televisionChoice(model, state);
    ASSERT_TRUE(choice);
    EXPECT_EQ(choice->title, "Play on Which TV?");
    EXPECT_EQ(choice->message, "Caf\uFFFD Noir.mkv");
    EXPECT_EQ(choice->buttons,
              (std::vector<TelevisionChoice::Button>{{den.controlURL, "Den"}, {kitchen.controlURL, "<b>Kitchen</b>"}}));

    // Several files are counted together whatever their kind: two videos and a photo make "3
    // files".
    state.pendingOpen.set(std::vector<std::filesystem::path>{"/m/a.mkv", "/m/b.mkv", "/m/c.jpg"});
    EXPECT_EQ(televisionChoice(model, state)->message, "3 files");

    cancelTelevisionChoice(state);
    EXPECT_FALSE(state.pendingOpen.get());
    EXPECT_FALSE(televisionChoice(model, state));
}

TEST_F(ModelPlaybackTest, ChoosingATelevisionPlaysTheFilesAndEscapePlaysNothing) {
    const auto first = video("1.mkv");
    const auto second = video("2.mkv");
    MainWindowState state;
    state.pendingOpen.set(std::vector<std::filesystem::path>{first, photo("a.jpg"), second});
    cancelTelevisionChoice(state);
    // Lets queued work run first; otherwise an empty list of actions could just mean that nothing
    // had been sent yet.
    harness.settle();
    EXPECT_TRUE(renderer.actions().empty());

    // The files are set again before each attempt, because cancelling and choosing both clear
    // them.
    state.pendingOpen.set(std::vector<std::filesystem::path>{first, photo("a.jpg"), second});
    chooseTelevision(model, state, "http://10.0.0.9:7676/gone", harness.mainExecutor());
    EXPECT_FALSE(state.pendingOpen.get()) << "a TV that left the list gets nothing, and the files go";
    harness.settle();
    EXPECT_TRUE(renderer.actions().empty());

    state.pendingOpen.set(std::vector<std::filesystem::path>{first, photo("a.jpg"), second});
    chooseTelevision(model, state, tv.controlURL, harness.mainExecutor());
    EXPECT_FALSE(state.pendingOpen.get());
    // Waits for the model to be idle as well as for the file, so that the queue below is read
    // after the start has finished.
    test::runUntil(harness, [&] { return playedFile() == first && !model.busy.get(); });
    // The first video is playing and has left the queue, and the photo between the two is not in
    // it, so just the second video remains.
    EXPECT_EQ(model.videoQueues->queue(tv.controlURL), (UpNextQueues::Files{second}));
    // The end of the report names where the start came from; files chosen through this dialog
    // count as coming from the file manager.
    const auto starts = harness.reports.of("starting ");
    ASSERT_EQ(starts.size(), 1u);
    EXPECT_TRUE(starts.front().ends_with(" finder")) << starts.front();
}

}  // namespace
}  // namespace vistagon
