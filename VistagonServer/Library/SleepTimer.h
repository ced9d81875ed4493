#pragma once

#include <array>
#include <chrono>
#include <cstdint>
#include <string>
#include <variant>

namespace vistagon {

/// When a TV stops playing: at a moment on the wall clock, or when the video it plays now ends.
/// A value; nothing here reads a clock, callers pass the time.
struct SleepTimer {
    using Date = std::chrono::system_clock::time_point;

    struct At {
        Date date;
        bool operator==(const At&) const = default;
    };
    struct EndOfVideo {
        bool operator==(const EndOfVideo&) const = default;
    };

    std::variant<At, EndOfVideo> value;

    bool operator==(const SleepTimer&) const = default;

    static SleepTimer at(Date date) { return {At{date}}; }
    static SleepTimer endOfVideo() { return {EndOfVideo{}}; }

    /// The menus' presets, in minutes.
    static constexpr std::array<std::int64_t, 4> presetMinutes{15, 30, 60, 90};
    static constexpr std::int64_t minimumMinutes = 1;
    /// One day.
    static constexpr std::int64_t maximumMinutes = 1440;

    /// A timer `minutes` after `start`, the minutes clamped into 1…1440 rather than refused.
    static SleepTimer minutes(std::int64_t minutes, Date start);

    /// Whether a timer at a moment has reached `now` (the moment itself counts); an end-of-video timer never is.
    bool isDue(Date now) const;

    /// The moment of an `at` timer; nothing for an end-of-video timer.
    const Date* date() const;

    /// The short text of a timer's label at `now`: "End" for the end of the video, else the whole minutes left rounded
    /// up, at least 1, and " min" ("30 min" at 29 minutes 10 seconds left, "1 min" once the moment has passed).
    std::string remainingText(Date now) const;
};

}  // namespace vistagon
