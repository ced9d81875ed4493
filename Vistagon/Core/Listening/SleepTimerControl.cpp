/*
 * Builds the sleep-timer menu, translates a picked item into the timer entry to store, and words
 * the label for the current entry. No state is kept here: the caller passes in the entry and the
 * time, and stores what choose() returns.
 */
#include "Vistagon/Core/Listening/SleepTimerControl.h"

#include "VistagonServer/ResourceBundle.h"

namespace vistagon::sleepTimerControl {

std::vector<Item> menu(bool hasTimer) {
    std::vector<Item> items;
    for (const auto minutes : SleepTimer::presetMinutes)
        items.push_back({Item::Kind::minutes, localized("In {} Minutes", minutes), minutes});
    items.push_back({Item::Kind::endOfVideo, localized("At the End of This Video"), 0});
    if (hasTimer) {
        items.push_back({Item::Kind::divider, {}, 0});
        items.push_back({Item::Kind::turnOff, localized("Turn Off Sleep Timer"), 0});
    }
    return items;
}

// The two levels of optional differ: an empty result leaves the entry alone, while a Choice
// holding no timer clears it.
std::optional<Choice> choose(const Item& item, WallTime now) {
    switch (item.kind) {
    case Item::Kind::minutes: return Choice{SleepTimer::minutes(item.minutes, now)};
    case Item::Kind::endOfVideo: return Choice{SleepTimer::endOfVideo()};
    case Item::Kind::turnOff: return Choice{std::nullopt};
    case Item::Kind::divider: break;
    }
    return std::nullopt;
}

std::string Label::help() { return localized("Stop playback on this TV after a while or at the end of the video"); }

Label label(const std::optional<SleepTimer>& timer, WallTime now) {
    if (!timer)
        return Label{"moon.zzz", std::nullopt, localized("Sleep timer"), false};
    const auto left = timer->remainingText(now);
    // A timer without a date ends with the video, so the spoken text names that instead of a
    // remaining time.
    const auto spoken = timer->date() ? localized("Sleep timer, {} left", left)
                                      : localized("Sleep timer, stops at the end of this video");
    return Label{"moon.zzz.fill", left, spoken, true};
}

}  // namespace vistagon::sleepTimerControl
