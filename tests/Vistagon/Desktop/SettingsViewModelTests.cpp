// The settings' view models without a display: what they hand the views, and that a change the settings file
// refuses leaves the shown value as it was, with its sentence.
#include "Vistagon/Desktop/SettingsViewModel.h"

#include <boost/asio/io_context.hpp>

#include <gtest/gtest.h>

#include <QSignalSpy>

#include "Vistagon/Desktop/AIAssistantsViewModel.h"
#include "Vistagon/Desktop/GeneralSettingsViewModel.h"
#include "Vistagon/Desktop/PrivacySettingsViewModel.h"
#include "Vistagon/Desktop/QtExplanationPrompt.h"
#include "Vistagon/Desktop/QtText.h"
#include "Vistagon/Desktop/RemoteSettingsViewModel.h"
#include "Vistagon/Desktop/TelevisionSettingsViewModel.h"
#include "tests/Vistagon/Core/Settings/SettingsFixture.h"
#include "tests/Vistagon/Desktop/SettingsTestSupport.h"
#include "tests/fakes/ManualClock.h"
#include "tests/fakes/RecordingServiceAlerts.h"

namespace vistagon {
namespace {

// Follows a dotted path through nested maps, one key at a time: "menuBarIconSwitch.on" takes the
// map under "menuBarIconSwitch" and then its "on". A missing key, or a step that is not a map,
// turns into an empty map and ends as an empty string, so an absent text and an empty one read the
// same.
QString text(const QVariantMap& map, const char* path) {
    QVariant value = map;
    for (const auto& key : QString::fromLatin1(path).split(QLatin1Char('.')))
        value = value.toMap().value(key);
    return value.toString();
}

// Walks the path as text() does. An absent key reads as false, just like a stored false.
bool flag(const QVariantMap& map, const char* path) {
    QVariant value = map;
    for (const auto& key : QString::fromLatin1(path).split(QLatin1Char('.')))
        value = value.toMap().value(key);
    return value.toBool();
}

class SettingsViewModelTest : public testing::Test {
protected:
    // GoogleTest builds the fixture anew for each test, so writes broken with breakWrites() in one
    // test stay out of the next.
    test::SettingsFixture fixture;
    // Work posted here waits until a test calls run(), which lets a test look at the state both
    // before and after the main loop's turn.
    boost::asio::io_context context;
};

TEST_F(SettingsViewModelTest, TheWindowShowsTheStoredPageAndKeepsPrivacyForABuildThatHasIt) {
    fixture.defaults.setString("settingsPage", "privacy");
    // The window without privacy comes first on purpose. It must fall back to "general" at index 0
    // without writing that back, because the second turn reads the same key and expects "privacy"
    // at index 3.
    for (const bool privacy : {false, true}) {
        SettingsViewModel window({fixture.defaults, privacy}, nullptr, nullptr, nullptr, nullptr);
        ASSERT_EQ(window.tabs().size(), privacy ? 4 : 3);
        EXPECT_EQ(window.tabs().at(0).toMap().value(QStringLiteral("label")), QStringLiteral("General"));
        EXPECT_EQ(window.tabs().at(1).toMap().value(QStringLiteral("icon")), QStringLiteral("phone"));
        EXPECT_EQ(window.page(), privacy ? QStringLiteral("privacy") : QStringLiteral("general"));
        EXPECT_EQ(window.currentIndex(), privacy ? 3 : 0);
    }
    EXPECT_EQ(fixture.defaults.stringValue("settingsPage"), "privacy") << "a build without it keeps the choice";

    SettingsViewModel window({fixture.defaults, false}, nullptr, nullptr, nullptr, nullptr);
    // Three picks follow and two signals are expected at the end: the stored page counts, index 7
    // does not, and the refused write counts because its failure sentence is new to the view.
    QSignalSpy changes(&window, &SettingsViewModel::pageChanged);
    window.selectPage(2);
    EXPECT_EQ(fixture.defaults.stringValue("settingsPage"), "assistants");
    EXPECT_EQ(window.page(), QStringLiteral("assistants"));
    window.selectPage(7);
    EXPECT_EQ(window.page(), QStringLiteral("assistants")) << "no such tab";
    // From here the settings file takes no writes. The pick of tab 1 must leave the shown page at
    // the last one that was stored, so that the window and the file agree.
    fixture.breakWrites();
    window.selectPage(1);
    EXPECT_EQ(window.page(), QStringLiteral("assistants"));
    EXPECT_FALSE(window.pageFailure().isEmpty());
    EXPECT_EQ(changes.count(), 2);
}

TEST_F(SettingsViewModelTest, ASwitchTheSettingsFileRefusesStaysAsItWasAndSaysWhy) {
    // Used as a counter: each refresh call adds one entry, and only the size is checked.
    std::vector<bool> refreshed;
    GeneralSettingsViewModel general({.main = context.get_executor(),
                                      .defaults = fixture.defaults,
                                      .signal = fixture.signal(),
                                      .refreshTelevisions = [&] { refreshed.push_back(true); }});
    QSignalSpy changes(&general, &GeneralSettingsViewModel::changed);
    general.setMenuBarIcon(false);
    EXPECT_EQ(fixture.defaults.boolValue("showMenuBarExtra"), false);
    EXPECT_FALSE(flag(general.state(), "menuBarIconSwitch.on"));
    EXPECT_EQ(fixture.signals, (std::vector{test::SettingsFixture::changed("menuBarIcon", "off")}));

    fixture.breakWrites();
    general.setPlayNextEpisode(false);
    // One snapshot serves the switch and row checks below. It is taken after the refused write, so
    // it holds both the old value of the switch and the sentence for it.
    const auto state = general.state();
    EXPECT_TRUE(flag(state, "playNextEpisodeSwitch.on")) << "the switch flips back";
    EXPECT_FALSE(text(state, "playNextEpisodeSwitch.failure").isEmpty());
    EXPECT_TRUE(text(state, "menuBarIconSwitch.failure").isEmpty()) << "only at the control that failed";
    // The count is still one, from the menu bar icon: a change that was not stored must not be
    // reported as made.
    EXPECT_EQ(fixture.signals.size(), 1u);
    EXPECT_EQ(changes.count(), 2) << "the view reads the state again after each change";

    // The rows as the view lays them out: no lid, so the updates follow the next episode.
    EXPECT_EQ(state.value(QStringLiteral("rows")).toStringList(),
              (QStringList{"address", "menuBarIcon", "playNextEpisode", "automaticUpdates"}));
    EXPECT_FALSE(state.contains(QStringLiteral("closedLidControl")));
    EXPECT_EQ(text(state, "address.title"), QStringLiteral("Computer address"));
    EXPECT_FALSE(flag(state, "addressField.enabled")) << "not before the page has been shown for a turn";
    // shown() only queues the work that enables the field, and run() carries it out. The snapshot
    // above is older than that, so the state has to be read again.
    general.shown();
    context.run();
    EXPECT_TRUE(flag(general.state(), "addressField.enabled"));
    // One submit asks for one refresh of the televisions, although no new address was typed and
    // the file has refused writes since the switch test above.
    general.submitAddress();
    EXPECT_EQ(refreshed.size(), 1u);
}

TEST_F(SettingsViewModelTest, PrivacyOffersTheThreeChoicesAndStoresThePickedOne) {
    PrivacySettingsViewModel privacy({.defaults = fixture.defaults,
                                      .crashReportsAvailable = true,
                                      .statisticsAvailable = false,
                                      .signal = fixture.signal()});
    // A value that is none of the known modes. The state must still give the view a valid
    // selection, here index 0, "Ask Each Time".
    fixture.defaults.setString("diagnosticsReports", "sometimes");
    auto state = privacy.state();
    EXPECT_EQ(state.value(QStringLiteral("crashReports")).toMap().value(QStringLiteral("options")).toStringList(),
              (QStringList{"Ask Each Time", "Always Send", "Never Send"}));
    EXPECT_EQ(state.value(QStringLiteral("crashReports")).toMap().value(QStringLiteral("selectedIndex")), 0);
    EXPECT_FALSE(state.contains(QStringLiteral("statistics")));
    // Only one of the two sections is available, so there is nothing for a divider to separate.
    EXPECT_FALSE(flag(state, "divider"));
    // Index 2 is the last of the three choices and is stored as "never". Index 9 lies past the end
    // and must neither overwrite that nor send a second signal, which is why the list of signals
    // below has a single entry.
    privacy.setMode(2);
    privacy.setMode(9);
    EXPECT_EQ(fixture.defaults.stringValue("diagnosticsReports"), "never");
    EXPECT_EQ(fixture.signals, (std::vector{test::SettingsFixture::changed("crashReports", "never")}));
}

TEST_F(SettingsViewModelTest, AssistantsShowTheErrorOfAFailedRegistrationAlone) {
    // The folders are stored as the text of a JSON array. The registration callback must get the
    // plain path "/srv/films" out of it, together with the stored address.
    fixture.defaults.setString("mediaFolders", R"(["/srv/films"])");
    fixture.defaults.setString("serverAddress", "10.77.0.9");
    std::vector<std::pair<std::string, std::string>> registered;
    // One callback succeeds and records its arguments, the other throws. The text of the exception
    // is what the page shows as its error, so what a registration throws has to be readable by a
    // user.
    AIAssistantsViewModel assistants(
        {.defaults = fixture.defaults,
         .addToClaudeDesktop = [&](const std::string& folder,
                                   const std::string& address) { registered.emplace_back(folder, address); },
         .addToChatGPT = [](const std::string&,
                            const std::string&) { throw std::runtime_error("Vistagon executable not found."); }});
    EXPECT_TRUE(flag(assistants.state(), "buttonsEnabled"));
    EXPECT_EQ(assistants.confirmation(QStringLiteral("chatGPT")).value(QStringLiteral("confirmButton")),
              QStringLiteral("Add Local Plugin"));
    assistants.registerWith(QStringLiteral("claude"));
    EXPECT_EQ(registered, (std::vector<std::pair<std::string, std::string>>{{"/srv/films", "10.77.0.9"}}));
    EXPECT_EQ(text(assistants.state(), "detail"), QStringLiteral("Vistagon registered. Restart Claude Desktop."));
    assistants.registerWith(QStringLiteral("chatGPT"));
    EXPECT_EQ(text(assistants.state(), "error"), QStringLiteral("Vistagon executable not found."));
    // The sentence of the earlier success must be gone, or the page would report a registration
    // and a failure at once.
    EXPECT_NE(text(assistants.state(), "detail"), QStringLiteral("Vistagon registered. Restart Claude Desktop."));
}

TEST_F(SettingsViewModelTest, PhonesShowTheirNamesAsWrittenAndANameIsCommittedThroughThePage) {
    test::ManualClock clock;
    // The first name looks like markup. The page must hand it on character for character, neither
    // escaped nor shortened, both in the row and in the title of the removal question.
    const auto facts = test::remoteWithTwoPhones(R"(<img src="http://10.77.0.2/x">)", "Kitchen");
    // The facts callback returns the same constant facts each time and no callback for storing a
    // name is given. A commit therefore changes only what the field is told to show, and the
    // tablet is still "Kitchen" afterwards.
    RemoteSettingsViewModel page({.main = context.get_executor(), .clock = clock, .facts = [&] { return facts; }});
    EXPECT_EQ(page.deviceCount(), 2);
    const auto devices = page.state().value(QStringLiteral("devices")).toList();
    EXPECT_EQ(devices.at(0).toMap().value(QStringLiteral("displayName")),
              QStringLiteral(R"(<img src="http://10.77.0.2/x">)"));
    EXPECT_EQ(devices.at(1).toMap().value(QStringLiteral("icon")), QStringLiteral("input-tablet"));
    EXPECT_EQ(devices.at(1).toMap().value(QStringLiteral("placeholder")), QStringLiteral("iPad Pro"));

    EXPECT_EQ(page.commitName(1, QStringLiteral("   ")), QStringLiteral("iPad Pro")) << "blank: the phone's own name";
    // The last argument says whether the field is being edited. While it is true the typed "Kit"
    // is kept, so a refresh cannot overwrite half a word; once it is false the field goes back to
    // the current display name.
    EXPECT_EQ(page.followDisplayName(1, QStringLiteral("Kit"), true), QStringLiteral("Kit")) << "never while typing";
    EXPECT_EQ(page.followDisplayName(1, QStringLiteral("Kit"), false), QStringLiteral("Kitchen"));
    // The list has two rows, so row 5 stands for a phone that left while its field was open. The
    // typed text comes back unchanged instead of the index being used.
    EXPECT_EQ(page.commitName(5, QStringLiteral("Den")), QStringLiteral("Den")) << "a row that is gone";

    // Asking only fills removal(), which the view shows as a question. Cancelling empties it
    // again, and an empty map means there is no question to show.
    page.askToRemove(0);
    EXPECT_EQ(page.removal().value(QStringLiteral("title")),
              QStringLiteral(R"(Remove “<img src="http://10.77.0.2/x">”?)"));
    page.cancelRemoval();
    EXPECT_TRUE(page.removal().isEmpty());
}

TEST_F(SettingsViewModelTest, TheSheetClosesOnlyWhenDoneStoredEverything) {
    std::vector<Television> renamed;
    int forgotten = 0;
    // Both sheets made here write to the fixture's settings and report into the same two locals,
    // so renamed and forgotten add up across them.
    const auto make = [&] {
        return std::make_unique<TelevisionSettingsViewModel>(
            test::livingRoomTelevision(), true,
            TelevisionSettingsSheet::Services{.defaults = fixture.defaults,
                                              .renamed = [&](const Television& tv) { renamed.push_back(tv); },
                                              .forget = [&] { ++forgotten; }});
    };
    auto sheet = make();
    EXPECT_EQ(text(sheet->state(), "caption"), QStringLiteral("UE55TU7000 · 10.77.0.2"));
    sheet->setName(QStringLiteral(" Den "));
    sheet->setPlaysDTS(true);
    EXPECT_EQ(text(sheet->state(), "dtsWarning"),
              QStringLiteral("This model may not play DTS audio. If videos play without sound, turn this off."))
        << "the model's guess says no to DTS";
    // Writes break after the edits and before Done. The sheet holds the edits itself until then,
    // so a failed Done must leave no trace outside it: no rename reported and no capabilities
    // stored.
    fixture.breakWrites();
    sheet->done();
    EXPECT_TRUE(sheet->open()) << "Done keeps the sheet open when it could not store";
    EXPECT_FALSE(text(sheet->state(), "failure").isEmpty());
    EXPECT_TRUE(renamed.empty());
    EXPECT_FALSE(fixture.defaults.value("televisionCapabilities")) << "nothing half-stored";

    // The shared fixture stays broken, so the successful case needs a settings file of its own.
    test::SettingsFixture writable;
    auto stored = std::make_unique<TelevisionSettingsViewModel>(
        test::livingRoomTelevision(), false,
        TelevisionSettingsSheet::Services{.defaults = writable.defaults,
                                          .renamed = [&](const Television& tv) { renamed.push_back(tv); }});
    stored->setName(QStringLiteral(" Den "));
    stored->done();
    EXPECT_FALSE(stored->open());
    ASSERT_EQ(renamed.size(), 1u);
    // The name was typed as " Den " and arrives without the spaces around it.
    EXPECT_EQ(renamed[0].customName, "Den");
    // Only the name was edited in this sheet, yet Done stores the capabilities as well.
    ASSERT_TRUE(writable.defaults.value("televisionCapabilities"));

    auto forgetting = make();
    // This sheet is back on the fixture that refuses writes. If Done after Forget still tried to
    // store, the failure would show up as a second signal.
    QSignalSpy changes(forgetting.get(), &TelevisionSettingsViewModel::changed);
    forgetting->forget();
    forgetting->done();
    EXPECT_FALSE(forgetting->open());
    EXPECT_EQ(forgotten, 1);
    EXPECT_EQ(changes.count(), 1) << "Done after Forget does nothing";
}

TEST_F(SettingsViewModelTest, TheEntryPointOpensTheSheetOfAListedTelevisionOnly) {
    // Takes ownership of each sheet: present hands over a raw pointer, and the unique_ptr in this
    // vector deletes it.
    std::vector<std::unique_ptr<TelevisionSettingsViewModel>> presented;
    int shown = 0;
    std::vector<std::string> forgotten;
    SettingsViewModel::Services services{fixture.defaults};
    // The lookup goes by control URL. An empty result makes openTelevisionSettings() return false
    // before a sheet is made or shown is called.
    services.televisions.find = [](const std::string& url) -> std::optional<Television> {
        if (url == test::livingRoomTelevision().controlURL)
            return test::livingRoomTelevision();
        return std::nullopt;
    };
    services.televisions.canForget = [](const Television&) { return true; };
    services.televisions.forget = [&](const Television& tv) { forgotten.push_back(tv.controlURL); };
    services.televisions.present = [&](TelevisionSettingsViewModel* sheet) { presented.emplace_back(sheet); };
    services.televisions.shown = [&] { ++shown; };
    // The services are moved into the window, so every callback has to be set before this line.
    // They refer to locals declared above, which outlive the window.
    SettingsViewModel window(std::move(services), nullptr, nullptr, nullptr, nullptr);
    EXPECT_FALSE(window.openTelevisionSettings(QStringLiteral("http://10.77.0.3/gone")));
    EXPECT_TRUE(presented.empty());
    EXPECT_TRUE(window.openTelevisionSettings(qtText(test::livingRoomTelevision().controlURL)));
    ASSERT_EQ(presented.size(), 1u);
    EXPECT_EQ(shown, 1);
    EXPECT_TRUE(flag(presented[0]->state(), "canForget"));
    // Forget in the sheet has to reach the window's own service together with the television that
    // was looked up, which the recorded control URL shows.
    presented[0]->forget();
    EXPECT_EQ(forgotten, std::vector<std::string>{test::livingRoomTelevision().controlURL});
}

TEST_F(SettingsViewModelTest, TheExplanationAsksInTheServicesBoxAndTellsWhichButtonAndWhetherTicked) {
    test::RecordingServiceAlerts alerts;
    // Scripted replies in the order of the boxes: button 0 with the box ticked, then button 1
    // without. They must come back as {true, true} and {false, false}, since the first value tells
    // whether the first button was pressed.
    alerts.answers = {{0, true}, {1, false}};
    QtExplanationPrompt prompt(context.get_executor(), alerts);
    std::vector<std::pair<bool, bool>> answers;
    for (const auto variant : {ExplanationVariant::turnOn, ExplanationVariant::approval})
        prompt.show(Explanation::of(variant), [&](ExplanationAnswer answer) {
            answers.emplace_back(answer.firstButton, answer.suppressionTicked);
        });
    // show() returns before its answer is known. The callback must therefore refer only to things
    // that live until the loop has run, as answers does here.
    EXPECT_TRUE(answers.empty()) << "the box answers later, from the main loop";
    context.run();
    EXPECT_EQ(answers, (std::vector<std::pair<bool, bool>>{{true, true}, {false, false}}));
    ASSERT_EQ(alerts.shown.size(), 2u);
    const auto turnOn = Explanation::of(ExplanationVariant::turnOn);
    EXPECT_EQ(alerts.shown[0].message, turnOn.message);
    EXPECT_EQ(alerts.shown[0].buttons, (std::vector{turnOn.firstButton, turnOn.secondButton}));
    // An index into the buttons above: the return key presses the first one.
    EXPECT_EQ(alerts.shown[0].returnButton, 0u);
    EXPECT_EQ(alerts.shown[0].suppression, turnOn.suppressionCheckBox);
}

}  // namespace
}  // namespace vistagon
