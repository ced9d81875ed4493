/*
 * Checks the general settings page from its parts up to the whole. generalSettingsState,
 * closedLidStandardText and powerHelperApproval are plain functions tested by tables and sample
 * texts, and showPowerHelperApproval is a coroutine run on a context of its own. The fixture tests
 * then drive a GeneralSettings object through its setters and read the result from state(), the
 * stored defaults and the recorded signals. Work the page posts to its executor happens when run()
 * is called, so a test that expects such work has to call it before looking.
 */
#include "Vistagon/Core/Settings/GeneralSettings.h"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>

#include <gtest/gtest.h>

#include "VistagonServer/Conversion/SleepGuard.h"
#include "tests/Vistagon/Core/Settings/SettingsFixture.h"
#include "tests/fakes/FakePowerHelper.h"
#include "tests/fakes/ManualClock.h"
#include "tests/fakes/RecordingServiceAlerts.h"

namespace vistagon {
namespace {

using LidStatus = ClosedLid::Status;

TEST(GeneralSettingsState, TheAddressFieldOpensOnlyWhenReadyIdleAndStoppedAndTellsWhyWhileTheServerRuns) {
    struct Case {
        bool ready, busy, running, enabled;
        std::string tooltip;
    };
    // The field is open just when the address is ready and neither a command nor the server is
    // active. The tooltip depends on the server alone: a busy or unready page closes the field
    // without a reason, while a running server gives one even if the page is busy too.
    const std::vector<Case> cases = {
        {true, false, false, true, ""},
        {false, false, false, false, ""},
        {true, true, false, false, ""},
        {true, false, true, false, "Stop playback and sharing to change the address."},
        {true, true, true, false, "Stop playback and sharing to change the address."},
    };
    for (const auto& entry : cases) {
        GeneralSettingsInputs inputs;
        inputs.addressReady = entry.ready;
        inputs.status = {entry.running, entry.busy};
        const auto state = generalSettingsState(inputs);
        EXPECT_EQ(state.address.enabled, entry.enabled) << entry.ready << entry.busy << entry.running;
        EXPECT_EQ(state.address.tooltip, entry.tooltip) << entry.ready << entry.busy << entry.running;
        EXPECT_EQ(state.address.prompt, "192.168.1.23");
    }
}

TEST(GeneralSettingsState, WithoutALidTheUpdatesFollowTheNextEpisodeRow) {
    GeneralSettingsInputs inputs;
    EXPECT_EQ(generalSettingsState(inputs).rows,
              (std::vector<GeneralRow>{GeneralRow::address, GeneralRow::menuBarIcon, GeneralRow::playNextEpisode,
                                       GeneralRow::automaticUpdates}));
    EXPECT_FALSE(generalSettingsState(inputs).closedLid);
    // Filling in the lid facts makes the row appear at index 3, the place the updates had in the
    // list above.
    inputs.closedLid = GeneralSettingsInputs::ClosedLidFacts{};
    EXPECT_EQ(generalSettingsState(inputs).rows.at(3), GeneralRow::closedLid);
    EXPECT_EQ(generalSettingsState(inputs).texts.at(GeneralRow::address).title, "Computer address");
}

TEST(GeneralSettingsState, TheClosedLidRowTellsTheControllersStateWhileTheSwitchIsOn) {
    const std::string standard = "While a TV plays, this computer stays awake with its lid closed. On battery below "
                                 "20%, or when the computer runs hot, it sleeps as usual.";
    struct Case {
        bool enabled;
        LidStatus status;
        std::string detail;
        bool red;
        bool approvalButton;
    };
    // The status matters while the switch is on: failed gives a red sentence, needsApproval a
    // plain one with a button. With the switch off the same two statuses show the standard text,
    // so a user who doesn't want the feature isn't bothered with its helper.
    const std::vector<Case> cases = {
        {true, LidStatus::failed,
         "Vistagon can't find its power helper. Download Vistagon again and replace this copy.", true, false},
        {true, LidStatus::needsApproval,
         "Install Vistagon’s power helper with the commands under “Show Install Commands…” to finish.", false, true},
        {true, LidStatus::on, standard, false, false},
        {true, LidStatus::off, standard, false, false},
        {false, LidStatus::failed, standard, false, false},
        {false, LidStatus::needsApproval, standard, false, false},
    };
    for (const auto& entry : cases) {
        GeneralSettingsInputs inputs;
        inputs.closedLid = GeneralSettingsInputs::ClosedLidFacts{entry.enabled, entry.status};
        const auto state = generalSettingsState(inputs);
        const auto& row = state.texts.at(GeneralRow::closedLid);
        const auto name = std::string(ClosedLid::statusName(entry.status)) + (entry.enabled ? " on" : " off");
        EXPECT_EQ(row.detail, entry.detail) << name;
        EXPECT_EQ(row.detailIsError, entry.red) << name;
        EXPECT_EQ(state.closedLid->approvalButton, entry.approvalButton) << name;
        EXPECT_EQ(state.closedLid->toggle.on, entry.enabled) << name;
    }
}

TEST(PowerHelperApproval, TheBoxShowsTheSentenceAndCopiesOnlyTheCommands) {
    const std::string sentence =
        "Vistagon’s power helper needs root rights to be installed: run “sudo cp /opt/a.socket "
        "/etc/systemd/system/ && sudo systemctl enable --now a.socket” in a terminal.";
    const auto approval = powerHelperApproval(sentence);
    EXPECT_EQ(approval.alert.informative, sentence);
    ASSERT_EQ(approval.alert.buttons.size(), 2u);
    // copyButton is an index into the box's buttons, so reordering the buttons means changing the
    // index with them.
    EXPECT_EQ(approval.alert.buttons[approval.copyButton], "Copy Commands");
    EXPECT_NE(approval.alert.returnButton, approval.copyButton) << "Return only closes the box";
    // The commands are the text between the curly quotes, without the quotes or the words around
    // them, so they can be pasted into a terminal as they are.
    EXPECT_EQ(approval.commands, "sudo cp /opt/a.socket /etc/systemd/system/ && sudo systemctl enable --now a.socket");
    // Without a closed pair of quotes there is nothing to cut out, and the whole sentence is
    // copied, so the clipboard is not left empty.
    for (const std::string& unquoted : {std::string("no commands here"), std::string("an open “quote only")})
        EXPECT_EQ(powerHelperApproval(unquoted).commands, unquoted);
}

TEST(PowerHelperApproval, OnlyTheCopyButtonCopiesTheCommands) {
    const std::string sentence = "Run “sudo systemctl enable --now a.socket” in a terminal.";
    for (const std::size_t button : {0u, 1u}) {
        boost::asio::io_context context;
        test::RecordingServiceAlerts alerts;
        // The answer is queued before the coroutine starts, as nobody is there to press a button
        // once the box is shown.
        alerts.answers.push_back({button, false});
        std::vector<std::string> copied;
        boost::asio::co_spawn(
            context,
            showPowerHelperApproval(alerts, sentence, [&](const std::string& commands) { copied.push_back(commands); }),
            boost::asio::detached);
        // co_spawn only queues the coroutine; run() carries it to its end, so the lists are
        // complete afterwards. The detached token drops an exception, which is why the number of
        // boxes shown is checked first.
        context.run();
        ASSERT_EQ(alerts.shown.size(), 1u);
        EXPECT_EQ(alerts.shown[0], powerHelperApproval(sentence).alert);
        const auto expected = alerts.shown[0].buttons.at(button) == "Copy Commands"
                                  ? std::vector<std::string>{"sudo systemctl enable --now a.socket"}
                                  : std::vector<std::string>{};
        EXPECT_EQ(copied, expected) << "button " << button;
    }
}

TEST(GeneralSettingsState, TheBatteryThresholdIsWrittenAsTheLocaleWritesAPercentage) {
    EXPECT_NE(closedLidStandardText("en_US").find("below 20%,"), std::string::npos);
    // German puts a no-break space (U+00A0) between the number and the sign; an ordinary space in
    // this search would not match. The comma after the sign shows that the sentence goes on
    // unchanged behind the number.
    EXPECT_NE(closedLidStandardText("de_DE").find("below 20\u00A0%,"), std::string::npos);
}

class GeneralSettingsTest : public testing::Test {
protected:
    GeneralSettings& page(ClosedLid* closedLid = nullptr) {
        // Another call replaces the page and ends the life of the one returned before, so a test
        // should keep one reference. The status callback reads the member at the time of the call,
        // which lets a test change it under a living page.
        general = std::make_unique<GeneralSettings>(GeneralSettings::Services{
            .main = context.get_executor(),
            .defaults = fixture.defaults,
            .signal = fixture.signal(),
            .closedLid = closedLid,
            .updates = nullptr,
            .status = [this] { return status; },
            .refreshTelevisions = [this] { ++refreshes; },
            .locale = "en_US",
        });
        return *general;
    }

