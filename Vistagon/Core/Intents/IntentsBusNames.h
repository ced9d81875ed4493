#pragma once

// The intents on the session bus: the one contract of the application's bus object and of the command line that
// calls it. Every method answers as soon as its intent has ended, however long that takes, so that intents run side
// by side; a caller that leaves the bus cancels its intent.
namespace vistagon::IntentsBus {

/// The name the application claims right after its single-instance claim; a D-Bus service file starts it.
inline constexpr const char* name = "app.norvedal.vistagon";
inline constexpr const char* path = "/app/norvedal/vistagon/Intents";
inline constexpr const char* interface = "app.norvedal.vistagon.Intents";

// The intents, each answering its sentence "s" ("" for an empty dialog).

/// (s id): the video a `VideoEntity` id names.
inline constexpr const char* playVideo = "PlayVideo";
inline constexpr const char* continueWatching = "ContinueWatching";
inline constexpr const char* playNextEpisode = "PlayNextEpisode";
inline constexpr const char* pauseOrResume = "PauseOrResume";
inline constexpr const char* stopTV = "StopTV";
/// (i level).
inline constexpr const char* setTVVolume = "SetTVVolume";
/// (s choice): the raw value of a `SleepTimerChoice`.
inline constexpr const char* setSleepTimer = "SetSleepTimer";

// The videos, each answering "a(sss)": id, title and detail of each `VideoEntity`.

inline constexpr const char* suggestedVideos = "SuggestedVideos";
/// (s text).
inline constexpr const char* findVideos = "FindVideos";
/// (as ids).
inline constexpr const char* videos = "Videos";

/// Asks the user for a video in the application's chooser and answers its id "s"; a chooser closed without a choice
/// answers `cancelled`.
inline constexpr const char* chooseVideo = "ChooseVideo";

/// An intent's failure; the error's text is its sentence.
inline constexpr const char* failure = "app.norvedal.vistagon.Intents.Failure";
/// An intent that was cancelled before it ended.
inline constexpr const char* cancelled = "app.norvedal.vistagon.Intents.Cancelled";

}  // namespace vistagon::IntentsBus
