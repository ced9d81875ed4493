/*
 * Checks when UI-test mode turns on, what it writes into the settings at launch, and which storage
 * the app then works with. A test puts launch values into the process-wide overlay of Defaults,
 * builds a UITestSupport on a settings file in a temporary folder, and reads back the file, the
 * overlay or the returned storage. The launch values have to be set before the support object is
 * asked, and they are taken away again when their holder goes out of scope. The scene names are
 * checked apart from this, without any settings.
 */
#include "Vistagon/Core/UITestSupport.h"

#include <gtest/gtest.h>

#include "Platform/BundleInfo.h"
#include "Platform/Defaults.h"
#include "Vistagon/Core/UITestScene.h"
#include "VistagonServer/Library/LibraryFolders.h"
#include "tests/support/TestSupport.h"

namespace vistagon {
namespace {

using Json = nlohmann::json;

// No identifier gives a bundle without the key, while an empty string gives a bundle whose key is
// present and empty. Both must be told apart from the UI-test identifier, so the cases below use
// both.
BundleInfo bundleNamed(std::optional<std::string> identifier) {
    if (!identifier)
        return BundleInfo(Json::object());
    return BundleInfo(Json{{"CFBundleIdentifier", *identifier}});
}

// Launch values as "-key value" arguments for one test; the overlay is process-wide and goes with the object.
struct LaunchValues {
    // The program name goes in front because setArguments takes an argument list as main receives
    // it. The pointers in argv point into the member strings, so the insert has to come before
    // they are gathered: a later insert would move the strings.
    explicit LaunchValues(std::vector<std::string> values) : arguments(std::move(values)) {
        arguments.insert(arguments.begin(), "Vistagon");
        std::vector<const char*> argv;
        for (const auto& argument : arguments)
            argv.push_back(argument.c_str());
        Defaults::setArguments(static_cast<int>(argv.size()), argv.data());
    }
    // Sets a list with the program name alone, so that no launch value reaches the next test in
    // this process.
    ~LaunchValues() {
        const char* argv[] = {"Vistagon"};
        Defaults::setArguments(1, argv);
    }
    std::vector<std::string> arguments;
};

class UITestSupportTest : public testing::Test {
protected:
    // The mode is passed in rather than decided from arguments, so a test can combine any mode
    // with any identifier. The object shares the fixture's settings, which lets a test see what
    // seeding wrote.
    UITestSupport support(bool active, std::optional<std::string> identifier = "app.norvedal.vistagon.uitests") {
        return UITestSupport(active, defaults, std::move(identifier));
    }

