#pragma once

#include <functional>
#include <optional>
#include <string>

namespace vistagon {

/// The alert program that `AlertProcessPrompt` starts for each request: reads the request from standard input,
/// shows it with `QtConfirmationPrompt` and writes the answer to standard output (`AlertProtocol`). The end of
/// standard input closes the alert as declined: the session that asked has gone. Without a display that can show a
/// window it answers "declined" at once, and when its display goes away while the alert is open, Qt ends the
/// program without an answer, which its caller also counts as declined.
class QtConfirmationAlert {
public:
    /// Reads one variable of the environment; none when it is not set.
    using Environment = std::function<std::optional<std::string>(const char* name)>;

    /// What QT_QPA_PLATFORM must be for Qt to show the alert to the person at this computer: the Wayland
    /// compositor (WAYLAND_DISPLAY) and then X (DISPLAY), each only when it accepts a connection now, or the
    /// platforms QT_QPA_PLATFORM names, without those that cannot be reached and without those that show no window
    /// to anyone ("offscreen", "minimal"). None when nothing is left.
    static std::optional<std::string> platforms(const Environment& environment);

    /// Whether Qt's platform of that name draws windows nobody sees.
    static bool showsNoWindow(const std::string& platform);

    /// The program: `argc` and `argv` as `main` received them. Returns the exit status, or ends the process.
    static int run(int argc, char** argv);
};

}  // namespace vistagon
