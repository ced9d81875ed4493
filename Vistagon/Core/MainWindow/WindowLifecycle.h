#pragma once

#include <chrono>
#include <functional>

#include <boost/asio/awaitable.hpp>

namespace vistagon {

class Clock;
class Defaults;

/// What closing the main window does.
enum class CloseAction {
    /// The window hides and the application runs on in the tray.
    hide,
    /// The application quits.
    quit,
    /// Another handler refused the close: the window stays.
    stay,
};

/// Whether the application runs on with no window shown: while "showMenuBarExtra" is on (missing, or not a Bool,
/// counts as on) and a tray shows its icon. Without a tray nothing would be left to bring the window back.
bool runsInTray(Defaults& defaults, bool trayAvailable);

/// Closing the main window: it hides while the application runs in the tray; otherwise the application quits,
/// unless another handler of the close refused it. Reads the setting anew each time.
CloseAction closeAction(Defaults& defaults, bool trayAvailable, bool refusedElsewhere);

/// The longest the quit waits for the application's quit hook.
inline constexpr std::chrono::seconds quitHookLimit{2};

/// Quitting (the tray, Ctrl+Q, SIGTERM): awaits `beforeQuitting`, which the caller has taken out of its place so that
/// it runs once, for at most 2 s on `clock`; then the application may end. A hook that fails or is missing ends the
/// wait at once; one that runs longer is cancelled. Never throws. Runs on the main executor.
boost::asio::awaitable<void> waitBeforeQuitting(std::function<boost::asio::awaitable<void>()> beforeQuitting,
                                                Clock& clock);

}  // namespace vistagon
