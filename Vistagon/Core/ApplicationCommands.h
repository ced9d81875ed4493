#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace vistagon {

class BundleInfo;
class Defaults;

/// The application's own menu commands and its tray icon: when each is offered, decided here and shown by the
/// windows as it stands.
namespace ApplicationCommands {

/// The setting that shows the tray icon (the menu-bar extra); on unless it holds false.
inline constexpr std::string_view showMenuBarExtraKey = "showMenuBarExtra";
/// The tray icon's images: nothing playing or paused, and an item on a TV.
inline constexpr std::string_view idleIcon = "MenuBarTV";
inline constexpr std::string_view playingIcon = "MenuBarTVPlaying";
/// The tray icon's tooltip and accessible name.
inline constexpr std::string_view trayName = "Vistagon";

/// "Check for Updates…" can be chosen: an update service (none in UI-test mode) that can check now.
bool checkForUpdatesEnabled(bool hasUpdates, bool canCheck);
/// "Send Feedback…" is in the Help menu only with a support address.
bool sendFeedbackShown(const BundleInfo& bundle);
/// Whether the tray icon is shown now.
bool showsMenuBarExtra(Defaults& defaults);
/// The tray icon's image for whether the menu-bar model holds an item (playing or paused).
std::string_view trayIcon(bool hasItem);

}  // namespace ApplicationCommands

}  // namespace vistagon
