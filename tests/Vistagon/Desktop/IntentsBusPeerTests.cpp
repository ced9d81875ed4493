// The intents on the session bus as scripts and launcher actions reach them: a private session bus whose service
// folder starts the application (offscreen, or on a private X display for the chooser) for the first call,
// gmediarender on a private veth network, and a library on disk. gdbus and busctl call as a user would; the rest goes
// through the command line's own bus client. On the same bus and a private display with trayer as its tray, playerctl
// and the tray's icon steer what the application plays.
#include <signal.h>
#include <sys/wait.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <future>
#include <map>
#include <optional>
#include <string>
#include <thread>
#include <variant>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "Platform/SessionBus.h"
#include "Vistagon/Core/Intents/IntentsBusNames.h"
#include "VistagonServer/Library/LibraryFolders.h"
#include "tests/Vistagon/Core/ModelPeerFixture.h"
#include "tests/Vistagon/Desktop/DesktopTestSupport.h"
#include "tests/support/BackgroundProgram.h"
#include "tests/support/Commands.h"
#include "tests/support/Eventually.h"
#include "tests/support/Gmediarender.h"

namespace vistagon {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

/// "OK sentence" or "ERROR name: text" of one call on the private bus, from the calling thread's own connection.
std::string answerOf(const std::string& member, std::vector<SessionBus::Argument> arguments = {}) {
    SessionBus bus;
    if (!bus.connected())
        return "no bus: " + bus.failure().message;
    const auto reply = bus.call({IntentsBus::name, IntentsBus::path, IntentsBus::interface, member,
                                 std::move(arguments), std::chrono::minutes(2)});
    if (const auto* failure = std::get_if<SessionBus::Failure>(&reply))
        return "ERROR " + failure->name + ": " + failure->message;
    const auto& values = std::get<nlohmann::json>(reply);
    return "OK " + (values.size() == 1 && values[0].is_string() ? values[0].get<std::string>() : values.dump());
}

/// The model's peer network (for its clip, folder and loop) without a model of its own: the application makes it.
class IntentsOnTheBus : public test::ModelPeerTest {
protected:
    void SetUp() override {
        ModelPeerTest::SetUp();
        if (!inside() || IsSkipped() || HasFatalFailure())
            return;
        for (const char* program : {"dbus-daemon", "gdbus", "busctl", "gmediarender"})
            if (!test::haveProgram(program))
                GTEST_SKIP() << program << " is installed by scripts/install-dependencies";
        for (const char* name : {"home", "run", "config/Vistagon", "data", "cache", "services", "daemon", "app", "cli"})
            fs::create_directories(folder / name);
        fs::permissions(folder / "run", fs::perms::owner_all);
        library = fs::path(LibraryFolders::canonicalPath(folder.path())) / "lib";
        fs::create_directories(library / "Show");
        fs::copy_file(peerClip(), library / "Show" / "Show.S01E02.mkv");
        test::writeFile(library / "Other.mkv", "not a video anyone plays here");
        test::writeFile(folder / "config" / "Vistagon" / "app.norvedal.vistagon.json",
                        nlohmann::json{{"mediaFolders", LibraryFolders::json({library})},
                                       {"serverAddress", ownAddress},
                                       {"showMenuBarExtra", false}}
                            .dump());
        startBus();
    }

    void TearDown() override {
        if (applicationPid > 0) {
            ::kill(applicationPid, SIGTERM);
            if (!test::eventually([&] { return ::kill(applicationPid, 0) != 0; }, 10s))
                ::kill(applicationPid, SIGKILL);
        }
        daemon.reset();
        ModelPeerTest::TearDown();
    }

