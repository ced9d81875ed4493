#pragma once

#include <array>
#include <optional>
#include <string>
#include <string_view>

#include "VistagonServer/Library/SleepTimer.h"

namespace vistagon {

/// The sleep timers an intent offers, shown as a list of "Sleep Timer" values.
enum class SleepTimerChoice { fifteen, thirty, sixty, ninety, endOfVideo, off };

/// Every choice, in the order the list shows them.
inline constexpr std::array allSleepTimerChoices{SleepTimerChoice::fifteen,    SleepTimerChoice::thirty,
                                                 SleepTimerChoice::sixty,      SleepTimerChoice::ninety,
                                                 SleepTimerChoice::endOfVideo, SleepTimerChoice::off};

/// "fifteen", "thirty", "sixty", "ninety", "endOfVideo", "off".
std::string_view rawValue(SleepTimerChoice choice);

/// The choice of exactly one of the six raw values (letter case counts); nothing for any other text.
std::optional<SleepTimerChoice> sleepTimerChoice(std::string_view raw);

/// What the list shows: "In 15 minutes" … "At the end of the video", "Off", in the user's language.
std::string displayName(SleepTimerChoice choice);

/// The timer a choice stands for, counted from `now`: 900, 1800, 3600 or 5400 s later, the end of the video, or
/// none for `off` (the timer is switched off).
std::optional<SleepTimer> sleepTimer(SleepTimerChoice choice, SleepTimer::Date now);

}  // namespace vistagon
