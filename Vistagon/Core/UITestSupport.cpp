/*
 * Turns an application run into a reproducible UI-test run by replacing its stored settings and
 * adjusting the model's storage. decide needs both the launch argument and the bundle suffix; its
 * answer is meant to become the active flag that the constructor takes. seedDefaults then rebuilds
 * the settings from the launch values, and storage overrides the server, monitoring and search
 * options.
 */
#include "Vistagon/Core/UITestSupport.h"

#include <algorithm>
#include <filesystem>

#include "Platform/BundleInfo.h"
#include "Platform/Defaults.h"
#include "Platform/Text.h"
#include "Vistagon/Core/UITestScene.h"
#include "VistagonServer/Library/LibraryFolders.h"

namespace vistagon {

bool UITestSupport::decide(const std::vector<std::string>& arguments, const BundleInfo& bundle) {
    const bool flagged = std::find(arguments.begin(), arguments.end(), argument) != arguments.end();
    const auto identifier = bundle.nonEmptyString(BundleKeys::identifier);
    return flagged && identifier && identifier->ends_with(identifierSuffix);
}

UITestSupport::UITestSupport(bool active, std::shared_ptr<Defaults> defaults,
                             std::optional<std::string> bundleIdentifier)
    : active_(active), defaults_(std::move(defaults)), bundleIdentifier_(std::move(bundleIdentifier)) {}

std::optional<int> UITestSupport::port(const std::optional<std::int64_t>& value) {
    // Above 65535 is no port either: the server would fail to start on it.
    if (!value || *value < 1 || *value > 65535)
        return std::nullopt;
    // The range check above makes the narrowing lossless: 65535 passes, while 0 and 65536 have
    // already given none.
    return static_cast<int>(*value);
}

std::optional<int> UITestSupport::remotePort() const {
    if (!active_)
        return std::nullopt;
    return port(defaults_->intValue(remotePortKey));
}

// Does not ask active_ itself, unlike remotePort; storage calls it after its own check.
int UITestSupport::serverPort() const { return port(defaults_->intValue(serverPortKey)).value_or(defaultServerPort); }

std::vector<std::string> UITestSupport::libraryPaths(std::string_view value) {
    const auto parts = text::nonEmptyParts(value, "|");
    return {parts.begin(), parts.end()};
}

void UITestSupport::seedDefaults() {
    if (!active_ || !bundleIdentifier_)
        return;
    // Read before the wipe: a value stored by an earlier run would be gone after it.
    const auto library = defaults_->stringValue(libraryKey);
    const auto address = defaults_->stringValue(addressKey).value_or(std::string(serverAddress));
    defaults_->removeAll();
    // Without the launch value no folder setting is stored; a value of bars alone, such as "|",
    // stores an empty list. Relative pieces are resolved against the current directory.
    if (library) {
        std::vector<std::filesystem::path> folders;
        for (const auto& piece : libraryPaths(*library))
            folders.push_back(std::filesystem::absolute(piece));
        defaults_->setString(LibraryFolders::storageKey, LibraryFolders::json(folders));
    }
    defaults_->setString("serverAddress", address);
    // Asked after the wipe, so a port stored by an earlier run no longer counts, while one given
    // as a launch argument still does.
    if (remotePort())
        defaults_->setBool("phoneRemoteEnabled", true);
}

std::optional<std::string> UITestSupport::requestedSceneValue() const {
    if (!active_)
        return std::nullopt;
    return defaults_->stringValue(sceneKey);
}

// An unknown scene name, such as "Idle" with a capital, counts as no scene, so the TV search stays
// on.
TelevisionsModel::Storage UITestSupport::storage(TelevisionsModel::Storage live) const {
    if (!active_)
        return live;
    live.server = TelevisionsModel::Storage::Endpoint{std::string(serverAddress), serverPort()};
    live.monitorInterval = 0.5;
    live.findsCastDevices = false;
    // A search would list other TVs beside the scene's own.
    live.searchesTelevisions = !UITestScene::scene(requestedSceneValue().value_or("")).has_value();
    return live;
}

}  // namespace vistagon
