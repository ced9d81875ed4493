/*
 * Decides between hiding, quitting and staying when the window closes, and bounds the wait for the
 * quit hook.
 */
#include "Vistagon/Core/MainWindow/WindowLifecycle.h"

#include <exception>
#include <utility>

#include "Platform/AsyncDeadline.h"
#include "Platform/Defaults.h"

namespace vistagon {

bool runsInTray(Defaults& defaults, bool trayAvailable) {
    return trayAvailable && defaults.boolValue("showMenuBarExtra").value_or(true);
}

CloseAction closeAction(Defaults& defaults, bool trayAvailable, bool refusedElsewhere) {
    // The tray is asked first, so a refusal by another handler does not prevent hiding.
    if (runsInTray(defaults, trayAvailable))
        return CloseAction::hide;
    return refusedElsewhere ? CloseAction::stay : CloseAction::quit;
}

asio::awaitable<void> waitBeforeQuitting(std::function<asio::awaitable<void>()> beforeQuitting, Clock& clock) {
    if (!beforeQuitting)
        co_return;
    try {
        // Called inside the `try`, so a hook that throws before it returns its awaitable is caught
        // as well.
        auto hook = beforeQuitting();
        auto waiting = withDeadline(clock, quitHookLimit, std::move(hook));
        co_await std::move(waiting);
    } catch (const std::exception&) {
        // A failed hook has nothing left to wait for; the application quits all the same.
    }
}

}  // namespace vistagon
