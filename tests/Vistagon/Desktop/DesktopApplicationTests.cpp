// The application as a user starts it: two launches on a private display, a private runtime folder, and the file
// manager's road in through the desktop entry. Each launch runs in a network namespace of its own, so that its TV
// search never leaves the test.
#include "Vistagon/Desktop/DesktopApplication.h"

#include <gtest/gtest.h>

#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <regex>

#include <nlohmann/json.hpp>

#include "tests/Vistagon/Desktop/DesktopTestSupport.h"
#include "tests/support/BackgroundProgram.h"
#include "tests/support/Commands.h"
#include "tests/support/Eventually.h"
#include "tests/support/ExternalTools.h"
#include "tests/support/PrivateDisplay.h"
#include "tests/support/TestSupport.h"

namespace vistagon {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// The status is in the form wait gives, so it must be taken apart before comparing. A missing
// status fails, and so does a program ended by a signal, even when code 0 is asked for.
bool exitedWith(const std::optional<int>& status, int code) {
    return status && WIFEXITED(*status) && WEXITSTATUS(*status) == code;
}

class DesktopApplicationTest : public testing::Test {
protected:
    // One display serves the whole suite. When a tool or the right to make a network namespace is
    // missing, the pointer stays null and SetUp skips each test.
    static void SetUpTestSuite() {
        if (!test::haveProgram("Xvfb") || !test::haveProgram("xdotool"))
            return;
        // Tries the namespace with a command that does nothing, since making one needs privileges
        // that the test may not have.
        if (test::runCommand({"unshare", "-n", "true"}).exitStatus != 0)
            return;
        display = new test::PrivateDisplay();
    }
    static void TearDownTestSuite() {
        delete display;
        display = nullptr;
    }

    void SetUp() override {
        if (display == nullptr)
            GTEST_SKIP() << "needs Xvfb, xdotool and a network namespace of its own (unshare -n, as root)";
        ASSERT_FALSE(display->display().empty()) << "Xvfb did not start.";
        // These are the folders that privateFolders names in the environment, and they must exist
        // before a launch. The runtime folder is then closed to other users, as the XDG rules
        // demand of it.
        for (const char* name : {"home", "run", "config", "data", "cache"})
            fs::create_directories(folder / name);
        ::chmod((folder / "run").c_str(), 0700);
    }

    std::map<std::string, std::string> environment() const {
        // Insert keeps a key that is already there; privateFolders sets none of the ones added
        // here, so these values take effect.
        auto variables = test::privateFolders(folder.path());
        variables.insert({{"DISPLAY", display->display()},
                          {"QT_QPA_PLATFORM", "xcb"},
                          {"QT_QUICK_BACKEND", "software"},
                          {"WAYLAND_DISPLAY", ""},
                          // No session bus: the launches claim no name on the user's.
                          {"DBUS_SESSION_BUS_ADDRESS", "unix:path=" + (folder / "run" / "no-bus").string()}});
        return variables;
    }

    /// Starts a launch of `executable` with `arguments`; its output goes to a folder of its own.
    test::BackgroundProgram& launch(std::vector<std::string> arguments = {},
                                    fs::path executable = test::binaryFolder() / "Vistagon") {
        // Numbered by the launches so far, "launch-0" and then "launch-1", so this has to be
        // worked out before the new one is added.
        const auto output = folder / ("launch-" + std::to_string(launches.size()));
        fs::create_directories(output);
        // Without a fork option, unshare replaces itself with the program, so a signal sent to the
        // launch reaches the application itself.
        std::vector<std::string> argv{"unshare", "-n", executable.string()};
        argv.insert(argv.end(), arguments.begin(), arguments.end());
        launches.push_back(std::make_unique<test::BackgroundProgram>(argv, output, environment()));
        // The reference stays good when later launches make the vector grow, because the vector
        // holds pointers and the programs do not move.
        return *launches.back();
    }

    /// The windows named exactly `title` that are mapped now.
    std::vector<std::string> visibleWindows(const std::string& title = "Vistagon") const {
        return test::visibleWindows(display->display(), title);
    }

    void xdotool(const std::vector<std::string>& arguments) const {
        std::vector<std::string> argv{"env", "DISPLAY=" + display->display(), "xdotool"};
        argv.insert(argv.end(), arguments.begin(), arguments.end());
        const auto result = test::runCommand(argv);
        EXPECT_EQ(result.exitStatus, 0) << result.standardError;
    }

    bool showsOneMainWindow() const {
        // True at the first moment exactly one window shows. It does not rule out a second window
        // appearing later, which is why the test of two launches at once counts again after a
        // pause.
        return test::eventually([&] { return visibleWindows().size() == 1; }, 60s);
    }

    // The identifier is part of the name, so the ordinary application and its UI-test copy each
    // have a socket of their own.
    fs::path socket(const std::string& identifier = "app.norvedal.vistagon") const {
        return folder / "run" / "Vistagon" / (identifier + ".main-window");
    }

