/*
 * Checks the yes-or-no decisions behind the update, feedback and tray entries, and the tray
 * image's name. The functions under test are called without an object and take their inputs as
 * arguments, so no application has to start. The tray case reads a defaults file in a temporary
 * folder.
 */
#include "Vistagon/Core/ApplicationCommands.h"

#include <gtest/gtest.h>

#include "Platform/BundleInfo.h"
#include "Platform/Defaults.h"
#include "tests/support/TestSupport.h"

namespace vistagon {
namespace {

using Json = nlohmann::json;

TEST(ApplicationCommands, CheckForUpdatesNeedsTheServiceAndAFreeChecker) {
    EXPECT_TRUE(ApplicationCommands::checkForUpdatesEnabled(true, true));
    EXPECT_FALSE(ApplicationCommands::checkForUpdatesEnabled(true, false)) << "while a check runs";
    EXPECT_FALSE(ApplicationCommands::checkForUpdatesEnabled(false, true)) << "UI-test mode has no update service";
}

TEST(ApplicationCommands, SendFeedbackOnlyWithASupportAddress) {
    EXPECT_TRUE(ApplicationCommands::sendFeedbackShown(BundleInfo(Json{{"VistagonSupportEmail", "help@example.org"}})));
    EXPECT_FALSE(ApplicationCommands::sendFeedbackShown(BundleInfo(Json{{"VistagonSupportEmail", ""}})));
    // A number under the key counts as no address, just like an empty text or a missing key.
    EXPECT_FALSE(ApplicationCommands::sendFeedbackShown(BundleInfo(Json{{"VistagonSupportEmail", 7}})));
    EXPECT_FALSE(ApplicationCommands::sendFeedbackShown(BundleInfo()));
}

TEST(ApplicationCommands, TheTrayIconFollowsItsSettingAndTheMenuBarItem) {
    test::TemporaryFolder folder;
    Defaults defaults(folder / "defaults.json");
    EXPECT_TRUE(ApplicationCommands::showsMenuBarExtra(defaults)) << "on unless turned off";
    defaults.setBool("showMenuBarExtra", false);
    EXPECT_FALSE(ApplicationCommands::showsMenuBarExtra(defaults));
    // A text is not read as a boolean: "no" replaces the stored false, and the default of on
    // applies again.
    defaults.setString("showMenuBarExtra", "no");
    EXPECT_TRUE(ApplicationCommands::showsMenuBarExtra(defaults));
    EXPECT_EQ(ApplicationCommands::trayIcon(false), "MenuBarTV");
    EXPECT_EQ(ApplicationCommands::trayIcon(true), "MenuBarTVPlaying");
}

}  // namespace
}  // namespace vistagon
