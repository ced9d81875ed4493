#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "Vistagon/Core/NowPlaying.h"
#include "Vistagon/Core/Observed.h"
#include "VistagonServer/Library/SleepTimer.h"

namespace vistagon {

/// What the tray's menu shows of the TV that plays (the Now Playing item, the TV's name, volume and sleep timer) and
/// the actions its buttons call. The television model writes the observed fields and installs the actions; the tray
/// only reads and calls. One per application, owned by its core. Used on the model's executor only.
class MenuBarModel {
    ChangeSignal changes_;

public:
    MenuBarModel() = default;
    MenuBarModel(const MenuBarModel&) = delete;
    MenuBarModel& operator=(const MenuBarModel&) = delete;

    // Observed: each tells its observers only of a value that differs from the one it holds. When `item` is absent
    // the others hold their empty values.

    Observed<std::optional<NowPlaying::Item>> item{"item", changes_};
    /// The name of the TV that `item` describes.
    Observed<std::string> televisionName{"televisionName", changes_};
    /// Whether that TV's volume can be read and set.
    Observed<bool> supportsVolume{"supportsVolume", changes_, false};
    /// Its last known level, 0…100.
    Observed<std::optional<std::int64_t>> volumeLevel{"volumeLevel", changes_};
    Observed<bool> muted{"muted", changes_, false};
    Observed<std::optional<SleepTimer>> sleepTimer{"sleepTimer", changes_};

    void setItem(std::optional<NowPlaying::Item> value) { item.set(std::move(value)); }
    void setSleepTimer(std::optional<SleepTimer> value) { sleepTimer.set(std::move(value)); }

    /// The short text of a sleep timer at `now` ("End", "30 min"), for the tray and the tiles alike.
    static std::string sleepTimerLabel(const SleepTimer& timer, SleepTimer::Date now) {
        return timer.remainingText(now);
    }

    /// Every observed field's changes, with the field's name.
    Subscription observeFields(std::function<void(std::string_view field)> callback) {
        return changes_.subscribe(std::move(callback));
    }

    // Actions, set once at start; each returns at once and acts on the TV of the Now Playing item at the call.

    std::optional<NowPlaying::Handlers> handlers;
    /// Steps the volume by a signed amount.
    std::function<void(std::int64_t step)> changeVolume;
    std::function<void()> toggleMute;
    /// Reads the volume and mute again.
    std::function<void()> refreshVolume;
    /// Opens the library browser of the main window; set by the window, not by the model.
    std::function<void()> openLibrary;
};

}  // namespace vistagon
