/*
 * Checks the assistants row of the settings at two levels. aiAssistantsState is tested as a plain
 * function from folders, address and busy flag to the texts and the button state. The page object
 * is tested with real defaults and fake registration callbacks: it takes the folder and address
 * from the defaults, hands them to the callback of the chosen assistant, and turns a normal return
 * or a thrown UserError into the row's next text.
 */
#include "Vistagon/Core/Settings/AIAssistantsSettings.h"

#include <gtest/gtest.h>

#include "Platform/UserError.h"
#include "VistagonServer/Library/LibraryFolders.h"
#include "tests/Vistagon/Core/Settings/SettingsFixture.h"

namespace vistagon {
namespace {

// Expected when nothing is missing, and again after a failed registration, where it shows that an
// earlier success text has been taken away.
const std::string standardDetail = "Claude or ChatGPT can search the library and play on your TVs. Files outside the "
                                   "library are shared only after you allow them on this computer.";

TEST(AIAssistantsState, TheButtonsNeedAFolderAnAddressAndNoBusyCommandAndTheDetailSaysWhatIsMissing) {
    struct Case {
        std::vector<std::filesystem::path> folders;
        std::string address;
        bool busy;
        bool enabled;
        std::string detail;
    };
    // The order of the checks shows in the second case: with both folder and address missing, the
    // folder is asked for first. An address of nothing but white space counts as missing. A busy
    // command turns the buttons off but leaves the standard detail, since there is nothing for the
    // user to fill in.
    const std::vector<Case> cases = {
        {{}, "10.77.0.1", false, false, "Add a folder to the library first, so the assistants have videos to search."},
        {{}, "", false, false, "Add a folder to the library first, so the assistants have videos to search."},
        {{"/media/films"}, " \t\n", false, false, "Set the computer address on the General tab first."},
        {{"/media/films"}, " 10.77.0.1 ", true, false, standardDetail},
        {{"/media/films"}, "10.77.0.1", false, true, standardDetail},
    };
    for (const auto& entry : cases) {
        const auto state = aiAssistantsState({entry.folders, entry.address, entry.busy, std::nullopt, std::nullopt});
        EXPECT_EQ(state.buttonsEnabled, entry.enabled) << entry.address;
        EXPECT_EQ(state.row.detail, entry.detail) << entry.address;
        EXPECT_EQ(state.row.title, "AI assistants");
        EXPECT_FALSE(state.error);
    }
}

class AIAssistantsSettingsTest : public testing::Test {
protected:
    AIAssistantsSettingsTest() {
        // Two folders and a padded address, so that the values reaching the callback show which
        // folder is picked and that the padding is gone.
        fixture.defaults.setString(LibraryFolders::storageKey, LibraryFolders::json({"/media/films", "/media/shows"}));
        fixture.defaults.setString("serverAddress", " 10.77.0.1\n");
    }

    // The callbacks capture the test object and read chatGPTFails at the time of the call, so a
    // test can switch between failure and success on the same page.
    AIAssistantsSettings make() {
        return AIAssistantsSettings({
            .defaults = fixture.defaults,
            .busy = [] { return false; },
            .addToClaudeDesktop =
                [this](const std::string& folder, const std::string& address) {
                    claude.push_back({folder, address});
                },
            .addToChatGPT =
                [this](const std::string&, const std::string&) {
                    if (chatGPTFails)
                        throw UserError("Vistagon executable not found.");
                },
            .featureUsed = [this](Analytics::Feature feature) { features.push_back(feature); },
        });
    }

    test::SettingsFixture fixture;
    std::vector<std::pair<std::string, std::string>> claude;
    bool chatGPTFails = false;
    std::vector<Analytics::Feature> features;
};

TEST_F(AIAssistantsSettingsTest, ASuccessReplacesTheDetailAndALaterFailureShowsOnlyTheRedError) {
    auto page = make();
    page.registerWith(AssistantApp::claude);
    EXPECT_EQ(claude, (std::vector<std::pair<std::string, std::string>>{{"/media/films", "10.77.0.1"}}))
        << "the first folder and the trimmed address";
    auto state = page.state();
    EXPECT_EQ(state.row.detail, "Vistagon registered. Restart Claude Desktop.");
    EXPECT_FALSE(state.error);
    EXPECT_EQ(features, std::vector<Analytics::Feature>{Analytics::Feature::claude});

    chatGPTFails = true;
    page.registerWith(AssistantApp::chatGPT);
    state = page.state();
    EXPECT_EQ(state.row.detail, standardDetail);
    EXPECT_EQ(state.error, "Vistagon executable not found.");
    // Still the entry of the first registration: a callback that throws is not counted as a use of
    // the feature.
    EXPECT_EQ(features.size(), 1u);

    chatGPTFails = false;
    page.registerWith(AssistantApp::chatGPT);
    EXPECT_EQ(page.state().row.detail, "Plugin ready. Restart ChatGPT and install Vistagon from Plugins.");
    EXPECT_FALSE(page.state().error);
}

TEST_F(AIAssistantsSettingsTest, TheOlderOneFolderSettingStandsInForAMissingOrBrokenList) {
    fixture.defaults.setString(LibraryFolders::storageKey, "not a list");
    fixture.defaults.setString(LibraryFolders::legacyKey, "/media/old");
    auto page = make();
    page.registerWith(AssistantApp::claude);
    EXPECT_EQ(claude.at(0).first, "/media/old");
    // Removed after the page was made, yet the next state() sees it, so the page must look at the
    // defaults again. With an unreadable list and no older setting there is no folder left, and
    // the buttons go off although the address is still set.
    fixture.defaults.remove(LibraryFolders::legacyKey);
    EXPECT_FALSE(page.state().buttonsEnabled);
}

TEST(AIAssistantsConfirmation, EachAssistantIsAskedAboutInItsOwnWords) {
    EXPECT_EQ(assistantConfirmation(AssistantApp::claude).confirmButton, "Install");
    EXPECT_EQ(assistantConfirmation(AssistantApp::chatGPT).title, "Add Vistagon to ChatGPT Desktop?");
}

}  // namespace
}  // namespace vistagon
