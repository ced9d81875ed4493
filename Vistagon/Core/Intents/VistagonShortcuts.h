#pragma once

#include <string>
#include <variant>
#include <vector>

#include "Vistagon/Core/Intents/Intents.h"

namespace vistagon {

/// One ready-made shortcut: an intent with its parameters, offered without the user building anything. No assistant
/// listens for the phrases here; the shortcuts become the launcher actions of the application's .desktop file, which
/// run the command line's verb and show the sentence as a notification.
struct AppShortcut {
    using Intent = std::variant<ContinueWatchingIntent, PlayNextVideoIntent, PauseResumeIntent, PlayVideoIntent,
                                SetSleepTimerIntent>;

    Intent intent;
    /// What one says, each followed by the application's name.
    std::vector<std::string> phrases;
    std::string shortTitle;
    /// The symbol the platform's shortcut shows.
    std::string systemImageName;
    /// The freedesktop icon name the launcher action shows in its place.
    std::string iconName;
    /// The verb of "Vistagon --intent" that performs the intent as it is here.
    std::string verb;

    bool operator==(const AppShortcut&) const = default;
};

/// The application's shortcuts; nothing in it calls this but the launcher's files.
struct VistagonShortcuts {
    /// The five shortcuts, made anew at each call, in the order shown: Continue Watching, Next Episode, Pause or
    /// Resume, Play Video (no video chosen: the application asks) and Sleep Timer (30 minutes). Stop and volume are
    /// verbs of the command line only.
    static std::vector<AppShortcut> appShortcuts();
};

}  // namespace vistagon
