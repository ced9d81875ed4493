/*
 * Works out what the main window shows around its tiles and carries actions from the tray, the
 * file manager and the photo picker to the model. The text, colour and content functions only
 * compute a value, while the others change the window state or start tasks on the main executor.
 * Sheets and popovers open by setting an optional in MainWindowState. Installed handlers and
 * started tasks hold references to the model, and the handlers to the state too, so these must
 * outlive them.
 */
#include "Vistagon/Core/MainWindow/MainWindowState.h"

#include <utility>

#include <boost/asio/awaitable.hpp>

#include "Vistagon/Core/MainWindow/OpenFiles.h"
#include "Vistagon/Core/ModelTask.h"
#include "Vistagon/Core/TelevisionsModel.h"
#include "VistagonServer/ResourceBundle.h"

namespace vistagon {

// keyAction relies on this to keep window keys from acting beneath a sheet or popover, so a new
// one needs its field added here. The picker counts by its flag, because photoTelevision keeps its
// value after the picker closes.
bool MainWindowState::presentsSomething() const {
    return streamTelevision->has_value() || renamingTelevision->has_value() || settingsTelevision->has_value()
           || libraryBrowserTelevision->has_value() || volumePopoverDevice->has_value()
           || trackPopoverDevice->has_value() || showPhotoPicker.get() || pendingOpen->has_value();
}

std::string emptyStateText(bool scanning) {
    return scanning ? localized("Looking for TVs…") : localized("No TVs found. Turn on your TV and refresh.");
}

std::optional<ErrorBanner> errorBanner(const std::optional<std::string>& error,
                                       const std::optional<std::string>& pendingReport) {
    if (!error)
        return std::nullopt;
    // An error is certain at this point, so an absent report compares unequal and gives false.
    return ErrorBanner{*error, pendingReport == error};
}

WindowContent windowContent(const TelevisionsModel& model, const std::optional<std::string>& pendingReport) {
    WindowContent content;
    content.searching = model.scanning.get();
    content.refreshEnabled = !model.scanning.get() && !model.busy.get();
    if (model.televisions->empty())
        content.emptyState = emptyStateText(model.scanning.get());
    content.status = model.playbackStatus.get();
    content.banner = errorBanner(model.error.get(), pendingReport);
    return content;
}

bool measureContentHeight(MainWindowState& state, double height, bool reduceMotion) {
    // Read before the new height is stored; afterwards every measurement would look like a later
    // one.
    const bool first = !state.contentHeight->has_value();
    state.contentHeight.set(height);
    // With motion allowed, a first height of 400 returns false and a following 520 returns true.
    return !first && !reduceMotion;
}

// An unknown setting is not equal to false, so motion stays on.
bool reducesMotion(std::optional<bool> desktopAnimations) { return desktopAnimations == false; }

TitleMark titleMark(bool windowActive) {
    if (windowActive)
        return {seaGlass, Colour{1, 1, 1, 0.85}};
    return {Colour{1, 1, 1, 0.35}, Colour{1, 1, 1, 0.4}};
}

void appear(TelevisionsModel& model, MainWindowState& state, const MainWindowServices& services,
            const AppearHooks& hooks) {
    if (hooks.installOpenLibrary) {
        // The device function is copied into the handler and asked at each use, so the browser
        // opens for the TV that Now Playing shows at that moment.
        hooks.installOpenLibrary([&model, &state, device = hooks.nowPlayingDevice] {
            openLibraryFor(model, state, device ? device() : std::nullopt);
        });
    }
    if (hooks.installFileHandler) {
        // The services are captured by value, since the handler runs after this call has returned.
        hooks.installFileHandler([&model, &state, services](std::vector<std::filesystem::path> files) {
            const CommandContext context{CommandOrigin::finder, nullptr};
            ModelTask::start(services.main, openFiles(model, state, std::move(files), services, context));
        });
    }
}

void openLibraryFor(const TelevisionsModel& model, MainWindowState& state,
                    const std::optional<std::string>& nowPlayingDevice) {
    if (!nowPlayingDevice)
        return;
    // A device that is no longer listed leaves the browser's state untouched.
    if (auto television = model.television(*nowPlayingDevice))
        state.libraryBrowserTelevision.set(std::move(television));
}

bool present(const TelevisionsModel& model, MainWindowState& state, std::optional<WindowPresentation> presentation) {
    if (!presentation || model.televisions->empty())
        return false;
    const auto& first = model.televisions->front();
    switch (*presentation) {
    case WindowPresentation::libraryWindow: return true;
    case WindowPresentation::televisionSettings: state.settingsTelevision.set(first); break;
    // Popovers are keyed by device URL, whereas the settings sheet holds a copy of the TV.
    case WindowPresentation::tracks: state.trackPopoverDevice.set(first.controlURL); break;
    case WindowPresentation::sound: state.volumePopoverDevice.set(first.controlURL); break;
    }
    return false;
}

void photosPicked(TelevisionsModel& model, const MainWindowState& state, std::vector<std::filesystem::path> picked,
                  boost::asio::any_io_executor main) {
    const auto& television = state.photoTelevision.get();
    if (picked.empty() || !television)
        return;
    // A new pick ends the one before it, silently, and starts once that one has let go of the model: a cancelled
    // import may still hold the busy guard, which would drop the new one.
    auto previous = model.photosExport.get();
    if (previous)
        previous->cancel();
    // The lambda captures nothing on purpose. A coroutine's parameters live in its own frame, but
    // captures would live in this local closure, which is gone once photosPicked returns while the
    // import is still running.
    auto importing = [](TelevisionsModel& model, std::optional<ModelTask> previous,
                        std::vector<std::filesystem::path> picked, Television television) -> asio::awaitable<void> {
        // Cancelling above only asks the old task to stop; this waits until it has ended.
        if (previous)
            co_await previous->wait();
        co_await model.importPicks(std::move(picked), std::move(television));
    };
    // Replaces the old task in the model, so that the next pick finds this one to cancel.
    model.photosExport.set(
        ModelTask::start(std::move(main), importing(model, std::move(previous), std::move(picked), *television)));
}

void photoPickerClosed(TelevisionsModel& model, MainWindowState& state, std::vector<std::filesystem::path> picked,
                       boost::asio::any_io_executor main) {
    // Cleared for a cancelled picker as well; the empty pick then ends in photosPicked without
    // disturbing a running import.
    state.showPhotoPicker.set(false);
    photosPicked(model, state, std::move(picked), std::move(main));
}

}  // namespace vistagon
