#pragma once

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "Vistagon/Core/Analytics.h"
#include "Vistagon/Core/Settings/SettingsWindow.h"

namespace vistagon {

class Defaults;

/// The two assistants the page registers Vistagon with.
enum class AssistantApp { claude, chatGPT };

/// The confirmation sheet before a registration.
struct AssistantConfirmation {
    std::string title;
    std::string message;
    std::string confirmButton;
    bool operator==(const AssistantConfirmation&) const = default;
};

/// Everything the AI Assistants page shows.
struct AIAssistantsState {
    SettingsRow row;
    /// Both buttons, "Claude…" and "ChatGPT…".
    bool buttonsEnabled = false;
    /// The red footer.
    std::optional<std::string> error;
    bool operator==(const AIAssistantsState&) const = default;
};

/// What the page is decided from.
struct AIAssistantsInputs {
    std::vector<std::filesystem::path> folders;
    std::string address;
    bool busy = false;
    std::optional<std::string> status;
    std::optional<std::string> error;
};

/// The page for these inputs. Pure.
AIAssistantsState aiAssistantsState(const AIAssistantsInputs& inputs);

/// The sheet that asks before registering with `app`.
AssistantConfirmation assistantConfirmation(AssistantApp app);

/// The AI Assistants page: gathers the first library folder and this computer's address from the standard
/// settings, registers the MCP command with an assistant once the user confirmed, and shows the result or the error.
/// Used on the main executor.
class AIAssistantsSettings {
public:
    /// Registers with one assistant: the first folder's path and the trimmed address; throws the registration's
    /// sentence when it fails.
    using Register = std::function<void(const std::string& folder, const std::string& address)>;

    struct Services {
        Defaults& defaults;
        /// Whether a command of the television model runs; none: never.
        std::function<bool()> busy = {};
        /// `AIAssistants::addToClaudeDesktop` with the running executable.
        Register addToClaudeDesktop = {};
        /// `AIAssistants::addToCodex` with the running executable and the home folder.
        Register addToChatGPT = {};
        /// `Analytics::featureUsed`; none: nothing.
        std::function<void(Analytics::Feature)> featureUsed = {};
    };

    explicit AIAssistantsSettings(Services services);

    AIAssistantsState state() const;
    AIAssistantsInputs inputs() const;

    /// The confirmed registration: clears both texts, then shows the success sentence or the red error.
    void registerWith(AssistantApp app);

private:
    Services services_;
    std::optional<std::string> status_;
    std::optional<std::string> error_;
};

}  // namespace vistagon