    // The exit status is not looked at, so a picture that could not be taken does not fail the
    // test.
    void screenshot(const std::string& name) const {
        fs::create_directories(test::binaryFolder() / "screenshots");
        test::runCommand({"import", "-display", display->display(), "-window", "root",
                          (test::binaryFolder() / "screenshots" / name).string()});
    }

    static inline test::PrivateDisplay* display = nullptr;
    test::TemporaryFolder folder;
    // Declared after the folder, so the programs go before the folder they write to.
    std::vector<std::unique_ptr<test::BackgroundProgram>> launches;
};

TEST_F(DesktopApplicationTest, ASecondLaunchHandsItsFileToTheFirstShowsItsWindowAndEnds) {
    auto& first = launch();
    ASSERT_TRUE(showsOneMainWindow()) << first.standardError();
    EXPECT_TRUE(fs::exists(socket()));
    screenshot("main-window.png");
    const auto window = visibleWindows().front();
    // Hides the window while the process runs on, so that a window seen later must have been
    // brought back by the second launch.
    xdotool({"windowunmap", window});
    ASSERT_TRUE(test::eventually([&] { return visibleWindows().empty(); }));

    // The byte E9 is not valid UTF-8 here. The name must pass from one process to the other as raw
    // bytes, since a conversion to text would lose the file.
    const auto video = folder / "home" / "Videos" / std::string("Caf\xE9.mkv");
    test::writeFile(video, "a video");
    auto& second = launch({video.string()});
    EXPECT_TRUE(exitedWith(second.waitForExit(60s), 0)) << second.standardError();
    ASSERT_TRUE(showsOneMainWindow()) << "the first instance's window comes forward";
    // Window ids are compared, which tells a window shown again from a new one with the same
    // title.
    EXPECT_EQ(visibleWindows().front(), window) << "the same window, not a second one";
    EXPECT_TRUE(test::eventually([&] { return first.standardError().find("Opening 1 files") != std::string::npos; }))
        << first.standardError();
    EXPECT_TRUE(first.running());
}

TEST_F(DesktopApplicationTest, AfterAKilledInstanceTheNextLaunchIsTheFirst) {
    auto& crashed = launch();
    ASSERT_TRUE(showsOneMainWindow()) << crashed.standardError();
    // SIGKILL cannot be caught, so the application has no chance to remove its socket.
    crashed.signal(SIGKILL);
    crashed.waitForExit();
    ASSERT_TRUE(fs::exists(socket())) << "a killed instance leaves its socket behind";
    ASSERT_TRUE(test::eventually([&] { return visibleWindows().empty(); }));

    // Nobody listens on the socket left behind, and the launch must not take it for a running
    // instance and end.
    auto& next = launch();
    ASSERT_TRUE(showsOneMainWindow()) << next.standardError();
    EXPECT_TRUE(next.running());
    auto& third = launch();
    EXPECT_TRUE(exitedWith(third.waitForExit(60s), 0)) << "the next launch took the socket over";
}

TEST_F(DesktopApplicationTest, TwoLaunchesAtOnceGiveOneInstance) {
    auto& one = launch();
    auto& other = launch();
    ASSERT_TRUE(test::eventually([&] { return !one.running() || !other.running(); }, 60s));
    // Either launch may win, so the roles are given out only once one of them has ended.
    auto& ended = one.running() ? other : one;
    auto& stayed = one.running() ? one : other;
    EXPECT_TRUE(exitedWith(ended.waitForExit(), 0)) << ended.standardError();
    ASSERT_TRUE(showsOneMainWindow()) << stayed.standardError();
    // Gives a late second window, or a late end of the remaining instance, time to show itself.
    std::this_thread::sleep_for(1s);
    EXPECT_TRUE(stayed.running());
    EXPECT_EQ(visibleWindows().size(), 1u);
}

TEST_F(DesktopApplicationTest, TheUITestCopyRunsAlongsideOnItsOwnSettings) {
    // The ordinary settings, which a UI test must never touch.
    const auto settings = folder / "config" / "Vistagon" / "app.norvedal.vistagon.json";
    test::writeFile(settings, R"({"serverAddress":"192.168.1.4","showMenuBarExtra":false})");
    auto& ordinary = launch();
    ASSERT_TRUE(showsOneMainWindow()) << ordinary.standardError();

    // A copy of the executable beside bundle keys that name the UI-test bundle.
    const auto copy = test::binaryFolder() / ("uitests-" + std::to_string(::getpid()));
    fs::create_directories(copy);
    // Removes the copy even when an ASSERT leaves the test early. The program started from it may
    // still be running then; on Linux, removing the name leaves the running file intact.
    struct Remove {
        fs::path folder;
        ~Remove() { fs::remove_all(folder); }
    } remove{copy};
    // A hard link gives the executable a real path inside the copy. A symbolic link would resolve
    // to the build folder, away from the Info.json written below.
    fs::create_hard_link(test::binaryFolder() / "Vistagon", copy / "Vistagon");
    // A folder cannot be hard-linked, so the resources are reached through a symbolic link.
    fs::create_directory_symlink(test::binaryFolder() / "VistagonServer_VistagonServer.bundle",
                                 copy / "VistagonServer_VistagonServer.bundle");
    test::writeFile(copy / "Info.json", R"({"CFBundleIdentifier":"app.norvedal.vistagon.uitests"})");
    // A scene whose TV cannot be found: no TV search, no marker.
    auto& uiTest = launch({"--ui-testing", "-uiTestScene", "idle", "-uiTestTelevision", "http://127.0.0.1:9/d.xml",
                           "-uiTestLibrary", "/videos||/more|"},
                          copy / "Vistagon");
    // Both instances give their window the same title, so two are expected.
    ASSERT_TRUE(test::eventually([&] { return visibleWindows().size() == 2; }, 60s)) << uiTest.standardError();
    EXPECT_TRUE(uiTest.running());
    EXPECT_TRUE(ordinary.running());
    EXPECT_TRUE(fs::exists(socket("app.norvedal.vistagon.uitests")));
    // Compared as text, so even writing the same values back in another layout would fail.
    EXPECT_EQ(test::readFile(settings), R"({"serverAddress":"192.168.1.4","showMenuBarExtra":false})");
    const auto seeded = folder / "config" / "Vistagon" / "app.norvedal.vistagon.uitests.json";
    ASSERT_TRUE(test::eventually([&] { return fs::exists(seeded); }));
    const auto stored = nlohmann::json::parse(test::readFile(seeded));
    // The empty pieces of "/videos||/more|" are dropped, and the slashes are stored escaped.
    EXPECT_EQ(stored.value("mediaFolders", ""), R"(["\/videos","\/more"])");
    EXPECT_EQ(stored.value("serverAddress", ""), "127.0.0.1");
    EXPECT_FALSE(fs::exists(folder / "home" / "scene-ready"));
}

TEST_F(DesktopApplicationTest, AFileOpenedThroughTheDesktopEntryReachesTheRunningInstance) {
    if (!test::haveProgram("xdg-open") || !test::haveProgram("xdg-mime"))
        GTEST_SKIP() << "needs xdg-utils";
    // The installed desktop entry, pointing at this build.
    const std::string entryName = "app.norvedal.vistagon.desktop";
    auto entry = test::readFile(test::binaryFolder().parent_path() / "share" / "applications" / entryName);
    // Replaces only the program after "Exec=" and keeps its arguments: "Exec=name %U" becomes
    // "Exec=" with this build's path and then " %U". The multiline option lets the pattern match
    // at the start of a line within the file.
    entry = std::regex_replace(entry, std::regex("^Exec=\\S+ ", std::regex::multiline),
                               "Exec=" + (test::binaryFolder() / "Vistagon").string() + " ");
    // %U is where the opened file is put in; without it the launch would receive no file.
    ASSERT_NE(entry.find(" %U\n"), std::string::npos);
    // Entries in the private data folder come before the system's, so an installed copy of the
    // application is not started instead.
    test::writeFile(folder / "data" / "applications" / entryName, entry);
    auto& first = launch();
    ASSERT_TRUE(showsOneMainWindow()) << first.standardError();

    const auto video = folder / "home" / "a.mkv";
    // A real one-second clip, so that its type can be told from its content as well as from its
    // name.
    fs::copy_file(test::ffmpegFixture("opened.mkv", {"-f", "lavfi", "-i", "color=c=blue:s=64x48:d=1"}), video);
    std::vector<std::string> env{"env"};
    for (const auto& [name, value] : environment())
        env.push_back(name + "=" + value);
    // Puts env and the private variables in front of a command, so that the xdg tools and whatever
    // they start see the same folders and display as the first launch.
    auto run = [&](std::vector<std::string> command) {
        auto argv = env;
        argv.insert(argv.end(), command.begin(), command.end());
        return test::runCommand(argv);
    };
    // The choice is written to the private configuration folder, so the user's own default player
    // stays as it is.
    const auto defaulted = run({"xdg-mime", "default", entryName, "video/x-matroska"});
    ASSERT_EQ(defaulted.exitStatus, 0) << defaulted.standardError;
    // The launch xdg-open starts has no namespace of its own: it only hands over and ends.
    const auto opened = run({"xdg-open", video.string()});
    EXPECT_EQ(opened.exitStatus, 0) << opened.standardError;
    EXPECT_TRUE(test::eventually([&] {
        // The first line shows that the handover arrived, the second that the file then went on to
        // be opened.
        return first.standardError().find("Another launch handed over 1 files") != std::string::npos
               && first.standardError().find("Opening 1 files") != std::string::npos;
    })) << first.standardError();
}

TEST_F(DesktopApplicationTest, SigtermQuitsAsTheMenuDoes) {
    auto& running = launch();
    ASSERT_TRUE(showsOneMainWindow()) << running.standardError();
    running.signal(SIGTERM);
    // Code 0 means the application handled the signal and ended by itself; the signal's default
    // action would end it without an exit code, which exitedWith refuses.
    EXPECT_TRUE(exitedWith(running.waitForExit(30s), 0)) << running.standardError();
    EXPECT_NE(running.standardError().find("Quitting"), std::string::npos) << "through the main window's quit";
}

}  // namespace
}  // namespace vistagon
