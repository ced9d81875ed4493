// The shortcuts table and the launcher's entry made of it.
#include "Vistagon/Core/Intents/VistagonShortcuts.h"

#include <map>
#include <sstream>

#include <gtest/gtest.h>

#include "Vistagon/Core/Intents/IntentsBusNames.h"
#include "tests/support/Commands.h"
#include "tests/support/TestSupport.h"

namespace vistagon {
namespace {

TEST(VistagonShortcuts, FiveShortcutsInTheirOrderWithTheirPhrasesTitlesAndSymbols) {
    const auto shortcuts = VistagonShortcuts::appShortcuts();
    // The lines below index up to 4, so a shorter table has to stop the test here.
    ASSERT_EQ(shortcuts.size(), 5u);
    EXPECT_TRUE(std::holds_alternative<ContinueWatchingIntent>(shortcuts[0].intent));
    EXPECT_TRUE(std::holds_alternative<PlayNextVideoIntent>(shortcuts[1].intent));
    EXPECT_TRUE(std::holds_alternative<PauseResumeIntent>(shortcuts[2].intent));
    // The last two shortcuts are compared by value and not only by type: playing carries no video,
    // and the sleep timer is set to thirty minutes.
    EXPECT_EQ(shortcuts[3].intent, AppShortcut::Intent(PlayVideoIntent{}));
    EXPECT_EQ(shortcuts[4].intent, AppShortcut::Intent(SetSleepTimerIntent{SleepTimerChoice::thirty}));
    const std::vector<std::vector<std::string>> phrases = {
        {"Continue watching in ", "Resume my show in "},
        {"Play the next episode in ", "Next episode in "},
        {"Pause the TV in ", "Resume the TV in "},
        {"Play a video with "},
        {"Set a sleep timer in "},
    };
    const std::vector<std::string> titles = {"Continue Watching", "Next Episode", "Pause or Resume", "Play Video",
                                             "Sleep Timer"};
    const std::vector<std::string> symbols = {"play.tv", "forward.end", "playpause", "film", "moon.zzz"};
    for (std::size_t index = 0; index < shortcuts.size(); ++index) {
        EXPECT_EQ(shortcuts[index].phrases, phrases[index]);
        EXPECT_EQ(shortcuts[index].shortTitle, titles[index]);
        EXPECT_EQ(shortcuts[index].systemImageName, symbols[index]);
    }
    // Made anew, equal each time.
    EXPECT_EQ(VistagonShortcuts::appShortcuts(), shortcuts);
}

/// The groups of a desktop entry file, each a map of its keys.
std::map<std::string, std::map<std::string, std::string>> desktopGroups(const std::string& text) {
    std::map<std::string, std::map<std::string, std::string>> groups;
    std::istringstream lines(text);
    std::string group;
    for (std::string line; std::getline(lines, line);) {
        if (line.empty() || line.starts_with('#'))
            continue;
        if (line.starts_with('[')) {
            // Takes off the first and last characters, so "[Desktop Entry]" becomes "Desktop
            // Entry". The closing bracket has to be the last character of the line.
            group = line.substr(1, line.size() - 2);
            // Looking the group up creates it, so a group without keys is still there when the
            // groups are counted.
            groups[group];
        } else if (const auto equals = line.find('='); equals != std::string::npos) {
            // The line is split at its first equals sign, so a value may contain more of them. If
            // a key is repeated in a group, the later value stays.
            groups[group][line.substr(0, equals)] = line.substr(equals + 1);
        }
    }
    return groups;
}

// The share folder next to the one that holds the test binary: for /build/bin this is
// /build/share.
const std::filesystem::path installedShare = test::binaryFolder().parent_path() / "share";

TEST(VistagonShortcuts, TheLauncherEntrysActionsAreTheShortcutsAndTheEntryIsValid) {
    const auto file = installedShare / "applications/app.norvedal.vistagon.desktop";
    const auto groups = desktopGroups(test::readFile(file));
    ASSERT_TRUE(groups.contains("Desktop Entry")) << file;
    const auto& entry = groups.at("Desktop Entry");
    // Files opened from the file manager arrive as the application's arguments.
    const auto& launch = entry.at("Exec");
    // Has to hold before the next line, which cuts off exactly these three characters. What
    // remains is the bare executable, from which the command of each action is put together.
    ASSERT_TRUE(launch.ends_with(" %U")) << launch;
    const auto executable = launch.substr(0, launch.size() - 3);
    EXPECT_TRUE(executable.ends_with("/Vistagon")) << executable;

    // Each verb is followed by a semicolon, the last one too, in the order of the table. The
    // comparison with Actions below therefore checks the order as well as the names.
    std::string actions;
    for (const auto& shortcut : VistagonShortcuts::appShortcuts()) {
        actions += shortcut.verb + ";";
        const auto group = groups.find("Desktop Action " + shortcut.verb);
        // Stops before the iterator is used when the entry has no group for this verb.
        ASSERT_NE(group, groups.end()) << shortcut.verb;
        EXPECT_EQ(group->second.at("Name"), shortcut.shortTitle);
        EXPECT_EQ(group->second.at("Exec"), executable + " --intent " + shortcut.verb + " --notify");
        EXPECT_EQ(group->second.at("Icon"), shortcut.iconName);
    }
    EXPECT_EQ(entry.at("Actions"), actions);
    // The entry and its actions, nothing else.
    EXPECT_EQ(groups.size(), 6u);

    // Comes last because the skip leaves the test: without the validator the comparisons above
    // have still been made.
    if (!test::haveProgram("desktop-file-validate"))
        GTEST_SKIP() << "desktop-file-validate is missing (desktop-file-utils, scripts/install-dependencies)";
    const auto validated = test::runCommand({"desktop-file-validate", file.string()});
    EXPECT_EQ(validated.exitStatus, 0) << validated.standardOutput << validated.standardError;
    // An exit status of 0 is not enough: the validator must also print nothing, so a remark that
    // leaves the status at 0 fails the test too.
    EXPECT_EQ(validated.standardOutput + validated.standardError, "");
}

TEST(VistagonShortcuts, TheBusStartsTheSameExecutableForTheIntentsName) {
    const auto entry = desktopGroups(test::readFile(installedShare / "applications/app.norvedal.vistagon.desktop"));
    const auto service =
        desktopGroups(test::readFile(installedShare / "dbus-1/services/app.norvedal.vistagon.service"));
    ASSERT_TRUE(service.contains("D-BUS Service"));
    EXPECT_EQ(service.at("D-BUS Service").at("Name"), IntentsBus::name);
    // The service's command has no place for files, so " %U" is added before comparing. The rest
    // must be the same text, which means a changed path or argument has to go into both files.
    EXPECT_EQ(service.at("D-BUS Service").at("Exec") + " %U", entry.at("Desktop Entry").at("Exec"));
}

}  // namespace
}  // namespace vistagon
