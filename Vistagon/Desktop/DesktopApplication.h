#pragma once

#include <filesystem>
#include <functional>
#include <string>
#include <vector>

namespace vistagon {

class TelevisionsModel;

/// The desktop application: its services, the one-instance claim, the television model, the windows, the tray icon
/// and the menus, made in the order of `ApplicationStartup` and run on Qt's event loop, which is the main executor.
class DesktopApplication {
public:
    /// What other front ends add to the start; each may be empty. Called once, on the GUI thread.
    struct FrontEnds {
        /// What the main window does with opened files (a batch, on the GUI thread).
        std::function<void(TelevisionsModel&, std::vector<std::filesystem::path>)> openFiles;
        /// Register this executable's MCP command with an assistant (the settings' AI Assistants page); each throws
        /// the registration's sentence.
        std::function<void(const std::string& folder, const std::string& address)> addToClaudeDesktop;
        std::function<void(const std::string& folder, const std::string& address)> addToChatGPT;
    };

    /// Runs the application with the process's arguments (after `Defaults::setArguments`). Returns the exit status,
    /// or ends the process: 0 at once when another instance took over, else when the user quits.
    static int run(int argc, char** argv, FrontEnds frontEnds = {});

    /// Chooses Qt's platform for a display that can be reached now; false when there is none (Qt would end the
    /// process). Before the application object is made.
    static bool chooseDisplay();
    /// The application's names, the Basic style and Adwaita's icons where the desktop's theme lacks a name. After the
    /// application object is made.
    static void applyLook();
};

}  // namespace vistagon
