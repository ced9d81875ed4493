#include "VistagonServer/Library/SleepTimer.h"

#include <algorithm>

namespace vistagon {

SleepTimer SleepTimer::minutes(std::int64_t minutes, Date start) {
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

}  // namespace vistagon
