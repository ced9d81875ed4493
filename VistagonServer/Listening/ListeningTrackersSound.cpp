// The TV's own sound while anybody listens: taken away for the first listener, given back after the last one.

#include <exception>
#include <utility>

#include "VistagonServer/Listening/ListeningTrackers.h"

namespace vistagon {

asio::awaitable<void> ListeningTrackers::reconcileSound(std::string controlURL) {
    const auto started = listeners_.find(controlURL);
    if (started == listeners_.end() || started->second.reconciling)
        co_return;
    started->second.reconciling = true;
    const Television television = started->second.television;

    // Joins and leaves that come while the TV answers are seen here: the entry is read afresh after every call.
    for (;;) {
        const auto entry = listeners_.find(controlURL);
        if (entry == listeners_.end())
            break;
        const bool listened = !entry->second.members.empty();
        if (listened && !entry->second.silenced)
            co_await silenceTelevision(controlURL, television);
        else if (!listened && entry->second.silenced)
            co_await restoreTelevision(controlURL, television);
        else
            break;
    }

    const auto entry = listeners_.find(controlURL);
    if (entry == listeners_.end())
        co_return;
    entry->second.reconciling = false;
    if (entry->second.members.empty() && !entry->second.silenced)
        listeners_.erase(entry);
}

asio::awaitable<void> ListeningTrackers::trackHere(std::string controlURL) {
    co_await reconcileSound(controlURL);
    for (;;) {
        const auto entry = listeners_.find(controlURL);
        if (entry == listeners_.end() || !entry->second.reconciling)
            co_return;
        try {
            co_await clock_.sleep(reconcilePoll);
        } catch (const std::exception&) {
            // Only the flag ends the wait.
        }
    }
}

asio::awaitable<void> ListeningTrackers::silenceTelevision(const std::string& controlURL,
                                                           const Television& television) {
    std::optional<TelevisionVolume> volume;
    try {
        volume = co_await television.volume();
    } catch (const std::exception&) {
    }
    if (volume && (volume->muted || volume->level == 0)) {
        // Already quiet: nothing to change now, nothing to give back later.
        if (const auto entry = listeners_.find(controlURL); entry != listeners_.end()) {
            entry->second.restoresSound = false;
            entry->second.silenced = true;
        }
        co_return;
    }
    if (volume) {
        bool lowered = false;
        try {
            co_await television.setVolume(0);
            lowered = true;
        } catch (const std::exception&) {
        }
        if (lowered) {
            if (const auto entry = listeners_.find(controlURL); entry != listeners_.end()) {
                entry->second.restoredLevel = volume->level;
                entry->second.silenced = true;
            }
            co_return;
        }
    }
    if (!listeners_.contains(controlURL))
        co_return;
    bool muted = false;
    try {
        co_await television.setMuted(true);
        muted = true;
    } catch (const std::exception&) {
    }
    // Marked silenced even when muting failed too: a TV without volume control is not asked again.
    if (const auto entry = listeners_.find(controlURL); entry != listeners_.end()) {
        entry->second.restoresSound = muted;
        entry->second.silenced = true;
    }
}

asio::awaitable<void> ListeningTrackers::restoreTelevision(const std::string& controlURL,
                                                           const Television& television) {
    auto entry = listeners_.find(controlURL);
    const auto level = entry->second.restoredLevel;
    const bool unmute = entry->second.restoresSound;
    // Failures are let go: the TV may be gone, and the next listener starts from a clean state.
    if (level) {
        try {
            co_await television.setVolume(*level);
        } catch (const std::exception&) {
        }
    }
    if (unmute) {
        try {
            co_await television.setMuted(false);
        } catch (const std::exception&) {
        }
    }
    entry = listeners_.find(controlURL);
    if (entry == listeners_.end())
        co_return;
    entry->second.silenced = false;
    entry->second.restoresSound = false;
    entry->second.restoredLevel.reset();
}

}  // namespace vistagon
