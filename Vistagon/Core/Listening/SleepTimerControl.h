#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "Platform/Clock.h"
#include "VistagonServer/Library/SleepTimer.h"

// What a TV tile's sleep-timer menu shows and offers, decided from the TV's entry in the model's sleep timers. The
// model sets and clears the entry (`TelevisionsModel::chooseSleepTimer`); counting down is the model's work.
namespace vistagon::sleepTimerControl {

/// Seconds between two redraws of the label while it is on screen.
inline constexpr Clock::Duration refreshPeriod = std::chrono::seconds(15);

/// One item of the menu.
struct Item {
    enum class Kind { minutes, endOfVideo, divider, turnOff };
    Kind kind = Kind::minutes;
    /// "In 15 Minutes", "At the End of This Video", "Turn Off Sleep Timer"; empty for the divider.
    std::string title;
    /// For `minutes`.
    std::int64_t minutes = 0;
    bool operator==(const Item&) const = default;
};

/// The four minute items and the end of the video; then, while a timer is set, a divider and "Turn Off Sleep Timer".
std::vector<Item> menu(bool hasTimer);

/// What choosing an item does to the TV's entry: a timer in place of any earlier one, or none (turned off). Nothing
/// for the divider.
struct Choice {
    std::optional<SleepTimer> timer;
    bool operator==(const Choice&) const = default;
};
std::optional<Choice> choose(const Item& item, WallTime now);

/// The menu's label.
struct Label {
    /// "moon.zzz" without a timer, "moon.zzz.fill" with one.
    std::string symbol;
    /// The time left ("30 min", "End"); none without a timer.
    std::optional<std::string> title;
    std::string accessibilityLabel;
    /// Tinted in the window's accent while a timer is set.
    bool tinted = false;
    bool operator==(const Label&) const = default;

    static std::string help();
};

Label label(const std::optional<SleepTimer>& timer, WallTime now);

}  // namespace vistagon::sleepTimerControl
