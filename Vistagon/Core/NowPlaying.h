#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>

#include "Platform/Clock.h"
#include "Vistagon/Core/Observed.h"
#include "VistagonServer/Playback/VideoURL.h"

namespace vistagon {

/// What the desktop's Now Playing controls and media keys show and call: the item of the one TV whose video this
/// computer plays there, and the handlers behind the keys. Knows nothing of TVs: the television model owns one,
/// writes its item and installs its handlers; the desktop's adapter publishes the item and calls the handlers.
/// Used on the model's executor only.
class NowPlaying {
    ChangeSignal changes_;

public:
    /// What one TV plays, as the controls show it.
    struct Item {
        /// The TV's device URL.
        std::string device;
        std::string title;
        /// Whole seconds; absent when unknown.
        std::optional<std::int64_t> duration;
        /// Whole seconds at `sampledAt`.
        std::int64_t position = 0;
        WallTime sampledAt;
        /// False when paused (or otherwise not playing).
        bool playing = false;
        /// What the artwork's frame is taken from: the library file, else the link the TV plays.
        std::optional<VideoURL> artworkSource;
        /// Whether seeking and skipping are offered.
        bool seekable = false;
        bool hasPrevious = false;
        bool hasNext = false;

        bool operator==(const Item&) const = default;
    };

    /// The actions behind the keys; each returns at once, its work running as a task of the model.
    struct Handlers {
        /// The play key with true, the pause key with false.
        std::function<void(bool playing)> setPlaying;
        std::function<void()> togglePlayPause;
        std::function<void()> stop;
        /// A relative jump: +30 forward, -10 back.
        std::function<void(std::int64_t seconds)> skip;
        /// A new absolute position in whole seconds.
        std::function<void(std::int64_t seconds)> seek;
        std::function<void()> previous;
        std::function<void()> next;
    };

    NowPlaying() = default;
    NowPlaying(const NowPlaying&) = delete;
    NowPlaying& operator=(const NowPlaying&) = delete;

    /// Set by the owner after creation; absent: the keys do nothing.
    std::optional<Handlers> handlers;

    /// The item last set; observers hear only of a different one (every field counts, the sample's time too).
    Observed<std::optional<Item>> item{"item", changes_};

    /// Makes `item` current; absent clears what the controls show.
    void setItem(std::optional<Item> value) { item.set(std::move(value)); }
};

}  // namespace vistagon
