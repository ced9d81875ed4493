/*
 * Builds and reads sleep timers from times the callers pass in, with date() telling the two kinds
 * apart by a null result.
 */
#include "VistagonServer/Library/SleepTimer.h"

#include <algorithm>

#include "VistagonServer/ResourceBundle.h"

namespace vistagon {

SleepTimer SleepTimer::minutes(std::int64_t minutes, Date start) {
    // Clamping comes before the addition, so a huge count cannot overflow the time point: 0
    // becomes 1 and 5000 becomes 1440.
    const auto clamped = std::clamp(minutes, minimumMinutes, maximumMinutes);
    return at(start + std::chrono::minutes(clamped));
}

bool SleepTimer::isDue(Date now) const {
    const auto* moment = date();
    return moment != nullptr && *moment <= now;
}

const SleepTimer::Date* SleepTimer::date() const {
    const auto* timed = std::get_if<At>(&value);
    return timed ? &timed->date : nullptr;
}

std::string SleepTimer::remainingText(Date now) const {
    const auto* moment = date();
    if (!moment)
        return localized(TranslatorComment{"Sleep timer label: stops at the end of the video"}, "End");
    // With 61 seconds left this is 2; 30 seconds past the moment it is 0, which the lower bound
    // lifts to 1.
    const auto left = std::chrono::ceil<std::chrono::minutes>(*moment - now).count();
    return localized("{} min", std::max<std::int64_t>(left, 1));
}

}  // namespace vistagon