    /// Runs what is ready on the main loop.
    void run() {
        // A context that has run out of work is stopped, and poll() would then return at once
        // without running anything. The restart makes run() usable several times in a test.
        context.restart();
        context.poll();
    }

    test::SettingsFixture fixture;
    boost::asio::io_context context;
    AppStatusFacts status;
    int refreshes = 0;
    std::unique_ptr<GeneralSettings> general;
};

TEST_F(GeneralSettingsTest, ReturnSendsTheSignalAndRefreshesEditedOrNotAndEditsAreStoredAsTyped) {
    auto& settings = page();
    EXPECT_EQ(settings.state().address.text, "");
    settings.submitAddress();
    settings.editAddress(" 10.77.0.1x ");
    settings.submitAddress();
    EXPECT_EQ(refreshes, 2);
    // The signal carries the fixed word "changed" in place of a value, so the typed address does
    // not leave the computer with the statistics. Both submits are counted, also the first, which
    // had no edit before it.
    EXPECT_EQ(fixture.signals,
              (std::vector<test::SettingsFixture::Signal>{test::SettingsFixture::changed("macAddress", "changed"),
                                                          test::SettingsFixture::changed("macAddress", "changed")}));
    // Spaces and the stray x are kept: editing neither trims nor checks the text, so whoever uses
    // the address must do that.
    EXPECT_EQ(fixture.defaults.stringValue(GeneralSettings::addressKey), " 10.77.0.1x ");
    EXPECT_EQ(settings.state().address.text, " 10.77.0.1x ");
}

TEST_F(GeneralSettingsTest, TheFieldOpensATurnAfterThePageAndClosesWithIt) {
    auto& settings = page();
    int changes = 0;
    settings.changed = [&] { ++changes; };
    settings.shown();
    // shown() leaves the opening to a later turn of the main loop. The field is still closed here,
    // and run() carries out that turn and brings the single changed call.
    EXPECT_FALSE(settings.state().address.enabled);
    run();
    EXPECT_TRUE(settings.state().address.enabled);
    EXPECT_EQ(changes, 1);
    // The server's status reaches the field without a call to the page or a turn of the loop,
    // because state() asks for it anew. Hiding the page also works at once.
    status.serverRunning = true;
    EXPECT_FALSE(settings.state().address.enabled);
    status.serverRunning = false;
    settings.hidden();
    EXPECT_FALSE(settings.state().address.enabled);
}

TEST_F(GeneralSettingsTest, SwitchesSendOneSignalPerChangeAndNoneForShowingThePage) {
    auto& settings = page();
    settings.shown();
    run();
    EXPECT_TRUE(settings.state().menuBarIcon.on) << "on unless turned off";
    settings.setMenuBarIcon(false);
    settings.setMenuBarIcon(true);
    // Repeats the value already set, so three calls on this switch give two signals.
    settings.setMenuBarIcon(true);
    settings.setPlayNextEpisode(false);
    EXPECT_EQ(fixture.signals,
              (std::vector<test::SettingsFixture::Signal>{test::SettingsFixture::changed("menuBarIcon", "off"),
                                                          test::SettingsFixture::changed("menuBarIcon", "on"),
                                                          test::SettingsFixture::changed("playNextEpisode", "off")}));
    EXPECT_FALSE(settings.state().playNextEpisode.on);
    EXPECT_EQ(fixture.defaults.boolValue(GeneralSettings::menuBarKey), true);
}

TEST_F(GeneralSettingsTest, AFailingWriteKeepsTheOldValueAndShowsItsSentenceAtTheControl) {
    auto& settings = page();
    fixture.breakWrites();
    settings.setMenuBarIcon(false);
    settings.editAddress("10.77.0.1");
    const auto state = settings.state();
    EXPECT_TRUE(state.menuBarIcon.on) << "the switch flips back";
    ASSERT_TRUE(state.menuBarIcon.failure);
    EXPECT_FALSE(state.menuBarIcon.failure->empty());
    EXPECT_TRUE(state.address.failure);
    // The refused address is not kept in the field, which goes back to the stored text, here still
    // empty.
    EXPECT_EQ(state.address.text, "");
    EXPECT_TRUE(fixture.signals.empty());
}

TEST_F(GeneralSettingsTest, TheClosedLidRowDrivesTheControllerWhichRefreshesWhenThePageShows) {
    test::ManualClock clock;
    auto link = std::make_shared<test::FakePowerHelperLink>();
    auto service = std::make_shared<test::FakePowerHelperService>(clock);
    // The helper asks for approval both before and after it is registered, so turning the switch
    // on cannot get past needsApproval and the approval button has to stay.
    service->state = PowerHelperService::Status::requiresApproval;
    service->afterRegistering = PowerHelperService::Status::requiresApproval;
    SleepGuard guard([](bool) {}, clock);
    int approvals = 0;
    ClosedLid controller({.main = context.get_executor(),
                          .clock = clock,
                          .defaults = fixture.defaults,
                          .helper = link,
                          .service = service,
                          .sleepGuard = guard,
                          .build = "1",
                          .sendSignal = fixture.signal(),
                          .showLoginItems = [&] { ++approvals; },
                          .readLid = [] { return std::optional<bool>(false); }});
    auto& settings = page(&controller);
    settings.shown();
    run();
    EXPECT_EQ(controller.status(), LidStatus::needsApproval) << "read when the page shows";

    settings.setClosedLidPlayback(true);
    // Lets the work queued by the switch finish before state() is read; the registration and its
    // first call of showLoginItems belong to it.
    run();
    const auto state = settings.state();
    EXPECT_TRUE(state.closedLid->toggle.on);
    EXPECT_TRUE(state.closedLid->approvalButton);
    EXPECT_EQ(state.closedLid->approvalButtonTitle, "Show Install Commands…");
    EXPECT_EQ(fixture.signals.back(), test::SettingsFixture::changed("closedLidPlayback", "on"));
    settings.showApproval();
    EXPECT_EQ(approvals, 2) << "once after the registration, once from the button";

    // From here on the choice can't be stored, so turning the switch off has to leave it on with a
    // sentence beside it.
    fixture.breakWrites();
    settings.setClosedLidPlayback(false);
    EXPECT_TRUE(settings.state().closedLid->toggle.on);
    EXPECT_TRUE(settings.state().closedLid->toggle.failure);
}

}  // namespace
}  // namespace vistagon