    // Declared before the settings, whose file path is built from it, and destroyed after them.
    test::TemporaryFolder folder;
    std::shared_ptr<Defaults> defaults = std::make_shared<Defaults>(folder / "app.norvedal.vistagon.uitests.json");
};

TEST_F(UITestSupportTest, BothTheFlagAndTheUITestIdentifierAreNeeded) {
    struct Case {
        std::vector<std::string> arguments;
        std::optional<std::string> identifier;
        bool active;
    };
    // The flag counts only as a whole argument, wherever it stands, so "--ui-testing=1" does not
    // turn the mode on. The identifier is compared whole too: the ".copy" ending is refused
    // although it begins with the right name.
    const std::vector<Case> cases{
        {{"--ui-testing"}, "app.norvedal.vistagon.uitests", true},
        {{"-uiTestScene", "idle", "--ui-testing"}, "app.norvedal.vistagon.uitests", true},
        {{"--ui-testing"}, "app.norvedal.vistagon", false},
        {{}, "app.norvedal.vistagon.uitests", false},
        {{"--ui-testing=1"}, "app.norvedal.vistagon.uitests", false},
        {{"--ui-testing"}, std::nullopt, false},
        {{"--ui-testing"}, "", false},
        {{"--ui-testing"}, "app.norvedal.vistagon.uitests.copy", false},
    };
    for (const auto& testCase : cases)
        EXPECT_EQ(UITestSupport::decide(testCase.arguments, bundleNamed(testCase.identifier)), testCase.active)
            << testing::PrintToString(testCase.arguments) << " " << testCase.identifier.value_or("(none)");
}

TEST_F(UITestSupportTest, SeedingWipesEarlierSettingsAndKeepsOnlyTheLaunchValues) {
    defaults->setString(LibraryFolders::storageKey, R"(["\/old"])");
    defaults->setValue("televisionNames", Json{{"uuid:1", "Den"}});
    defaults->setBool("phoneRemoteEnabled", true);
    defaults->setString("diagnosticsReports", "always");
    // A stored value under a launch key: it must neither win over the launch value nor survive the
    // seeding.
    defaults->setString("uiTestLibrary", "/stored/earlier");
    LaunchValues launch(
        {"--ui-testing", "-uiTestScene", "playing", "-uiTestLibrary", "/a||/b|", "-uiTestRemotePort", "0"});
    support(true).seedDefaults();

    // Read from the file, because reads through the settings object also see the launch values.
    // The file holds two keys, yet "uiTestScene" still reads as "playing" further down, which can
    // only come from the overlay.
    const auto stored = Json::parse(test::readFile(defaults->file()));
    EXPECT_EQ(stored.size(), 2u) << stored.dump();
    // The library value is split at the bars and empty pieces are dropped: "/a||/b|" gives "/a"
    // and "/b".
    EXPECT_EQ(stored.value("mediaFolders", ""), LibraryFolders::json({"/a", "/b"}));
    EXPECT_EQ(stored.value("mediaFolders", ""), R"(["\/a","\/b"])");
    // No address was launched with, so the loopback address is stored.
    EXPECT_EQ(stored.value("serverAddress", ""), "127.0.0.1");
    EXPECT_EQ(defaults->value("phoneRemoteEnabled"), std::nullopt) << "remote port 0 leaves the phone remote off";
    EXPECT_EQ(defaults->stringValue("uiTestScene"), "playing") << "the flag does not swallow the next key";
    EXPECT_EQ(defaults->value("televisionNames"), std::nullopt);
    EXPECT_EQ(defaults->value("diagnosticsReports"), std::nullopt);
}

TEST_F(UITestSupportTest, SeedingStoresTheTypedAddressAndTurnsThePhoneRemoteOnForAPort) {
    LaunchValues launch({"--ui-testing", "-uiTestAddress", "10.0.0.7", "-uiTestRemotePort", "8310"});
    auto ui = support(true);
    ui.seedDefaults();
    EXPECT_EQ(defaults->stringValue("serverAddress"), "10.0.0.7");
    EXPECT_EQ(defaults->boolValue("phoneRemoteEnabled"), true);
    EXPECT_EQ(defaults->value(LibraryFolders::storageKey), std::nullopt) << "no library value: folders left unset";
    EXPECT_EQ(ui.remotePort(), 8310);
    // The media server stays on the loopback whatever address was typed.
    EXPECT_EQ(ui.storage({}).server, (TelevisionsModel::Storage::Endpoint{"127.0.0.1", 8299}));
}

TEST_F(UITestSupportTest, OutsideUITestModeNothingIsWipedAndTheLiveStorageIsUsed) {
    defaults->setString("serverAddress", "192.168.1.4");
    // The launch values are present, so the empty answers below come from the mode being off and
    // not from missing values.
    LaunchValues launch({"-uiTestScene", "idle", "-uiTestRemotePort", "8310"});
    for (const auto& identifier : {std::optional<std::string>("app.norvedal.vistagon"), std::optional<std::string>()}) {
        auto ui = UITestSupport(false, defaults, identifier);
        ui.seedDefaults();
        EXPECT_EQ(defaults->stringValue("serverAddress"), "192.168.1.4");
        EXPECT_EQ(ui.remotePort(), std::nullopt);
        EXPECT_EQ(ui.requestedSceneValue(), std::nullopt);
        TelevisionsModel::Storage live;
        const auto storage = ui.storage(live);
        EXPECT_EQ(storage.server, std::nullopt);
        EXPECT_EQ(storage.monitorInterval, 5.0);
        EXPECT_TRUE(storage.findsCastDevices);
        EXPECT_TRUE(storage.searchesTelevisions);
    }
    // Active, yet a bundle without an identifier has no domain to wipe.
    support(true, std::nullopt).seedDefaults();
    EXPECT_EQ(defaults->stringValue("serverAddress"), "192.168.1.4");
}

TEST_F(UITestSupportTest, TheStorageUsesTheLoopbackPortHalfASecondAndNoCastSearch) {
    struct Case {
        std::vector<std::string> launch;
        int port;
        bool searches;
    };
    // A port is taken only when the whole text is a whole number within the port range; "0",
    // "70000" and "9001.5" fall back to 8299. The TV search stops only for a value that names a
    // scene, so "Playing" with its capital leaves it on.
    const std::vector<Case> cases{
        {{}, 8299, true},
        {{"-uiTestServerPort", "9001"}, 9001, true},
        {{"-uiTestServerPort", "0"}, 8299, true},
        {{"-uiTestServerPort", "-1"}, 8299, true},
        {{"-uiTestServerPort", "70000"}, 8299, true},
        {{"-uiTestServerPort", "port"}, 8299, true},
        {{"-uiTestServerPort", "9001.5"}, 8299, true},
        {{"-uiTestScene", "idle"}, 8299, false},
        {{"-uiTestScene", "tv-settings"}, 8299, false},
        {{"-uiTestScene", "Playing"}, 8299, true},
    };
    for (const auto& testCase : cases) {
        LaunchValues launch(testCase.launch);
        TelevisionsModel::Storage live;
        // Set so that the last check can show that the live storage's preferences are carried
        // over.
        live.preferences = defaults;
        const auto storage = support(true).storage(live);
        const auto what = testing::PrintToString(testCase.launch);
        EXPECT_EQ(storage.server, (TelevisionsModel::Storage::Endpoint{"127.0.0.1", testCase.port})) << what;
        EXPECT_EQ(storage.monitorInterval, 0.5) << what;
        EXPECT_FALSE(storage.findsCastDevices) << what;
        EXPECT_EQ(storage.searchesTelevisions, testCase.searches) << what;
        EXPECT_EQ(storage.preferences, defaults) << what;
    }
}

TEST_F(UITestSupportTest, RemotePortsBelowOneOrAboveTheRangeAreNone) {
    // 1 is the lowest port accepted and 65536 the first one too high. Unlike the server port, a
    // bad remote port has no fallback and gives none.
    const std::vector<std::pair<std::string, std::optional<int>>> cases{
        {"8310", 8310},        {"1", 1}, {"0", std::nullopt}, {"-5", std::nullopt}, {"65536", std::nullopt},
        {"text", std::nullopt}};
    for (const auto& [value, port] : cases) {
        LaunchValues launch({"-uiTestRemotePort", value});
        EXPECT_EQ(support(true).remotePort(), port) << value;
    }
}

TEST(UITestSceneNames, OnlyTheExactRawValuesNameAScene) {
    using Scene = UITestScene::Scene;
    const std::vector<std::pair<std::string, std::optional<Scene>>> cases{
        {"idle", Scene::idle},     {"playing", Scene::playing}, {"library", Scene::library},
        {"tracks", Scene::tracks}, {"sound", Scene::sound},     {"tv-settings", Scene::televisionSettings},
        {"Playing", std::nullopt}, {" idle", std::nullopt},     {"tvSettings", std::nullopt},
        {"", std::nullopt},
    };
    for (const auto& [raw, scene] : cases) {
        EXPECT_EQ(UITestScene::scene(raw), scene) << raw;
        // Only a known scene can be turned back into its text, which must be the very text it was
        // read from.
        if (scene) {
            EXPECT_EQ(UITestScene::rawValue(*scene), raw);
        }
    }
}

}  // namespace
}  // namespace vistagon
