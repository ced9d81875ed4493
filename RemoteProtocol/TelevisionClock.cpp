/*
 * Narrows down a playing TV's position from interval reports. The constructor fixes a reference
 * instant; add() moves each sample there through range(), intersects it with the kept ones and
 * stores the result in range_. position() and uncertainty() only read that stored range, so they
 * give nothing before the first accepted sample or after reset(). secondsBetween() carries
 * positions to the reference and back.
 */
#include "RemoteProtocol/TelevisionClock.h"

#include <algorithm>
#include <cmath>
#include <stdexcept>

namespace vistagon::remote {

double secondsBetween(Clock::Instant from, Clock::Instant to) {
    return std::chrono::duration<double>(to - from).count();
}

TelevisionClock::Sample TelevisionClock::Sample::around(Instant sent, Instant received, double position,
                                                        double uncertainty) {
    return Sample{sent, received, position - uncertainty, position + uncertainty};
}

TelevisionClock::Sample TelevisionClock::Sample::wholeSecond(Instant sent, Instant received, std::int64_t seconds) {
    const auto position = static_cast<double>(seconds);
    return Sample{sent, received, position, position + 1};
}

bool TelevisionClock::Sample::isValid() const {
    // NaN fails every comparison below, so it is rejected with the rest.
    return sent <= received && lower <= upper && upper >= 0 && lower >= -plausiblePositions
           && upper <= plausiblePositions;
}

TelevisionClock::TelevisionClock(Instant reference, double slack) : reference_(reference), slack_(slack) {}

// With a slack of 0.1, a whole-second report of 10, sent 2 s and received 2.4 s after the
// reference, gives 10 - 2.4 - 0.1 = 7.5 up to 11 - 2 + 0.1 = 9.1.
TelevisionClock::Range TelevisionClock::range(const Sample& sample) const {
    // The lowest position at the latest instant, and the highest at the earliest.
    return Range{sample.lower - secondsBetween(reference_, sample.received) - slack_,
                 sample.upper - secondsBetween(reference_, sample.sent) + slack_};
}

bool TelevisionClock::add(const Sample& sample) {
    if (!sample.isValid())
        throw std::invalid_argument("a television clock takes only valid samples");
    std::erase_if(samples_, [&](const Sample& kept) { return sample.received - kept.received > window; });
    samples_.push_back(sample);

    auto [lower, upper] = range(sample);
    // The new sample counts itself, so the trimming below keeps at least that one and range_ gets
    // a value.
    std::size_t agreeing = 1;
    // Newest first: the newest consistent run wins, and one old sample that does not fit cuts off everything older.
    for (auto kept = samples_.rbegin() + 1; kept != samples_.rend(); ++kept) {
        const auto projected = range(*kept);
        const double narrowedLower = std::max(lower, projected.lower);
        const double narrowedUpper = std::min(upper, projected.upper);
        // Intervals that just touch still agree. On a contradiction lower and upper keep the
        // values from the samples that did fit.
        if (narrowedUpper < narrowedLower)
            break;
        lower = narrowedLower;
        upper = narrowedUpper;
        ++agreeing;
    }
    const bool allAgreed = agreeing == samples_.size();
    if (!allAgreed)
        samples_.erase(samples_.begin(), samples_.end() - static_cast<std::ptrdiff_t>(agreeing));
    range_ = Range{lower, upper};
    return allAgreed;
}

void TelevisionClock::reset() {
    samples_.clear();
    range_.reset();
}

std::optional<double> TelevisionClock::position(Instant instant) const {
    if (!range_)
        return std::nullopt;
    return (range_->lower + range_->upper) / 2 + secondsBetween(reference_, instant);
}

std::optional<double> TelevisionClock::uncertainty() const {
    if (!range_)
        return std::nullopt;
    return (range_->upper - range_->lower) / 2;
}

}  // namespace vistagon::remote
