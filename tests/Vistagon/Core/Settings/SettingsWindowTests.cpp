/*
 * Checks which settings page opens for a stored choice, which tabs are offered, and how a new
 * choice is stored. The choice lives in the defaults under SettingsWindow::pageKey: selectPage
 * writes it and selectedPage reads it back, falling back to the general page without touching what
 * is stored. Whether the Privacy tab is available is passed in by the caller and affects both the
 * tabs and the page that opens.
 */
#include "Vistagon/Core/Settings/SettingsWindow.h"

#include <gtest/gtest.h>

#include "tests/Vistagon/Core/Settings/SettingsFixture.h"

namespace vistagon {
namespace {

TEST(SettingsWindow, TheStoredPageOpensUnlessItIsMissingUnknownOrAnAbsentPrivacyTab) {
    struct Case {
        std::optional<nlohmann::json> stored;
        bool privacyAvailable;
        SettingsPage shown;
    };
    // The match is exact and takes only text: "Privacy" differs from "privacy" in one capital and
    // opens general, as do the number 7 and an array that holds a valid name.
    const std::vector<Case> cases = {
        {std::nullopt, true, SettingsPage::general},
        {"remote", false, SettingsPage::remote},
        {"assistants", true, SettingsPage::assistants},
        {"privacy", true, SettingsPage::privacy},
        {"privacy", false, SettingsPage::general},
        {"Privacy", true, SettingsPage::general},
        {"sharing", true, SettingsPage::general},
        {7, true, SettingsPage::general},
        {nlohmann::json::array({"remote"}), true, SettingsPage::general},
    };
    for (const auto& entry : cases) {
        // A new fixture for each case brings an empty settings file, so the first case really has
        // nothing stored.
        test::SettingsFixture fixture;
        if (entry.stored)
            fixture.defaults.setValue(SettingsWindow::pageKey, *entry.stored);
        EXPECT_EQ(SettingsWindow::selectedPage(fixture.defaults, entry.privacyAvailable), entry.shown)
            << (entry.stored ? entry.stored->dump() : "none") << " " << entry.privacyAvailable;
        // Showing a page never rewrites the choice: a build with the Privacy tab shows it again.
        EXPECT_EQ(fixture.defaults.value(SettingsWindow::pageKey), entry.stored);
    }
}

TEST(SettingsWindow, PrivacyIsTheLastTabAndOnlyWhenEitherServiceIsAvailable) {
    const auto pages = [](bool privacy) {
        std::vector<std::string> labels;
        for (const auto& tab : SettingsWindow::tabs(privacy))
            labels.push_back(tab.label + "/" + tab.symbol);
        return labels;
    };
    EXPECT_EQ(pages(true), (std::vector<std::string>{"General/gearshape", "Remote/iphone", "AI Assistants/sparkles",
                                                     "Privacy/hand.raised"}));
    EXPECT_EQ(pages(false).size(), 3u);
}

TEST(SettingsWindow, ChoosingAPageStoresItsRawTextOrSaysWhyNot) {
    test::SettingsFixture fixture;
    EXPECT_EQ(SettingsWindow::selectPage(fixture.defaults, SettingsPage::assistants), std::nullopt);
    EXPECT_EQ(fixture.defaults.stringValue(SettingsWindow::pageKey), "assistants");
    fixture.breakWrites();
    // A returned value is the reason for the failure and nullopt means stored. After the failed
    // write the earlier "assistants" must still be read, not the page that was asked for.
    EXPECT_TRUE(SettingsWindow::selectPage(fixture.defaults, SettingsPage::remote).has_value());
    EXPECT_EQ(fixture.defaults.stringValue(SettingsWindow::pageKey), "assistants");
}

}  // namespace
}  // namespace vistagon
