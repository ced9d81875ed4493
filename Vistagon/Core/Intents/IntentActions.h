#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>

#include <boost/asio/awaitable.hpp>

#include "VistagonServer/Library/SleepTimer.h"

namespace vistagon {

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
};

}  // namespace vistagon
