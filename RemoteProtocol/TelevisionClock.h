#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <vector>

#include "Platform/Clock.h"

namespace vistagon::remote {

/// Where a TV is in what it plays at any instant, estimated from coarse position reports. Each report says that at
/// some instant between asking and hearing back the position lay in an interval; the clock assumes normal speed,
/// moves every report onto one fixed reference instant, intersects the moved intervals and answers the middle of the
/// intersection carried forward. A report that contradicts the earlier ones (a pause, a seek) makes it forget them.
/// A plain value: each clock belongs to one session or tracker and is touched only there.
class TelevisionClock {
public:
    using Instant = Clock::Instant;

    /// One position report: at some instant in [`sent`, `received`] the position lay in [`lower`, `upper`] (seconds).
    struct Sample {
        Instant sent;
        Instant received;
        double lower = 0;
        double upper = 0;

        /// A position with a known half-width.
        static Sample around(Instant sent, Instant received, double position, double uncertainty);
        /// A whole-second position as a TV's counter shows it: [seconds, seconds + 1].
        static Sample wholeSecond(Instant sent, Instant received, std::int64_t seconds);

        /// Whether the clock can take it: finite bounds in order, within `plausiblePositions`, not wholly before the
        /// start, and `sent` not after `received`. Sources hand on what a TV said; the session checks this.
        bool isValid() const;

        bool operator==(const Sample&) const = default;
    };

    /// A closed interval of positions at the reference instant.
    struct Range {
        double lower = 0;
        double upper = 0;
        bool operator==(const Range&) const = default;
    };

    /// A sample is kept while it was received at most this long before the newest one.
    static constexpr Clock::Duration window = std::chrono::seconds(30);
    /// Positions beyond this many seconds (over three years) are no TV's: the arithmetic would lose its precision.
    static constexpr double plausiblePositions = 1e8;

    TelevisionClock(Instant reference, double slack);

    /// Takes a valid sample (`Sample::isValid`; anything else throws `std::invalid_argument`). True when every kept
    /// sample agreed with it; false when older samples had to be forgotten.
    bool add(const Sample& sample);
    /// Forgets every sample and the range; the reference and slack stay.
    void reset();

    /// The estimated position at `instant`; nothing without a range.
    std::optional<double> position(Instant instant) const;
    /// Half the width of the range; nothing without one.
    std::optional<double> uncertainty() const;
    /// The projection of a sample onto the reference instant.
    Range range(const Sample& sample) const;

    const std::optional<Range>& range() const { return range_; }
    const std::vector<Sample>& samples() const { return samples_; }
    std::size_t sampleCount() const { return samples_.size(); }
    Instant reference() const { return reference_; }
    double slack() const { return slack_; }

private:
    std::vector<Sample> samples_;
    std::optional<Range> range_;
    Instant reference_;
    double slack_;
};

/// Seconds from `from` to `to` as a 64-bit float (negative when `to` is earlier).
double secondsBetween(Clock::Instant from, Clock::Instant to);

}  // namespace vistagon::remote