    /// What the application runs with; the system bus is one that is not there, so nothing of the host's is asked.
    std::map<std::string, std::string> environment() const {
        auto variables = test::privateFolders(folder.path());
        variables.insert({{"QT_QPA_PLATFORM", display.empty() ? "offscreen" : "xcb"},
                          {"QT_QUICK_BACKEND", "software"},
                          {"DISPLAY", display},
                          {"WAYLAND_DISPLAY", ""},
                          {"DBUS_SESSION_BUS_ADDRESS", address()},
                          {"DBUS_SYSTEM_BUS_ADDRESS", "unix:path=" + (folder / "no-system-bus").string()},
                          {"PULSE_SERVER", "unix:" + (folder / "no-sound-server").string()}});
        return variables;
    }

    /// The process that holds the intents' name; 0 for none.
    static pid_t ownerPid() {
        SessionBus bus;
        const auto owner = bus.call({"org.freedesktop.DBus",
                                     "/org/freedesktop/DBus",
                                     "org.freedesktop.DBus",
                                     "GetConnectionUnixProcessID",
                                     {std::string(IntentsBus::name)}});
        const auto* values = std::get_if<nlohmann::json>(&owner);
        return values == nullptr ? 0 : (*values)[0].get<pid_t>();
    }

    std::string address() const { return "unix:path=" + (folder / "bus").string(); }

    /// A session bus of our own that starts the application, as the installed service file does.
    void startBus() {
        test::writeFile(folder / "bus.conf",
                        R"(<!DOCTYPE busconfig PUBLIC "-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN"
 "http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd">
<busconfig>
  <type>session</type>
  <listen>unix:path=)" + (folder / "bus").string()
                            + R"(</listen>
  <servicedir>)" + (folder / "services").string()
                            + R"(</servicedir>
  <auth>EXTERNAL</auth>
  <policy context="default">
    <allow send_destination="*" eavesdrop="true"/>
    <allow eavesdrop="true"/>
    <allow own="*"/>
  </policy>
</busconfig>
)");
        test::writeFile(
            folder / "services" / "app.norvedal.vistagon.service",
            "[D-BUS Service]\nName=app.norvedal.vistagon\nExec=" + (test::binaryFolder() / "Vistagon").string() + "\n");
        daemon = std::make_unique<test::BackgroundProgram>(
            std::vector<std::string>{"dbus-daemon", "--config-file=" + (folder / "bus.conf").string(), "--nofork"},
            folder / "daemon", environment());
        ASSERT_TRUE(test::eventually([&] { return fs::exists(folder / "bus"); })) << daemon->standardError();
        busAddress.emplace("DBUS_SESSION_BUS_ADDRESS", address());
    }

    /// What the started application wrote: its output is the bus's.
    std::string applicationLog() const { return daemon->standardError(); }

    test::CommandResult gdbus(const std::string& method, const std::vector<std::string>& arguments = {}) {
        std::vector<std::string> argv{"gdbus",
                                      "call",
                                      "--session",
                                      "--timeout",
                                      "120",
                                      "--dest",
                                      IntentsBus::name,
                                      "--object-path",
                                      IntentsBus::path,
                                      "--method",
                                      std::string(IntentsBus::interface) + "." + method};
        argv.insert(argv.end(), arguments.begin(), arguments.end());
        return test::runCommand(argv);
    }

    /// The X display the application shows its windows on; none (offscreen) unless a test sets one.
    std::string display;
    std::unique_ptr<test::BackgroundProgram> daemon;
    std::optional<test::ScopedEnvironment> busAddress;
    pid_t applicationPid = 0;
};

