// Where the alert program shows its alert: the displays it can reach now, and the platforms asked for.
#include "Vistagon/Desktop/QtConfirmationAlert.h"

#include <gtest/gtest.h>

#include <map>
#include <optional>

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include "tests/support/Commands.h"
#include "tests/support/PrivateDisplay.h"
#include "tests/support/TestSupport.h"

namespace vistagon {
namespace {

namespace fs = std::filesystem;

/// A Unix socket that listens as a Wayland compositor's does; nothing is ever accepted.
class ListeningSocket {
public:
    // Close-on-exec keeps programs started by the test from inheriting the descriptor and holding
    // the socket open after this object has gone.
    explicit ListeningSocket(const fs::path& path) : descriptor_(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0)) {
        // Zeroed first and filled to at most one byte short of the array, so the path always ends
        // in a null.
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        path.native().copy(address.sun_path, sizeof(address.sun_path) - 1);
        EXPECT_EQ(::bind(descriptor_, reinterpret_cast<const sockaddr*>(&address), sizeof(address)), 0) << path;
        // Listening is enough for a client's connect to succeed: the kernel queues the connection,
        // so no thread has to accept it.
        EXPECT_EQ(::listen(descriptor_, 8), 0);
    }
    // Closing stops the listening but leaves the socket's file in the folder.
    ~ListeningSocket() { ::close(descriptor_); }
    ListeningSocket(const ListeningSocket&) = delete;
    ListeningSocket& operator=(const ListeningSocket&) = delete;

private:
    int descriptor_;
};

TEST(QtConfirmationAlertTests, ShowsOnlyWhereAWindowCanBeSeenNow) {
    ASSERT_TRUE(test::haveProgram("Xvfb")) << "Xvfb is installed by scripts/install-dependencies.";
    const test::PrivateDisplay x;
    ASSERT_FALSE(x.display().empty()) << "Xvfb did not start.";
    test::TemporaryFolder runtime;
    // Created in the runtime folder under a plain name, so a case can reach it through
    // XDG_RUNTIME_DIR plus the name or through the full path alone.
    const ListeningSocket compositor(runtime / "wayland-7");
    const std::string folder = runtime.path().string();
    // Each row pairs a whole environment with the platform list expected from it; nullopt means
    // that no platform can show a window. For example, "offscreen;xcb" with a live DISPLAY comes
    // down to "xcb", while "eglfs" is kept with no display variable at all.
    const struct {
        std::map<std::string, std::string> environment;
        std::optional<std::string> platforms;
    } cases[] = {
        {{}, std::nullopt},
        {{{"DISPLAY", ":999"}}, std::nullopt},
        {{{"DISPLAY", x.display()}}, "xcb"},
        {{{"WAYLAND_DISPLAY", "wayland-7"}, {"XDG_RUNTIME_DIR", folder}}, "wayland"},
        {{{"WAYLAND_DISPLAY", "wayland-7"}, {"XDG_RUNTIME_DIR", folder}, {"DISPLAY", x.display()}}, "wayland;xcb"},
        {{{"WAYLAND_DISPLAY", folder + "/wayland-7"}}, "wayland"},
        // A compositor that has gone, or one the runtime folder cannot locate.
        {{{"WAYLAND_DISPLAY", "wayland-8"}, {"XDG_RUNTIME_DIR", folder}, {"DISPLAY", x.display()}}, "xcb"},
        {{{"WAYLAND_DISPLAY", "wayland-7"}}, std::nullopt},
        // Chosen platforms: kept in their order when they can show a window now.
        {{{"QT_QPA_PLATFORM", "offscreen"}, {"DISPLAY", x.display()}}, std::nullopt},
        {{{"QT_QPA_PLATFORM", "minimal"}}, std::nullopt},
        {{{"QT_QPA_PLATFORM", "offscreen;xcb"}, {"DISPLAY", x.display()}}, "xcb"},
        {{{"QT_QPA_PLATFORM", "xcb"}, {"WAYLAND_DISPLAY", "wayland-7"}, {"XDG_RUNTIME_DIR", folder}}, std::nullopt},
        {{{"QT_QPA_PLATFORM", "wayland"}, {"XDG_RUNTIME_DIR", folder}}, std::nullopt},
        {{{"QT_QPA_PLATFORM", "xcb;wayland-egl"},
          {"WAYLAND_DISPLAY", "wayland-7"},
          {"XDG_RUNTIME_DIR", folder},
          {"DISPLAY", x.display()}},
         "xcb;wayland-egl"},
        {{{"QT_QPA_PLATFORM", "eglfs"}}, "eglfs"},
    };
    for (const auto& [environment, platforms] : cases) {
        // The lookup reads the row's map instead of the process environment, so the machine's own
        // DISPLAY cannot change a result. A missing name gives nullopt, which differs from an
        // empty value.
        const auto chosen = QtConfirmationAlert::platforms([&environment](const char* name) {
            const auto found = environment.find(name);
            return found == environment.end() ? std::nullopt : std::optional<std::string>(found->second);
        });
        // The environment is spelled out in the failure message, since the rows have no names.
        std::string shown;
        for (const auto& [name, value] : environment)
            shown += name + "=" + value + " ";
        EXPECT_EQ(chosen, platforms) << shown;
    }
}

}  // namespace
}  // namespace vistagon
