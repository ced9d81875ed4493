/*
 * Drives the rename dialog and the question of which TV gets waiting files, as functions over the
 * model and the window state. Each dialog hangs on one optional in that state: renamingTelevision
 * or pendingOpen. Confirming copies out what it needs and empties the optional before acting, so
 * the dialog closes whatever comes of the action. A rename is finished when its call returns,
 * while playback goes on in a task.
 */
#include "Vistagon/Core/MainWindow/MainWindowDialogs.h"

#include <utility>

#include "Platform/Text.h"
#include "Vistagon/Core/ErrorSentence.h"
#include "Vistagon/Core/MainWindow/MainWindowState.h"
#include "Vistagon/Core/ModelTask.h"
#include "Vistagon/Core/TelevisionsModel.h"
#include "VistagonServer/ResourceBundle.h"
#include "VistagonServer/Television/TelevisionNames.h"

namespace vistagon {

void beginRename(MainWindowState& state, const Television& television) {
    // The draft still holds the text of the last rename, so it is replaced before the change below
    // tells observers that a TV is being renamed.
    state.televisionNameDraft.set(tileName(television));
    state.renamingTelevision.set(television);
}

std::optional<std::string> renameMessage(const std::optional<Television>& television) {
    if (!television)
        return std::nullopt;
    return localized("Vistagon and your AI assistants will use this name. The TV calls itself “{}” and keeps that "
                     "name in its own menus.",
                     television->deviceName);
}

void confirmRename(TelevisionsModel& model, MainWindowState& state, const MainWindowServices& services) {
    // A copy, because the state is emptied before the TV is used.
    auto television = state.renamingTelevision.get();
    if (!television)
        return;
    state.renamingTelevision.set(std::nullopt);
    renameTelevision(model, *television, state.televisionNameDraft.get(), services.updateNowPlaying);
}

void cancelRename(MainWindowState& state) { state.renamingTelevision.set(std::nullopt); }

bool renameTelevision(TelevisionsModel& model, const Television& television, const std::optional<std::string>& name,
                      const std::function<void()>& updateNowPlaying) {
    std::optional<Television> renamed;
    try {
        renamed = TelevisionNames::setName(name, television, *model.storage.preferences);
    } catch (...) {
        // Not stored means not renamed: the tile keeps the name the TV will still have after a restart.
        model.error.set(errorSentence(std::current_exception()));
        return false;
    }
    const auto& listed = model.televisions.get();
    for (std::size_t index = 0; index < listed.size(); ++index) {
        // The control URL identifies the TV, since the name is the very thing that changes. If the
        // TV has left the list, no entry matches, yet the name is stored and the result is still
        // true.
        if (listed[index].controlURL != television.controlURL)
            continue;
        model.televisions.modify([&](std::vector<Television>& televisions) { televisions[index] = *renamed; });
        break;
    }
    if (updateNowPlaying)
        updateNowPlaying();
    return true;
}

std::optional<TelevisionChoice> televisionChoice(const TelevisionsModel& model, const MainWindowState& state) {
    const auto& pending = state.pendingOpen.get();
    if (!pending)
        return std::nullopt;
    TelevisionChoice choice;
    choice.title = localized("Play on Which TV?");
    // One file shows its name, three show “3 files”. The name is repaired because a path's bytes
    // need not be valid UTF-8.
    choice.message = pending->size() == 1 ? text::repairedUTF8(pending->front().filename().native())
                                          : localized("{} files", pending->size());
    for (const auto& television : model.reachableTelevisions())
        choice.buttons.push_back({television.controlURL, tileName(television)});
    return choice;
}

void chooseTelevision(TelevisionsModel& model, MainWindowState& state, const std::string& device,
                      boost::asio::any_io_executor main) {
    // Copied out before pendingOpen is emptied; with nothing pending this is an empty list.
    auto files = state.pendingOpen.get().value_or(std::vector<std::filesystem::path>());
    state.pendingOpen.set(std::nullopt);
    // Looked up only now, as the list may have changed while the dialog was up. When the TV is
    // gone, the files have already been dropped.
    auto television = model.television(device);
    if (!television)
        return;
    const CommandContext context{CommandOrigin::finder, nullptr};
    ModelTask::start(std::move(main), model.enqueueVideos(std::move(files), std::move(*television), context));
}

void cancelTelevisionChoice(MainWindowState& state) { state.pendingOpen.set(std::nullopt); }

}  // namespace vistagon