TEST_F(IntentsOnTheBus, ScriptsStartTheApplicationAndDriveGmediarenderThroughIt) {
    if (!inside())
        return;
    test::Gmediarender renderer(folder.path(), {.friendlyName = "Living Room", .launcher = inPeer({})});

    // Nothing runs yet: the first call has the bus start the application, which finds the TV and plays.
    const auto video = (library / "Show" / "Show.S01E02.mkv").string();
    const auto played = gdbus("PlayVideo", {"'" + video + "'"});
    ASSERT_EQ(played.exitStatus, 0) << played.standardError << applicationLog() << renderer.log();
    EXPECT_EQ(played.standardOutput, "('Playing Show S01E02 on Living Room.',)\n");
    applicationPid = ownerPid();

    const auto gmediarender = main.await(DeviceDescription::lookup(renderer.descriptionURL()));
    const auto position = [&] { return main.await(gmediarender.playback()).positionSeconds.value_or(0); };
    EXPECT_TRUE(test::eventually([&] { return position() >= 2; })) << renderer.log();

    const auto volume = test::runCommand({"busctl", "--user", "call", IntentsBus::name, IntentsBus::path,
                                          IntentsBus::interface, "SetTVVolume", "i", "40"});
    EXPECT_EQ(volume.exitStatus, 0) << volume.standardError;
    EXPECT_EQ(volume.standardOutput, "s \"Living Room volume is 40.\"\n");

    // The title is the one the media server gave the TV.
    EXPECT_EQ(answerOf("PauseOrResume"), "OK Paused Show.S01E02.") << applicationLog();
    EXPECT_TRUE(test::eventually([&] { return main.await(gmediarender.transportState()) == "PAUSED_PLAYBACK"; }));
    EXPECT_EQ(answerOf("SetSleepTimer", {std::string("off")}), "OK Sleep timer is off.");

    // The command line plays it again, named from its own folder.
    const auto again = test::runCommand({"sh", "-c", "cd \"$0\" && exec \"$1\" --intent play Show/Show.S01E02.mkv",
                                         library.string(), (test::binaryFolder() / "Vistagon").string()});
    EXPECT_EQ(again.exitStatus, 0) << again.standardError;
    EXPECT_EQ(again.standardOutput, "Playing Show S01E02 on Living Room.\n");

    // Ten callers at once, each with its own connection, each get their own answer.
    std::vector<std::future<std::string>> calls;
    for (int level = 30; level < 40; ++level)
        calls.push_back(std::async(std::launch::async, [level] { return answerOf("SetTVVolume", {level}); }));
    for (int level = 30; level < 40; ++level)
        EXPECT_EQ(calls[level - 30].get(), "OK Living Room volume is " + std::to_string(level) + ".");

    EXPECT_TRUE(answerOf("StopTV").starts_with("OK ")) << applicationLog();
    EXPECT_TRUE(test::eventually([&] { return main.await(gmediarender.transportState()) == "STOPPED"; }));
    // Once the application has seen the stop, nothing plays from it.
    std::string stopped;
    EXPECT_TRUE(test::eventually(
        [&] {
            stopped = answerOf("StopTV");
            std::this_thread::sleep_for(200ms);
            return stopped.starts_with("ERROR");
        },
        60s));
    EXPECT_EQ(stopped, "ERROR app.norvedal.vistagon.Intents.Failure: Nothing is playing from Vistagon.");
}

