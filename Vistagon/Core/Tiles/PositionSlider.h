#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>

#include <boost/asio/awaitable.hpp>

#include "Vistagon/Core/CommandContext.h"

namespace vistagon {

class TelevisionsModel;
struct Television;

/// Whole seconds as the slider row shows them: "M:SS" (minutes not wrapped) for a video shorter than an hour,
/// "H:MM:SS" otherwise, so every time of one row has the form its duration gives it. Negative seconds count as 0.
std::string timeText(std::int64_t seconds, std::int64_t duration);

/// The window's state of the position sliders; each TV's entries are keyed by its device URL.
struct PositionSliderState {
    /// The value a TV's slider is dragged to, from the first move until the seek after the release returns.
    std::map<std::string, double> scrubbing;
    /// The video time under the pointer while it hovers over a TV's slider.
    std::map<std::string, double> hoverTime;
    /// The latest width of any slider, in points.
    double sliderWidth = 300;
    /// The right-hand text shows the remaining time (the "showRemainingTime" setting).
    bool showRemainingTime = false;

    std::optional<double> scrubbingValue(const std::string& deviceURL) const;
    std::optional<double> hoverValue(const std::string& deviceURL) const;
};

/// The slider's value: the drag value, else the model's pending seek target, else the estimated position; kept
/// within 0…duration, so a position past the end shows the duration.
double displayedPosition(std::optional<double> scrubbing, std::optional<std::int64_t> seekTarget, std::int64_t position,
                         std::int64_t duration);

/// The same for `deviceURL` from the window's and the model's state.
double displayedPosition(const PositionSliderState& state, const TelevisionsModel& model, const std::string& deviceURL,
                         std::int64_t position, std::int64_t duration);

/// The texts of the slider row.
struct SliderTexts {
    /// The elapsed time, on the left.
    std::string position;
    /// The duration, or the minus sign (U+2212) and the time that remains.
    std::string right;
    /// "<position> of <duration>", whichever the right-hand text shows.
    std::string accessibilityValue;
    /// The duration button's help: "Show duration" while the remaining time shows, else "Show remaining time".
    std::string durationHelp;

    bool operator==(const SliderTexts&) const = default;
};

SliderTexts sliderTexts(double displayed, std::int64_t duration, bool showRemainingTime);

/// Where a release seeks: the drag value in whole seconds, one second before the end at most. None without a drag
/// value, or without a duration (there is nothing to seek in).
std::optional<std::int64_t> releaseTarget(std::optional<double> scrubbing, std::int64_t duration);

/// The slider was let go: seeks the TV to the release target, then drops the drag value, so the slider keeps the
/// released value until the seek has returned. Nothing without a drag value. On the model's executor; `state` must
/// outlive it.
boost::asio::awaitable<void> releaseSlider(TelevisionsModel& model, PositionSliderState& state, Television television,
                                           std::int64_t duration, CommandContext context = {});

/// The share of the slider left of the pointer at `x`, clamped to 0…1; the raw x while the width is 1 or less.
double hoverFraction(double x, double sliderWidth);

/// The time the bubble shows: the drag value, else the hover time; none while the slider is disabled.
std::optional<double> bubbleTime(bool enabled, std::optional<double> scrubbing, std::optional<double> hover);

/// The bubble's top-left corner from the slider's: centred on the time's place, at most 40 points past the
/// slider's start and 128 points short of its end, lifted 126 points with a preview and 34 without.
struct BubbleOffset {
    double x = 0;
    double y = 0;

    bool operator==(const BubbleOffset&) const = default;
};

BubbleOffset hoverBubbleOffset(std::int64_t duration, bool hasPreview, double time, double sliderWidth);

/// Seconds the accessible increment and decrement skip.
inline constexpr std::int64_t adjustSkipSeconds = 30;

}  // namespace vistagon
