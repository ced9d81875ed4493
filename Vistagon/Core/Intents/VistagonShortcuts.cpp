/*
 * Lists the ready-made shortcuts as plain values, each tying an intent to its phrases, title, two
 * icon names and command-line verb.
 */
#include "Vistagon/Core/Intents/VistagonShortcuts.h"

namespace vistagon {

// Each row fills AppShortcut by position, so its values follow the order of the fields there.
// Phrases end in a space because the application's name is appended. An intent of another type
// must first join the AppShortcut::Intent variant.
std::vector<AppShortcut> VistagonShortcuts::appShortcuts() {
    // The icons are the freedesktop names nearest to the symbols: a moon stands for the sleep timer.
    return {
        {ContinueWatchingIntent{},
         {"Continue watching in ", "Resume my show in "},
         "Continue Watching",
         "play.tv",
         "media-playback-start",
         "continue"},
        {PlayNextVideoIntent{},
         {"Play the next episode in ", "Next episode in "},
         "Next Episode",
         "forward.end",
         "media-skip-forward",
         "next"},
        {PauseResumeIntent{},
         {"Pause the TV in ", "Resume the TV in "},
         "Pause or Resume",
         "playpause",
         "media-playback-pause",
         "pause"},
        {PlayVideoIntent{}, {"Play a video with "}, "Play Video", "film", "video-x-generic", "play"},
        {SetSleepTimerIntent{SleepTimerChoice::thirty},
         {"Set a sleep timer in "},
         "Sleep Timer",
         "moon.zzz",
         "weather-clear-night",
         "sleep"},
    };
}

}  // namespace vistagon