TEST_F(IntentsOnTheBus, PlayWithoutAVideoAsksInTheChooserAndPlaysWhatIsTypedThere) {
    if (!inside())
        return;
    if (!test::haveProgram("Xvfb") || !test::haveProgram("xdotool"))
        GTEST_SKIP() << "Xvfb and xdotool are installed by scripts/install-dependencies";
    test::PrivateDisplay screen;
    ASSERT_FALSE(screen.display().empty());
    // The bus starts the application on this display; xdotool works on it too.
    display = screen.display();
    const test::ScopedEnvironment onScreen("DISPLAY", display);
    daemon.reset();
    fs::remove(folder / "bus");
    startBus();
    test::Gmediarender renderer(folder.path(), {.friendlyName = "Living Room", .launcher = inPeer({})});

    test::BackgroundProgram play({(test::binaryFolder() / "Vistagon").string(), "--intent", "play"}, folder / "app",
                                 {{"DISPLAY", display}});
    // The chooser's window, shown and given the keys; its search field has the focus.
    const auto focusChooser = [] {
        std::string window;
        const bool shown = test::eventually(
            [&] {
                const auto found =
                    test::runCommand({"xdotool", "search", "--onlyvisible", "--name", "^Play Video on TV$"});
                window = found.standardOutput.substr(0, found.standardOutput.find('\n'));
                return found.exitStatus == 0 && !window.empty();
            },
            60s);
        return shown && test::runCommand({"xdotool", "windowfocus", "--sync", window}).exitStatus == 0;
    };
    ASSERT_TRUE(focusChooser()) << applicationLog();
    EXPECT_EQ(test::runCommand({"xdotool", "type", "--delay", "30", "s01e02"}).exitStatus, 0);
    EXPECT_EQ(test::runCommand({"xdotool", "key", "Return"}).exitStatus, 0);

    ASSERT_EQ(play.waitForExit(60s), 0) << play.standardError() << applicationLog() << renderer.log();
    EXPECT_EQ(play.standardOutput(), "Playing Show S01E02 on Living Room.\n");
    const auto gmediarender = main.await(DeviceDescription::lookup(renderer.descriptionURL()));
    EXPECT_TRUE(test::eventually([&] { return main.await(gmediarender.playback()).positionSeconds.value_or(0) >= 1; }))
        << renderer.log();
    applicationPid = ownerPid();

    // Escape answers nothing: the command line plays nothing and says so.
    test::BackgroundProgram cancelled({(test::binaryFolder() / "Vistagon").string(), "--intent", "play"},
                                      folder / "cli", {{"DISPLAY", display}});
    ASSERT_TRUE(focusChooser()) << applicationLog();
    EXPECT_EQ(test::runCommand({"xdotool", "key", "Escape"}).exitStatus, 0);
    const auto status = cancelled.waitForExit(60s);
    ASSERT_TRUE(status && WIFEXITED(*status)) << cancelled.standardError();
    EXPECT_EQ(WEXITSTATUS(*status), 1);
    EXPECT_EQ(cancelled.standardError(), "No video was chosen.\n");
}

