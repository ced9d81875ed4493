// vistagon-dev's windows as a developer runs them: each subcommand that shows one writes a grab of it on a private
// display, the tile gallery writes one picture per situation, a display that cannot be had is one sentence, and the
// window's tray puts what a TV plays on a private session bus for playerctl.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "tests/support/BackgroundProgram.h"
#include "tests/support/Commands.h"
#include "tests/support/Eventually.h"
#include "tests/support/ExternalTools.h"
#include "tests/support/PrivateDisplay.h"
#include "tests/support/PrivateNetwork.h"
#include "tests/support/TestSupport.h"

namespace vistagon::test {
namespace {

namespace fs = std::filesystem;

// The zero defaults matter for a map of sizes: looking up a missing name with `[]` makes an entry
// of height 0.
struct PictureSize {
    std::uint32_t width = 0;
    std::uint32_t height = 0;
};

/// The size a PNG's header gives; none for anything else.
std::optional<PictureSize> pictureSize(const fs::path& file) {
    std::ifstream in(file, std::ios::binary);
    // The first 24 bytes of a PNG: 8 of signature, 4 of chunk length, 4 of chunk type, then width
    // and height of 4 bytes each.
    unsigned char header[24] = {};
    // A file that is missing or shorter than the header fails here, so a grab that was never
    // written gives no size.
    if (!in.read(reinterpret_cast<char*>(header), sizeof header))
        return std::nullopt;
    static const unsigned char signature[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n'};
    if (!std::equal(signature, signature + 8, header))
        return std::nullopt;
    // PNG numbers have their highest byte first: 0, 0, 2, 28 is 2 * 256 + 28 = 540. Each byte is
    // widened before its shift, since a shift by 24 could overflow a signed int.
    const auto number = [&](int at) {
        return std::uint32_t(header[at]) << 24 | std::uint32_t(header[at + 1]) << 16
               | std::uint32_t(header[at + 2]) << 8 | std::uint32_t(header[at + 3]);
    };
    return PictureSize{number(16), number(20)};
}

/// `folder`, made first: a background program's output goes there.
fs::path outputFolder(const fs::path& folder) {
    fs::create_directories(folder);
    return folder;
}

// Puts the built tool's path in front, so {"tiles"} becomes the two-element command line that
// `runCommand` and `BackgroundProgram` take.
std::vector<std::string> tool(std::vector<std::string> arguments) {
    arguments.insert(arguments.begin(), (binaryFolder() / "vistagon-dev").string());
    return arguments;
}

/// A private X display for the tool's windows, drawn by Qt's software renderer; no Wayland.
class ToolDisplay {
public:
    // The display has to be up before its name can go into DISPLAY, and a test makes this object
    // before it starts a tool that shows a window.
    ToolDisplay()
        : display_(std::make_unique<PrivateDisplay>()), variable_("DISPLAY", display_->display()),
          wayland_("WAYLAND_DISPLAY", nullptr), platform_("QT_QPA_PLATFORM", std::string("xcb")),
          backend_("QT_QUICK_BACKEND", std::string("software")) {}

    // An empty display name means that the private display did not start; tests assert this before
    // they run a tool.
    bool ready() const { return !display_->display().empty(); }

private:
    // The order of these members counts: they are made from top to bottom and destroyed from
    // bottom to top, so the environment is restored before the display goes.
    std::unique_ptr<PrivateDisplay> display_;
    ScopedEnvironment variable_;
    ScopedEnvironment wayland_;
    ScopedEnvironment platform_;
    ScopedEnvironment backend_;
};

/// A library folder with one short video, "Film.mkv".
fs::path filmFolder(const fs::path& folder) {
    // A test picture of 320x240 at 10 frames a second with a tone. Its 30 seconds are the length
    // that the tray test reads back, so the two change together.
    const auto clip =
        ffmpegFixture("dev-views-film.mkv",
                      {"-f", "lavfi", "-i", "testsrc=duration=30:size=320x240:rate=10", "-f", "lavfi", "-i",
                       "sine=duration=30", "-c:v", "libx264", "-preset", "ultrafast", "-c:a", "aac", "-shortest"});
    fs::create_directories(folder);
    // The name given here is used elsewhere: the browser case searches for "Film" and the tray
    // test expects that title. Overwriting lets the same folder be filled twice.
    fs::copy_file(clip, folder / "Film.mkv", fs::copy_options::overwrite_existing);
    return folder;
}

/// `simulate-tv` on loopback, announced by SSDP; its description URL once it listens.
struct SimulatedTelevision {
    // The port is chosen here rather than by the program, because `descriptionURL` needs it. It
    // was merely free when asked for, so a test waits for `listening` before it uses the URL.
    explicit SimulatedTelevision(const fs::path& folder)
        : port(std::to_string(unusedLoopbackPort())),
          program(tool({"simulate-tv", "--address", "127.0.0.1", "--port", port, "--name", "Den", "--ssdp"}),
                  outputFolder(folder)) {}
    // The program prints "descriptionURL" when it is up; false when that did not appear in the
    // time `eventually` allows, which the tests report with the program's error output.
    bool listening() {
        return eventually([&] { return program.standardOutput().find("descriptionURL") != std::string::npos; });
    }
    std::string descriptionURL() const { return "http://127.0.0.1:" + port + "/dmr/description.xml"; }

    // Stays above `program`, whose arguments read it while the object is being made.
    std::string port;
    BackgroundProgram program;
};

// Two failures are kept apart by exit status: 64 for arguments that make no sense, 1 for good
// arguments with nowhere to show a window. The first loop passes with or without a display because
// arguments are checked first.
TEST(DevViews, RefusesBadArgumentsAndSaysWhenThereIsNoDisplay) {
    TemporaryFolder folder;
    // Refused before any display is looked for: the usage line of the subcommand.
    const std::vector<std::vector<std::string>> refused = {
        {"window", folder.path().string()},
        {"window", folder.path().string(), "--address", "127.0.0.1", "--port", "eighty"},
        {"window", "--address", "127.0.0.1"},
        {"tiles"},
        {"tiles", "--gallery"},
        {"library", folder.path().string(), "--show", "grid"},
        {"library", "--show", "picker"},
        {"library", "--show", "list"},
        {"library", folder.path().string(), "--scope", "everything", "--show", "list"},
        {"settings", "advanced", "--show"},
    };
    // The library cases show the rules: "grid" is no known view, a picker needs a video, a list
    // needs a folder, and "everything" is no scope.
    for (const auto& arguments : refused) {
        const auto result = runCommand(tool(arguments));
        // The last argument is in the message because several cases share a subcommand.
        EXPECT_EQ(result.exitStatus, 64) << arguments.front() << " " << arguments.back();
        EXPECT_TRUE(result.standardError.starts_with("Usage: vistagon-dev " + arguments.front()))
            << result.standardError;
    }

    // These hold until the end of the test. The Qt platform goes too: one set by the caller, such
    // as offscreen, would need no display.
    const ScopedEnvironment display("DISPLAY", nullptr);
    const ScopedEnvironment wayland("WAYLAND_DISPLAY", nullptr);
    const ScopedEnvironment platform("QT_QPA_PLATFORM", nullptr);
    const std::vector<std::vector<std::string>> shown = {
        {"window", folder.path().string(), "--address", "127.0.0.1"},
        {"tiles", "--gallery", (folder.path() / "gallery").string()},
        {"library", folder.path().string(), "--show", "list"},
        {"settings", "--show"},
    };
    for (const auto& arguments : shown) {
        const auto result = runCommand(tool(arguments));
        EXPECT_EQ(result.exitStatus, 1) << arguments.front();
        // The whole text is compared, so a further line on standard error, from Qt for instance,
        // fails the test as well.
        EXPECT_EQ(result.standardError, "vistagon-dev " + arguments.front()
                                            + " needs a display: neither a Wayland compositor nor an X display can "
                                              "be reached.\n");
    }
    // Without --show the subcommands print as they did, with no display.
    const auto sections = runCommand(tool({"library", folder.path().string()}));
    EXPECT_EQ(sections.exitStatus, 0) << sections.standardError;
    EXPECT_NE(sections.standardOutput.find("\"sections\""), std::string::npos);
}

// Runs the gallery once, reads the size of each picture and then compares heights between
// situations, which shows that the window was laid out anew for each without comparing pixels.
TEST(DevViews, TheGalleryWritesOnePictureOfTheWindowPerSituation) {
    ASSERT_TRUE(haveProgram("Xvfb")) << "Xvfb comes with scripts/install-dependencies";
    ToolDisplay display;
    ASSERT_TRUE(display.ready());
    TemporaryFolder folder;
    const auto gallery = folder.path() / "gallery";
    const auto result = runCommand(tool({"tiles", "--gallery", gallery.string()}));
    // Fatal, since the loop below throws when the gallery folder was never made.
    ASSERT_EQ(result.exitStatus, 0) << result.standardError;

    // Keyed by situation, so that the checks below do not depend on the number in a file's name:
    // "05-playing.png" would be stored as "playing".
    std::map<std::string, PictureSize> pictures;
    for (const auto& entry : fs::directory_iterator(gallery)) {
        const auto size = pictureSize(entry.path());
        ASSERT_TRUE(size) << entry.path();
        EXPECT_EQ(size->width, 540u) << "the main window's width: " << entry.path();
        // "01-no-sample.png": the situation without its number.
        pictures[entry.path().stem().string().substr(3)] = *size;
        EXPECT_NE(result.standardOutput.find(entry.path().string()), std::string::npos) << "each file is printed";
    }
    // Further situations in the folder are accepted; a missing one is reported here by name.
    for (const char* situation : {"no-sample", "idle", "stopped", "loading", "playing", "paused", "unavailable",
                                  "photo-queue", "slideshow", "resume-offer", "up-next", "sleep-timer", "busy"})
        EXPECT_TRUE(pictures.contains(situation)) << situation;
    // Each picture shows its own situation, not the one before: the rows a tile shows change the window's height.
    EXPECT_GT(pictures["up-next"].height, pictures["playing"].height) << "the Up Next rows";
    EXPECT_GT(pictures["resume-offer"].height, pictures["idle"].height) << "the resume row";
    EXPECT_GT(pictures["slideshow"].height, pictures["idle"].height) << "the photo rows";
    // A missing picture would count as height 0 and satisfy this line, so the check of the names
    // above has to cover it.
    EXPECT_LT(pictures["unavailable"].height, pictures["idle"].height) << "no bottom bar";
}

// The tests here look for TVs by SSDP and expect exactly one, a count that devices on a real
// network could change. Each body returns at once where `inside` is false, before it starts a
// program.
class DevViewsOnNetwork : public PrivateNetworkTest {};

// The simulated TV is started and listening before the first grab, because the sheet case reads
// its description and the window's search has to find it.
TEST_F(DevViewsOnNetwork, EachViewWritesAGrabOfItsWindow) {
    if (!inside())
        return;
    ASSERT_TRUE(haveProgram("Xvfb")) << "Xvfb comes with scripts/install-dependencies";
    ToolDisplay display;
    ASSERT_TRUE(display.ready());
    TemporaryFolder folder;
    const auto media = filmFolder(folder.path() / "media");
    SimulatedTelevision television(folder.path() / "tv");
    ASSERT_TRUE(television.listening()) << television.program.standardError();
    // One port serves both runs of `window`, which follow one another: `runCommand` comes back
    // with an exit status, so the first has ended by then.
    const auto port = std::to_string(unusedLoopbackPort());

    struct Case {
        std::string name;
        std::vector<std::string> arguments;
        std::uint32_t width;
        /// 0: any.
        std::uint32_t height;
        /// A line it prints on the way.
        std::string printed = {};
    };
    const std::vector<Case> cases = {
        {"window", {"window", media.string(), "--address", "127.0.0.1", "--port", port}, 540, 0},
        {"list", {"library", media.string(), "--show", "list"}, 920, 620},
        {"browser", {"library", media.string(), "--query", "Film", "--unwatched", "--show", "browser"}, 560, 520},
        {"picker", {"library", "--show", "picker", (media / "Film.mkv").string()}, 380, 0},
        {"settings", {"settings", "--show"}, 540, 0},
        {"remote", {"settings", "remote", "--show"}, 540, 0, "{\"value\":\"remote\",\"write\":\"settingsPage\"}\n"},
        {"sheet", {"settings", "--tv", television.descriptionURL(), "--show"}, 440, 0},
    };
    // Each case writes a picture of its own name, so a grab left by an earlier case cannot pass
    // for this one. The trace puts the case's name into failures that do not mention it.
    for (const auto& shown : cases) {
        SCOPED_TRACE(shown.name);
        const auto picture = folder.path() / (shown.name + ".png");
        auto arguments = shown.arguments;
        // Added to a copy, after the case's own arguments; for the picker it thus follows the
        // video's path.
        arguments.insert(arguments.end(), {"--screenshot", picture.string()});
        const auto result = runCommand(tool(arguments));
        ASSERT_EQ(result.exitStatus, 0) << result.standardError;
        const auto size = pictureSize(picture);
        ASSERT_TRUE(size);
        EXPECT_EQ(size->width, shown.width);
        if (shown.height != 0) {
            EXPECT_EQ(size->height, shown.height);
        }
        // For the cases whose height is 0 this is the one check on height; it catches a window
        // grabbed with next to nothing in it.
        EXPECT_GT(size->height, 100u);
        // A case that names no line keeps the default, which is found at once.
        EXPECT_NE(result.standardOutput.find(shown.printed), std::string::npos) << result.standardOutput;
    }
    // The window's grab waited for the first TV search, which found the simulated TV.
    const auto again = runCommand(tool({"window", media.string(), "--address", "127.0.0.1", "--port", port,
                                        "--screenshot", (folder.path() / "found.png").string()}));
    EXPECT_NE(again.standardError.find("Found 1 UPnP"), std::string::npos) << again.standardError;
}

// Order carries this test: the bus first, then its address in the environment, then the TV and the
// window that join them, and the playing last, so that the bus can be seen without a player before
// it is seen with one.
TEST_F(DevViewsOnNetwork, TheTrayPutsWhatATelevisionPlaysOnTheSessionBus) {
    if (!inside())
        return;
    for (const char* program : {"Xvfb", "dbus-daemon", "playerctl"})
        ASSERT_TRUE(haveProgram(program)) << program << " comes with scripts/install-dependencies";
    ToolDisplay display;
    ASSERT_TRUE(display.ready());
    TemporaryFolder folder;
    const auto media = filmFolder(folder.path() / "media");
    // A bus of this test's own, never the user's.
    BackgroundProgram bus({"/usr/bin/dbus-daemon", "--session", "--nofork", "--print-address=1"},
                          outputFolder(folder.path() / "bus"));
    // The daemon prints its address as one line on descriptor 1; the newline shows that the
    // address is complete, not cut off halfway.
    ASSERT_TRUE(eventually([&] { return bus.standardOutput().find('\n') != std::string::npos; }));
    const auto address = bus.standardOutput().substr(0, bus.standardOutput().find('\n'));
    // Set before the window and playerctl start, as they find the bus by this variable; without it
    // they would look for the user's own.
    const ScopedEnvironment session("DBUS_SESSION_BUS_ADDRESS", address);

    SimulatedTelevision television(folder.path() / "tv");
    ASSERT_TRUE(television.listening()) << television.program.standardError();
    BackgroundProgram window(tool({"window", media.string(), "--address", "127.0.0.1", "--port",
                                   std::to_string(unusedLoopbackPort()), "--tray"}),
                             outputFolder(folder.path() / "window"));
    // The film starts only after the window knows the TV; otherwise the check for no player would
    // prove nothing about a window that is following one.
    ASSERT_TRUE(eventually([&] { return window.standardError().find("Found 1 UPnP") != std::string::npos; }))
        << window.standardError();
    // Nothing plays yet: no player on the bus.
    EXPECT_EQ(runCommand({"playerctl", "-l"}).standardOutput.find("vistagon"), std::string::npos);

    // Another sender of this computer plays the film on the TV; the window follows the TV's samples.
    BackgroundProgram play(
        tool({"play", media.string(), (media / "Film.mkv").string(), "--tv", television.descriptionURL(), "--address",
              "127.0.0.1", "--port", std::to_string(unusedLoopbackPort())}),
        outputFolder(folder.path() / "play"));
    // The title is the file's name without its extension. A minute leaves time for `play` to
    // start, the TV to take the film and the window to notice.
    ASSERT_TRUE(eventually(
        [&] {
            return runCommand({"playerctl", "-p", "vistagon", "metadata", "xesam:title"}).standardOutput == "Film\n";
        },
        std::chrono::seconds(60)))
        << window.standardError() << play.standardError();
    // Read without waiting, since the title above has shown that the player is there.
    EXPECT_EQ(runCommand({"playerctl", "-p", "vistagon", "status"}).standardOutput, "Playing\n");
    // MPRIS gives lengths in microseconds: 30 s * 1000000 = 30000000.
    EXPECT_EQ(runCommand({"playerctl", "-p", "vistagon", "metadata", "mpris:length"}).standardOutput, "30000000\n");
    // Asks for the property over D-Bus itself. gdbus prints the reply as a tuple holding one
    // variant, hence the brackets and the comma in the expected text.
    const auto identity = runCommand({"gdbus", "call", "--session", "--dest", "org.mpris.MediaPlayer2.vistagon",
                                      "--object-path", "/org/mpris/MediaPlayer2", "--method",
                                      "org.freedesktop.DBus.Properties.Get", "org.mpris.MediaPlayer2", "Identity"});
    EXPECT_EQ(identity.standardOutput, "(<'Vistagon'>,)\n") << identity.standardError;
    // Both end here while the TV and the bus still run; those two go when the scope closes, the TV
    // first.
    play.end();
    window.end();
}

}  // namespace
}  // namespace vistagon::test
