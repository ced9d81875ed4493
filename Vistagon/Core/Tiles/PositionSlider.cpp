/*
 * Works out what a TV's position slider shows, where a release seeks and where the hover bubble
 * sits. A drag value in the window's state goes before the model's seek target, and that before
 * the playback position; sliderTexts then words the result. releaseSlider ends a drag by seeking
 * through the model and only then removing the drag value. Most functions are plain calculations,
 * and the per-TV state is looked up by device URL.
 */
#include "Vistagon/Core/Tiles/PositionSlider.h"

#include <algorithm>
#include <cmath>

#include <fmt/format.h>

#include "Vistagon/Core/TelevisionsModel.h"
#include "VistagonServer/ResourceBundle.h"

namespace vistagon {

namespace {

std::optional<double> entryOf(const std::map<std::string, double>& table, const std::string& deviceURL) {
    const auto found = table.find(deviceURL);
    return found == table.end() ? std::nullopt : std::optional(found->second);
}

/// The minus sign of the remaining time, not a hyphen.
constexpr std::string_view minusSign = "\u2212";

}  // namespace

std::string timeText(std::int64_t seconds, std::int64_t duration) {
    const auto s = std::max<std::int64_t>(seconds, 0);
    // The duration picks the form, not the time itself: 65 seconds read "0:01:05" in a two-hour
    // video and "1:05" in a 50-minute one.
    if (duration >= 3600)
        return fmt::format("{}:{:02}:{:02}", s / 3600, s / 60 % 60, s % 60);
    return fmt::format("{}:{:02}", s / 60, s % 60);
}

std::optional<double> PositionSliderState::scrubbingValue(const std::string& deviceURL) const {
    return entryOf(scrubbing, deviceURL);
}

std::optional<double> PositionSliderState::hoverValue(const std::string& deviceURL) const {
    return entryOf(hoverTime, deviceURL);
}

double displayedPosition(std::optional<double> scrubbing, std::optional<std::int64_t> seekTarget, std::int64_t position,
                         std::int64_t duration) {
    double value = static_cast<double>(position);
    // Tested first, so position updates that arrive during a drag cannot pull the slider away from
    // the pointer.
    if (scrubbing)
        value = *scrubbing;
    else if (seekTarget)
        value = static_cast<double>(*seekTarget);
    // The upper bound is kept at 0 or more because std::clamp is undefined when its bounds are
    // reversed. An unknown duration of 0 therefore shows 0.
    return std::clamp(value, 0.0, static_cast<double>(std::max<std::int64_t>(duration, 0)));
}

double displayedPosition(const PositionSliderState& state, const TelevisionsModel& model, const std::string& deviceURL,
                         std::int64_t position, std::int64_t duration) {
    std::optional<std::int64_t> target;
    if (const auto found = model.seekTargets->find(deviceURL); found != model.seekTargets->end())
        target = found->second;
    return displayedPosition(state.scrubbingValue(deviceURL), target, position, duration);
}

SliderTexts sliderTexts(double displayed, std::int64_t duration, bool showRemainingTime) {
    // The fraction is cut off once, before both texts are made, so they add up to the duration:
    // 59.9 of 100 gives "0:59" and a remaining "0:41".
    const auto position = static_cast<std::int64_t>(displayed);
    SliderTexts texts;
    texts.position = timeText(position, duration);
    const auto durationText = timeText(duration, duration);
    // Past the end the remaining time reads as minus zero, never a negative number.
    texts.right = showRemainingTime ? std::string(minusSign) + timeText(duration - position, duration) : durationText;
    texts.accessibilityValue = texts.position + " of " + durationText;
    texts.durationHelp = showRemainingTime ? localized("Show duration") : localized("Show remaining time");
    return texts;
}

std::optional<std::int64_t> releaseTarget(std::optional<double> scrubbing, std::int64_t duration) {
    // Without this check a duration of 0 would give a target of -1 below.
    if (!scrubbing || duration <= 0)
        return std::nullopt;
    const auto released = static_cast<std::int64_t>(std::max(*scrubbing, 0.0));
    // With a duration of 100, a drag to 100.0 seeks to 99 and one to 12.9 seeks to 12.
    return std::min(released, duration - 1);
}

asio::awaitable<void> releaseSlider(TelevisionsModel& model, PositionSliderState& state, Television television,
                                    std::int64_t duration, CommandContext context) {
    // Kept apart because television is moved into the seek, and the key is needed again
    // afterwards.
    const auto device = television.controlURL;
    const auto value = state.scrubbingValue(device);
    if (!value)
        co_return;
    // With no target the seek is skipped but the drag value is still removed. Otherwise the slider
    // would stay stuck at it.
    if (const auto target = releaseTarget(value, duration))
        co_await model.seek(std::move(television), *target, std::move(context));
    state.scrubbing.erase(device);
}

double hoverFraction(double x, double sliderWidth) {
    // A width of 1 or less, as before layout, is not divided by. At a width of 300, x = 75 gives
    // 0.25.
    const double fraction = sliderWidth > 1 ? x / sliderWidth : x;
    return std::clamp(fraction, 0.0, 1.0);
}

std::optional<double> bubbleTime(bool enabled, std::optional<double> scrubbing, std::optional<double> hover) {
    if (!enabled)
        return std::nullopt;
    return scrubbing ? scrubbing : hover;
}

BubbleOffset hoverBubbleOffset(std::int64_t duration, bool hasPreview, double time, double sliderWidth) {
    // At a width of 300, the middle gives x = 150 - 84 = 66, the start gives -84 raised to -40,
    // and the end gives 216 lowered to 172. Below a width of 88 the two limits cross and the
    // right-hand one wins, which std::clamp would not allow.
    const double fraction = time / static_cast<double>(std::max<std::int64_t>(duration, 1));
    // A bubble with a preview is 168 points wide: centred on the time, at most 40 points past either end.
    const double x = std::min(sliderWidth - 128, std::max(fraction * sliderWidth - 84, -40.0));
    return {x, hasPreview ? -126.0 : -34.0};
}

}  // namespace vistagon