TEST_F(IntentsOnTheBus, TheMediaControlsAndTheTraySteerWhatTheApplicationPlays) {
    if (!inside())
        return;
    for (const char* program : {"Xvfb", "xdotool", "playerctl", "trayer"})
        if (!test::haveProgram(program))
            GTEST_SKIP() << program << " is installed by scripts/install-dependencies";
    test::PrivateDisplay screen;
    ASSERT_FALSE(screen.display().empty());
    display = screen.display();
    const test::ScopedEnvironment onScreen("DISPLAY", display);
    // A tray, and the setting that shows the icon there: the application runs on with its window closed.
    const auto trayer = test::startTrayer(display, folder / "trayer");
    const auto settingsFile = folder / "config" / "Vistagon" / "app.norvedal.vistagon.json";
    auto settings = nlohmann::json::parse(test::readFile(settingsFile));
    settings["showMenuBarExtra"] = true;
    test::writeFile(settingsFile, settings.dump());
    daemon.reset();
    fs::remove(folder / "bus");
    startBus();
    test::Gmediarender renderer(folder.path(), {.friendlyName = "Living Room", .launcher = inPeer({})});
    const auto played = gdbus("PlayVideo", {"'" + (library / "Show" / "Show.S01E02.mkv").string() + "'"});
    ASSERT_EQ(played.exitStatus, 0) << played.standardError << applicationLog() << renderer.log();
    applicationPid = ownerPid();
    const auto gmediarender = main.await(DeviceDescription::lookup(renderer.descriptionURL()));

    const auto playerctl = [](std::vector<std::string> arguments) {
        arguments.insert(arguments.begin(), {"playerctl", "--player=vistagon"});
        return test::runCommand(arguments);
    };
    ASSERT_TRUE(test::eventually([&] { return playerctl({"status"}).standardOutput == "Playing\n"; }, 60s))
        << applicationLog();
    EXPECT_EQ(playerctl({"metadata", "title"}).standardOutput, "Show.S01E02\n");
    EXPECT_EQ(playerctl({"play-pause"}).exitStatus, 0);
    EXPECT_TRUE(test::eventually([&] { return main.await(gmediarender.transportState()) == "PAUSED_PLAYBACK"; }))
        << renderer.log();
    EXPECT_TRUE(test::eventually([&] { return playerctl({"status"}).standardOutput == "Paused\n"; }));
    EXPECT_EQ(playerctl({"position", "60"}).exitStatus, 0);
    EXPECT_TRUE(test::eventually([&] { return main.await(gmediarender.playback()).positionSeconds == 60; }))
        << "RelTime 0:01:00\n"
        << renderer.log();
    // The item follows the TV's next sample: the panel below shows the new place too.
    EXPECT_TRUE(test::eventually([&] { return playerctl({"position"}).standardOutput.starts_with("60."); }))
        << playerctl({"position"}).standardOutput;

    const auto visible = [&] { return test::visibleWindows(display, "Vistagon"); };
    const auto xdotool = [](const std::vector<std::string>& arguments) {
        std::vector<std::string> argv{"xdotool"};
        argv.insert(argv.end(), arguments.begin(), arguments.end());
        const auto result = test::runCommand(argv);
        EXPECT_EQ(result.exitStatus, 0) << result.standardError;
    };
    const auto screenshot = [&](const std::string& name) {
        fs::create_directories(test::binaryFolder() / "screenshots");
        test::runCommand(
            {"import", "-display", display, "-window", "root", (test::binaryFolder() / "screenshots" / name).string()});
    };
    std::vector<std::string> mainWindow;
    ASSERT_TRUE(test::eventually([&] { return (mainWindow = visible()).size() == 1; }, 60s)) << applicationLog();
    std::optional<QPoint> icon;
    ASSERT_TRUE(test::eventually([&] { return (icon = test::trayerIconCentre(display)).has_value(); }))
        << trayer->standardError() << applicationLog();
    const auto x = std::to_string(icon->x());
    const auto y = std::to_string(icon->y());

    // A left click opens the panel.
    xdotool({"mousemove", x, y, "click", "1"});
    EXPECT_TRUE(test::eventually([&] { return visible().size() == 2; })) << applicationLog();
    std::this_thread::sleep_for(1s);
    EXPECT_EQ(visible().size(), 2U) << "the panel stays open";
    screenshot("application-tray-panel.png");

    // With the main window hidden, the menu's "Open Vistagon" (its last row but three) shows it again, and the panel
    // goes first.
    xdotool({"windowunmap", mainWindow.front()});
    ASSERT_TRUE(test::eventually([&] {
        const auto shown = visible();
        return std::find(shown.begin(), shown.end(), mainWindow.front()) == shown.end();
    }));
    xdotool({"mousemove", x, y, "click", "3"});
    std::this_thread::sleep_for(1s);
    screenshot("application-tray-menu.png");
    xdotool({"key", "Up", "Up", "Up", "Up", "Return"});
    EXPECT_TRUE(test::eventually([&] { return visible() == mainWindow; })) << applicationLog();

    // Its last row quits: the process ends and leaves the bus.
    xdotool({"mousemove", x, y, "click", "3"});
    std::this_thread::sleep_for(1s);
    xdotool({"key", "Up", "Return"});
    EXPECT_TRUE(test::eventually([&] { return ::kill(applicationPid, 0) != 0; }, 30s)) << applicationLog();
    EXPECT_NE(applicationLog().find("Quitting"), std::string::npos) << applicationLog();
    EXPECT_EQ(playerctl({"--list-all"}).standardOutput, "");
    applicationPid = 0;
}

