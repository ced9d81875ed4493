/*
 * Decides what the assistants page shows from the stored settings and the outcome of the last
 * registration. A registration writes its outcome into two members, one for success and one for
 * failure, and the next read of the state turns them into the page. Nothing here announces a
 * change, so the caller has to read the state again after registering. The confirmation text is
 * only supplied; asking the user first is up to the caller.
 */
#include "Vistagon/Core/Settings/AIAssistantsSettings.h"

#include "Platform/Defaults.h"
#include "Platform/Text.h"
#include "VistagonServer/Library/LibraryFolders.h"
#include "VistagonServer/ResourceBundle.h"

namespace vistagon {

AIAssistantsState aiAssistantsState(const AIAssistantsInputs& inputs) {
    const auto address = text::trimmedWhitespaceAndNewlines(inputs.address);
    AIAssistantsState state;
    state.row.title = localized("AI assistants");
    // The first match wins: a registration result hides the hints, and with neither a folder nor
    // an address the folder hint comes first, the address hint only once a folder exists.
    if (inputs.status)
        state.row.detail = *inputs.status;
    else if (inputs.folders.empty())
        state.row.detail = localized("Add a folder to the library first, so the assistants have videos to search.");
    else if (address.empty())
        state.row.detail = localized("Set the computer address on the General tab first.");
    else
        state.row.detail = localized("Claude or ChatGPT can search the library and play on your TVs. Files outside "
                                     "the library are shared only after you allow them on this computer.");
    // Tested apart from the text, so a success sentence leaves the buttons usable. An address of
    // spaces alone is trimmed to nothing and disables them.
    state.buttonsEnabled = !inputs.folders.empty() && !address.empty() && !inputs.busy;
    state.error = inputs.error;
    return state;
}

AssistantConfirmation assistantConfirmation(AssistantApp app) {
    if (app == AssistantApp::claude)
        return {localized("Install Vistagon MCP for Claude Desktop?"),
                localized("Claude will be able to search your media library folders and start playback on TVs on "
                          "your local network."),
                localized("Install")};
    return {localized("Add Vistagon to ChatGPT Desktop?"),
            localized("The local plugin can search your media library folders and start playback on a TV on your "
                      "network."),
            localized("Add Local Plugin")};
}

AIAssistantsSettings::AIAssistantsSettings(Services services) : services_(std::move(services)) {}

AIAssistantsInputs AIAssistantsSettings::inputs() const {
    AIAssistantsInputs inputs;
    // The stored list, else the older one-folder setting.
    inputs.folders = LibraryFolders::load(services_.defaults);
    inputs.address = services_.defaults.stringValue("serverAddress").value_or("");
    inputs.busy = services_.busy && services_.busy();
    inputs.status = status_;
    inputs.error = error_;
    return inputs;
}

AIAssistantsState AIAssistantsSettings::state() const { return aiAssistantsState(inputs()); }

void AIAssistantsSettings::registerWith(AssistantApp app) {
    // Both go first, so a failed second try does not leave the earlier success sentence beside its
    // error.
    status_.reset();
    error_.reset();
    // Read again at this moment, so the registration gets the settings as they are now and not as
    // they were when the page was drawn.
    const auto current = inputs();
    const auto folder = current.folders.empty() ? std::string() : current.folders.front().string();
    const auto address = std::string(text::trimmedWhitespaceAndNewlines(current.address));
    const auto& registration = app == AssistantApp::claude ? services_.addToClaudeDesktop : services_.addToChatGPT;
    try {
        if (registration)
            registration(folder, address);
    } catch (const std::exception& error) {
        error_ = error.what();
        return;
    }
    // Reached only when no exception ended the registration, so failed tries are not counted as
    // use of the feature.
    if (services_.featureUsed)
        services_.featureUsed(app == AssistantApp::claude ? Analytics::Feature::claude : Analytics::Feature::chatGPT);
    status_ = app == AssistantApp::claude
                  ? localized("Vistagon registered. Restart Claude Desktop.")
                  : localized("Plugin ready. Restart ChatGPT and install Vistagon from Plugins.");
}

}  // namespace vistagon
