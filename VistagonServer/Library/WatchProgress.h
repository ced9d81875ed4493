#pragma once

#include <chrono>
#include <cstdint>
#include <optional>

namespace vistagon {

/// How far one video was watched, as the resume store reports it for many files at once.
struct WatchProgress {
    using Date = std::chrono::system_clock::time_point;

    /// Whole seconds reached.
    std::int64_t seconds = 0;
    /// Whole seconds; absent when unknown.
    std::optional<std::int64_t> duration;
    /// Seen to its end.
    bool watched = false;
    /// When its progress was last saved.
    Date updated;

    bool operator==(const WatchProgress&) const = default;

    /// 1 when watched; absent without a positive duration; otherwise seconds over duration, at most 1.
    std::optional<double> fraction() const {
        if (watched)
            return 1.0;
        if (!duration || *duration <= 0)
            return std::nullopt;
        const double value = static_cast<double>(seconds) / static_cast<double>(*duration);
        return value > 1.0 ? 1.0 : value;
    }
};

}  // namespace vistagon