TEST_F(IntentsOnTheBus, BadAndLargeCallsAreAnsweredAndACallerThatLeavesIsCancelled) {
    if (!inside())
        return;
    const std::string notInLibrary = "ERROR app.norvedal.vistagon.Intents.Failure: That video is not in the Vistagon "
                                     "library.";
    test::writeFile(folder / "outside.mkv", "a video beside the library");
    struct Case {
        std::string member;
        std::vector<SessionBus::Argument> arguments;
        std::string answer;
    };
    const std::vector<Case> cases{
        {"PlayVideo", {std::string()}, notInLibrary},
        {"PlayVideo", {std::string("Show/Show.S01E02.mkv")}, notInLibrary},
        {"PlayVideo", {(library / ".." / "outside.mkv").string()}, notInLibrary},
        {"PlayVideo", {std::int32_t(5)}, "ERROR org.freedesktop.DBus.Error.InvalidArgs: PlayVideo takes (s), not (i)"},
        {"SetTVVolume",
         {std::string("40")},
         "ERROR org.freedesktop.DBus.Error.InvalidArgs: SetTVVolume takes (i), not (s)"},
        {"SetSleepTimer",
         {std::string("Thirty")},
         "ERROR org.freedesktop.DBus.Error.InvalidArgs: No sleep timer is called \"Thirty\""},
        {"FindVideos",
         {std::string("show s01e02")},
         R"(OK [[[")" + (library / "Show" / "Show.S01E02.mkv").string() + R"(","Show S01E02","Show"]]])"},
        // A megabyte of search text is a search like any other.
        {"FindVideos", {std::string(1 << 20, 'x')}, "OK [[]]"},
    };
    for (const auto& [member, arguments, answer] : cases)
        EXPECT_EQ(answerOf(member, arguments), answer) << member;

    // Ten thousand ids, one of them a library video.
    std::vector<std::string> identifiers;
    for (int index = 0; index < 9'999; ++index)
        identifiers.push_back((library / ("missing " + std::to_string(index) + ".mkv")).string());
    identifiers.push_back((library / "Other.mkv").string());
    EXPECT_EQ(answerOf("Videos", {identifiers}),
              R"(OK [[[")" + (library / "Other.mkv").string() + R"(","Other",""]]])");

    // A caller that leaves while its intent waits for a TV (there is none) cancels it; the application goes on.
    test::BackgroundProgram leaving({"gdbus", "call", "--session", "--timeout", "60", "--dest", IntentsBus::name,
                                     "--object-path", IntentsBus::path, "--method",
                                     std::string(IntentsBus::interface) + ".PlayVideo",
                                     "'" + (library / "Show" / "Show.S01E02.mkv").string() + "'"},
                                    folder / "app");
    std::this_thread::sleep_for(500ms);
    leaving.end();
    EXPECT_TRUE(test::eventually([&] { return applicationLog().find("A caller left the bus") != std::string::npos; }))
        << applicationLog();
    EXPECT_EQ(answerOf("PauseOrResume"),
              "ERROR app.norvedal.vistagon.Intents.Failure: Nothing is playing from Vistagon.");
}

TEST_F(IntentsOnTheBus, WithTheNameTakenTheApplicationRunsWithoutIntents) {
    if (!inside())
        return;
    // Another connection holds the name; the application, started by hand, says so and runs on.
    SessionBus holder;
    const auto taken = holder.call({"org.freedesktop.DBus",
                                    "/org/freedesktop/DBus",
                                    "org.freedesktop.DBus",
                                    "RequestName",
                                    {std::string(IntentsBus::name), std::uint32_t(4)}});
    ASSERT_EQ(std::get<nlohmann::json>(taken), nlohmann::json::array({1}));
    test::BackgroundProgram application({(test::binaryFolder() / "Vistagon").string()}, folder / "app", environment());
    EXPECT_TRUE(test::eventually([&] {
        return application.standardError().find("the name app.norvedal.vistagon is taken") != std::string::npos;
    })) << application.standardError();
    std::this_thread::sleep_for(1s);
    EXPECT_TRUE(application.running()) << application.standardError();
}

}  // namespace
}  // namespace vistagon
