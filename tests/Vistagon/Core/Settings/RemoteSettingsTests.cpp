/*
 * Checks the phone remote's settings in two ways. The plain functions remoteSettingsState,
 * commitDeviceName, followDisplayName and removalDialog are given facts and devices made by hand.
 * The page tests use a real RemoteServer over a temporary folder: rename, removal and pairing are
 * coroutines driven by runAwaitable, and the page passes the new device list back through
 * setDevices into the facts it reads for its next state. Results are therefore checked both on the
 * page and in the server's devices.json.
 */
#include "Vistagon/Core/Settings/RemoteSettings.h"

#include <stdexcept>

#include <boost/asio/io_context.hpp>

#include <gtest/gtest.h>

#include "Platform/JsonCoding.h"
#include "VistagonServer/Remote/RemoteServer.h"
#include "tests/Vistagon/Core/Settings/SettingsFixture.h"
#include "tests/fakes/ManualClock.h"
#include "tests/support/AsyncTestSupport.h"

namespace vistagon {
namespace {

using namespace std::chrono_literals;
using remote::RemoteDevice;
using Status = PhoneRemoteFacts::Status;

RemoteDevice device(std::string id, std::string name, std::optional<std::string> customName = std::nullopt) {
    RemoteDevice made;
    made.id = std::move(id);
    made.name = std::move(name);
    made.customName = std::move(customName);
    return made;
}

const std::string description = "Control Vistagon from Vistagon Remote on a phone or tablet on this network. You "
                                "confirm each new device on this computer.";

TEST(RemoteSettingsState, OnlyARunningRemoteShowsTheButtonTheDevicesAndThePhotosRow) {
    // A fixed time, about thirty years after the default WallTime, so the result does not depend
    // on the clock of the computer running the test.
    const auto now = WallTime() + std::chrono::hours(24 * 365 * 30);
    PhoneRemoteFacts facts;
    facts.isEnabled = true;
    facts.status = Status::starting;
    auto state = remoteSettingsState(facts, now, "en_US");
    EXPECT_EQ(state.remoteRow.detail, description);
    EXPECT_TRUE(state.remoteSwitch.on);
    EXPECT_FALSE(state.pairButton || state.running || state.emptyText || state.photosRow);

    facts.status = Status::failed;
    facts.failureMessage = "Vistagon could not start the phone remote. Another app may be using port 8210.";
    // A paired device is present on purpose, to show that a failed remote hides its list even when
    // it isn't empty.
    facts.devices = {device("a", "Ann’s iPhone")};
    state = remoteSettingsState(facts, now, "en_US");
    EXPECT_EQ(state.remoteRow.detail, facts.failureMessage);
    EXPECT_TRUE(state.remoteRow.detailIsError);
    EXPECT_TRUE(state.devices.empty());
    EXPECT_FALSE(state.pairButton || state.photosRow);

    facts.status = Status::on;
    facts.devices = {};
    state = remoteSettingsState(facts, now, "en_US");
    EXPECT_EQ(state.emptyText, "No paired devices yet.");
    EXPECT_TRUE(state.pairButton);
    ASSERT_TRUE(state.photosRow);
    EXPECT_EQ(state.photosRow->title, "Photos and videos from phones");
}

TEST(RemoteSettingsState, EachDeviceShowsItsKindItsNamesAsWrittenAndWhenItWasLastUsed) {
    const auto now = WallTime() + std::chrono::hours(24 * 365 * 30);
    PhoneRemoteFacts facts;
    facts.status = Status::on;
    // Names come from the phones, so markup, format signs and 10,000 letters have to pass through
    // as plain text, neither read as a format nor cut short. The second name differs from the
    // prefix iPad just by case.
    facts.devices = {device("a", "iPad Pro", "Kitchen"), device("b", "ipad mini"),
                     device("c", R"(<img src="http://10.77.0.2/x">)"), device("d", std::string(10'000, 'n')),
                     device("e", "%@ {} %s")};
    // 26 hours back reads as yesterday and 3 minutes back as minutes. The other devices have no
    // time set and get no text at all, rather than a made-up one.
    facts.devices[0].lastSeen = now - 26h;
    facts.devices[1].lastSeen = now - 3min;
    const auto state = remoteSettingsState(facts, now, "en_US");
    ASSERT_EQ(state.devices.size(), 5u);
    // The symbol comes from the phone's own name, iPad Pro, even though the row shows the custom
    // name Kitchen.
    EXPECT_EQ(state.devices[0].symbol, "ipad");
    EXPECT_EQ(state.devices[1].symbol, "iphone") << "the prefix test counts case";
    EXPECT_EQ(state.devices[0].displayName, "Kitchen");
    EXPECT_EQ(state.devices[0].placeholder, "iPad Pro");
    EXPECT_EQ(state.devices[0].lastUsed, "Last used yesterday");
    EXPECT_EQ(state.devices[1].lastUsed, "Last used 3 minutes ago");
    EXPECT_EQ(state.devices[2].lastUsed, std::nullopt);
    EXPECT_EQ(state.devices[2].displayName, R"(<img src="http://10.77.0.2/x">)");
    EXPECT_EQ(state.devices[3].displayName.size(), 10'000u);
    EXPECT_EQ(removalDialog(facts.devices[4]).title, "Remove “%@ {} %s”?");
    EXPECT_EQ(removalDialog(facts.devices[0]).title, "Remove “Kitchen”?") << "by its custom name";
    EXPECT_EQ(removalDialog(facts.devices[1]).title, "Remove “ipad mini”?");
}

TEST(DeviceNameCommit, ABlankNamePutsThePhonesOwnBackAndOnlyAChangedNameIsSentAsTyped) {
    struct Case {
        RemoteDevice device;
        std::string draft;
        DeviceNameCommit commit;
    };
    // The first text of a commit is what the field shows next, the second the name to send, or
    // nothing if no change is needed. Blank text with a custom name sends the phone's own name,
    // which clears the custom one; without a custom name there is nothing to clear and nothing is
    // sent. " Ann " differs from "Ann" and is sent with its spaces, as trimming comes later.
    const std::vector<Case> cases = {
        {device("a", "Ann’s iPhone", "Ann"), "", {"Ann’s iPhone", "Ann’s iPhone"}},
        {device("a", "Ann’s iPhone", "Ann"), " \n\t", {"Ann’s iPhone", "Ann’s iPhone"}},
        {device("a", "Ann’s iPhone"), "   ", {"Ann’s iPhone", std::nullopt}},
        {device("a", "Ann’s iPhone", "Ann"), "Ann", {"Ann", std::nullopt}},
        {device("a", "Ann’s iPhone", "Ann"), " Ann ", {" Ann ", " Ann "}},
        {device("a", "Ann’s iPhone"), "Den", {"Den", "Den"}},
    };
    for (const auto& entry : cases)
        EXPECT_EQ(commitDeviceName(entry.device, entry.draft), entry.commit) << "“" << entry.draft << "”";
    EXPECT_EQ(followDisplayName("Kit", device("a", "iPad", "Kitchen"), true), "Kit") << "never while typing";
    EXPECT_EQ(followDisplayName("Kit", device("a", "iPad", "Kitchen"), false), "Kitchen");
}

// The page on a real server's device list ("devices.json"), which the phone remote would hold.
class RemoteSettingsTest : public testing::Test {
protected:
    RemoteSettingsTest() {
        // The devices are paired in the file before the server is made on the same folder, so it
        // starts with both, the kitchen one first.
        remote::RemoteDevices store(folder / "Remote" / "devices.json");
        store.pair("kitchen", "Kitchen iPad");
        store.pair("ann", "Ann’s iPhone");
        remote::RemoteServer::Configuration configuration;
        configuration.name = "Test Box";
        // Port 0 leaves the choice of a free port to the system, so tests running side by side do
        // not compete for a fixed one.
        configuration.port = 0;
        configuration.address = "127.0.0.1";
        configuration.directory = folder / "Remote";
        configuration.advertises = false;
        configuration.uploadDirectory = folder / "Uploads";
        server = remote::RemoteServer::make(context.get_executor(), configuration, {});
        facts.status = Status::on;
        facts.isEnabled = true;
        facts.devices = server->pairedDevices();
    }

    // The callbacks read the fixture's members when they are called. Clearing running makes the
    // server vanish for a living page, and clearing invitation makes the next pairing fail to get
    // one.
    RemoteSettings make() {
        return RemoteSettings({
            .main = context.get_executor(),
            .clock = clock,
            .facts = [this] { return facts; },
            .setEnabled = [this](bool on) { facts.isEnabled = on; },
            .setAcceptsMedia = [this](bool on) { facts.acceptsMedia = on; },
            .openPairing = [this]() -> boost::asio::awaitable<bool> { co_return invitation; },
            .server = [this] { return running ? server : nullptr; },
            .setDevices = [this](std::vector<RemoteDevice> devices) { facts.devices = std::move(devices); },
            .signal = fixture.signal(),
        });
    }

    // Reads the file anew at each call, so a test sees what the server stored and not what the
    // page believes. An unknown id gives a JSON null, which the removal test compares with
    // nullptr.
    nlohmann::json storedDevice(const std::string& id) {
        for (const auto& entry : nlohmann::json::parse(test::readFile(folder / "Remote" / "devices.json")))
            if (entry.at("id") == id)
                return entry;
        return nullptr;
    }

    test::TemporaryFolder folder;
    boost::asio::io_context context;
    test::ManualClock clock;
    test::SettingsFixture fixture;
    std::shared_ptr<remote::RemoteServer> server;
    PhoneRemoteFacts facts;
    bool running = true;
    bool invitation = true;
};

TEST_F(RemoteSettingsTest, RenamingStoresTheCustomNameAndAnEmptiedOrOwnNameClearsIt) {
    auto page = make();
    // The spaces are sent as typed and are gone in the stored name, so the trimming happens on the
    // way to the file.
    test::runAwaitable(context, page.rename("kitchen", "  Kitchen  "));
    EXPECT_EQ(storedDevice("kitchen").at("customName"), "Kitchen");
    EXPECT_EQ(page.state().devices.at(0).displayName, "Kitchen") << "the list was read again";

    test::runAwaitable(context, page.rename("kitchen", "Kitchen iPad"));
    EXPECT_FALSE(storedDevice("kitchen").contains("customName"));
    test::runAwaitable(context, page.rename("kitchen", "Den"));
    // The facts must already hold the custom name Den from the rename above. The blank draft then
    // gives the phone's own name, Kitchen iPad, as the one to send, and sending that removes
    // customName from the file. With an outdated device the commit would find nothing to clear.
    const auto commit = commitDeviceName(facts.devices.at(0), "   ");
    ASSERT_TRUE(commit.rename);
    test::runAwaitable(context, page.rename("kitchen", *commit.rename));
    EXPECT_FALSE(storedDevice("kitchen").contains("customName"));

    // Without a running server nothing changes.
    running = false;
    test::runAwaitable(context, page.rename("kitchen", "Pantry"));
    EXPECT_FALSE(storedDevice("kitchen").contains("customName"));
}

TEST_F(RemoteSettingsTest, RemovingAsksFirstReturnCancelsAndRemovingTheLastShowsTheEmptyList) {
    auto page = make();
    page.askToRemove(facts.devices.at(0));
    ASSERT_TRUE(page.removal());
    EXPECT_EQ(page.removal()->title, "Remove “Kitchen iPad”?");
    EXPECT_EQ(page.removal()->message, "This device can no longer control Vistagon until it is paired again.");
    page.cancelRemoval();
    EXPECT_FALSE(page.removal());
    EXPECT_EQ(page.state().devices.size(), 2u);

    for (const auto& id : {"kitchen", "ann"}) {
        // The name x belongs to no paired device, so the removal has to go by the id alone.
        page.askToRemove(device(id, "x"));
        test::runAwaitable(context, page.confirmRemoval());
    }
    EXPECT_FALSE(page.removal());
    EXPECT_TRUE(page.state().devices.empty());
    EXPECT_EQ(page.state().emptyText, "No paired devices yet.");
    EXPECT_EQ(storedDevice("ann"), nullptr);
}

TEST_F(RemoteSettingsTest, TheSwitchesSendTheirSignalsAndPairingOpensTheSheetOnlyWithAnInvitation) {
    auto page = make();
    page.setAcceptsMedia(false);
    // Media is already off after the first call, so this one sends no second signal.
    page.setAcceptsMedia(false);
    page.setEnabled(false);
    EXPECT_EQ(fixture.signals,
              (std::vector<test::SettingsFixture::Signal>{test::SettingsFixture::changed("phoneMedia", "off"),
                                                          test::SettingsFixture::changed("phoneRemote", "off")}));
    test::runAwaitable(context, page.pair());
    EXPECT_TRUE(page.showPairing());
    // Closes the sheet from the first pairing; otherwise the last check would see that one still
    // open and say nothing about the missing invitation.
    page.pairingClosed();
    invitation = false;
    test::runAwaitable(context, page.pair());
    EXPECT_FALSE(page.showPairing());
}

TEST_F(RemoteSettingsTest, ASwitchThatCannotBeStoredKeepsItsValueAndShowsWhy) {
    // The pairing and server callbacks are left out, as the switches don't need them. Storing the
    // remote's switch throws, while the photos switch works, so the two can be told apart.
    auto page = RemoteSettings({
        .main = context.get_executor(),
        .clock = clock,
        .facts = [this] { return facts; },
        .setEnabled = [](bool) { throw std::runtime_error("The settings file cannot be written."); },
        .setAcceptsMedia = [this](bool on) { facts.acceptsMedia = on; },
        .signal = fixture.signal(),
    });
    page.setEnabled(false);
    auto state = page.state();
    EXPECT_TRUE(state.remoteSwitch.on);
    EXPECT_EQ(state.remoteSwitch.failure, "The settings file cannot be written.");
    EXPECT_TRUE(fixture.signals.empty()) << "nothing changed, nothing counted";
    page.setAcceptsMedia(false);
    state = page.state();
    EXPECT_EQ(state.remoteSwitch.failure, "The settings file cannot be written.") << "each switch keeps its own";
    EXPECT_FALSE(state.photosSwitch.failure);
    EXPECT_FALSE(state.photosSwitch.on);
    // The callback of this switch throws whenever it is called, so the sentence can go away here
    // just because the remote is already on and the page has nothing to store.
    page.setEnabled(true);
    EXPECT_FALSE(page.state().remoteSwitch.failure) << "choosing the shown value again clears the sentence";
}

}  // namespace
}  // namespace vistagon
