#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>

#include <boost/asio/awaitable.hpp>

#include "VistagonServer/Library/SleepTimer.h"

namespace vistagon {

class Clock;

/// The actions the intents call, installed by the television model: each runs on the model's executor and returns
/// the one sentence the intent shows, or throws `IntentFailure` with the sentence that says why not. Cancelling an
/// action's coroutine ends its waits with the cancellation error. One holder per application, owned by its core;
/// every action is absent until the model installs them together.
struct IntentActions {
    enum class Transport { togglePause, stop, next };

    /// Plays a library video file on the TV the model chooses.
    std::function<boost::asio::awaitable<std::string>(std::filesystem::path file)> play;
    /// Plays the first video of the continue-watching list.
    std::function<boost::asio::awaitable<std::string>()> continueWatching;
    std::function<boost::asio::awaitable<std::string>(Transport)> transport;
    /// A level meant to lie within 0…100; the TV gets it clamped.
    std::function<boost::asio::awaitable<std::string>(std::int64_t level)> setVolume;
    /// No timer switches the timer off.
    std::function<boost::asio::awaitable<std::string>(std::optional<SleepTimer>)> setSleepTimer;

    /// The most readiness tests an intent makes, and the pause after each.
    static constexpr int readinessTests = 40;
    static constexpr std::chrono::milliseconds readinessPause{250};

    /// Every intent's first step: returns once the actions are installed, as `play` shows (the model installs all
    /// five together). Returns at once when they are; otherwise tests again after each pause of 0.25 s on `clock`,
    /// and throws `IntentFailure` ("Vistagon is not ready yet. Open it and try again.") after the 40th pause, with no
    /// 41st test. Cancelling the caller ends the wait with `operation_aborted`. Runs on the main executor, where the
    /// actions are installed.
    boost::asio::awaitable<void> waitUntilReady(Clock& clock) const;
};

}  // namespace vistagon
