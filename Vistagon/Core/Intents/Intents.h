#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include <boost/asio/awaitable.hpp>

#include "Vistagon/Core/Intents/SleepTimerChoice.h"
#include "Vistagon/Core/Intents/VideoEntity.h"

namespace vistagon {

class Clock;
struct IntentActions;

// The seven intents: each waits until the application has installed its actions (`IntentActions::waitUntilReady`),
// calls one action and answers the sentence it returns, word for word. An absent action answers "" (an empty
// dialog); an action's failure, and the wait's, is thrown unchanged. `perform` runs on the main executor; `actions`
// and `clock` outlive the call. Cancelling it during the wait calls no action.

/// "Play Video on TV": the `play` action with the file the video's id names.
struct PlayVideoIntent {
    /// Absent: no video chosen yet; a front end asks for one (the chooser) before `perform`, which otherwise answers
    /// as for a video not in the library.
    std::optional<VideoEntity> video;

    boost::asio::awaitable<std::string> perform(IntentActions& actions, Clock& clock) const;
    bool operator==(const PlayVideoIntent&) const = default;
};

/// "Continue Watching": the `continueWatching` action.
struct ContinueWatchingIntent {
    boost::asio::awaitable<std::string> perform(IntentActions& actions, Clock& clock) const;
    bool operator==(const ContinueWatchingIntent&) const = default;
};

/// "Play Next Episode": the `transport` action with `next`.
struct PlayNextVideoIntent {
    boost::asio::awaitable<std::string> perform(IntentActions& actions, Clock& clock) const;
    bool operator==(const PlayNextVideoIntent&) const = default;
};

/// "Pause or Resume the TV": the `transport` action with `togglePause`; the action decides which.
struct PauseResumeIntent {
    boost::asio::awaitable<std::string> perform(IntentActions& actions, Clock& clock) const;
    bool operator==(const PauseResumeIntent&) const = default;
};

/// "Stop the TV": the `transport` action with `stop`.
struct StopTVIntent {
    boost::asio::awaitable<std::string> perform(IntentActions& actions, Clock& clock) const;
    bool operator==(const StopTVIntent&) const = default;
};

/// "Set TV Volume": the `setVolume` action with the level as given (the action clamps what it sends).
struct SetTVVolumeIntent {
    /// Offered as 0…100.
    std::int64_t level = 0;

    boost::asio::awaitable<std::string> perform(IntentActions& actions, Clock& clock) const;
    bool operator==(const SetTVVolumeIntent&) const = default;
};

/// "Set Sleep Timer": the `setSleepTimer` action with the choice's timer, counted from the moment after the wait.
struct SetSleepTimerIntent {
    SleepTimerChoice choice = SleepTimerChoice::thirty;

    boost::asio::awaitable<std::string> perform(IntentActions& actions, Clock& clock) const;
    bool operator==(const SetSleepTimerIntent&) const = default;
};

}  // namespace vistagon
