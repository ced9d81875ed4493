/*
 * Decides from the arguments and settings it is given which commands and which tray icon to show;
 * it keeps no state, so callers ask again after a change.
 */
#include "Vistagon/Core/ApplicationCommands.h"

#include "Platform/BundleInfo.h"
#include "Platform/Defaults.h"

namespace vistagon::ApplicationCommands {

bool checkForUpdatesEnabled(bool hasUpdates, bool canCheck) { return hasUpdates && canCheck; }

bool sendFeedbackShown(const BundleInfo& bundle) { return bundle.supportAddress().has_value(); }

bool showsMenuBarExtra(Defaults& defaults) { return defaults.boolValue(showMenuBarExtraKey).value_or(true); }

std::string_view trayIcon(bool hasItem) { return hasItem ? playingIcon : idleIcon; }

}  // namespace vistagon::ApplicationCommands
