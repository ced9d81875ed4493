/*
 * Decides whether a picture goes beyond Full HD and computes the size that fits it; unknown width,
 * height or bit depth never counts as exceeding.
 */
#include "VistagonServer/Media/VideoFormat.h"

#include <algorithm>

namespace vistagon {

namespace {

constexpr std::int64_t fullHDWidth = 1920;
constexpr std::int64_t fullHDHeight = 1080;

bool above(const std::optional<std::int64_t>& value, std::int64_t limit) { return value && *value > limit; }

std::int64_t evenScaled(std::int64_t side, double scale) {
    // Both steps round down: 2026 at scale 0.5 gives 1013, then 1012.
    const auto scaled = static_cast<std::int64_t>(static_cast<double>(side) * scale);
    return scaled / 2 * 2;
}

}  // namespace

bool VideoFormat::exceedsFullHD() const {
    return above(width, fullHDWidth) || above(height, fullHDHeight) || above(bitDepth, 8) || isHDR();
}

VideoFormat::Size VideoFormat::fullHDSize() const {
    const bool turned = rotation % 180 != 0;
    const auto shownWidth = turned ? height : width;
    const auto shownHeight = turned ? width : height;
    if (!shownWidth || !shownHeight || *shownWidth <= 0 || *shownHeight <= 0)
        return {fullHDWidth, fullHDHeight};
    // The tighter side sets the scale and 1.0 prevents enlarging: 4096 by 2160 takes 0.46875, not
    // 0.5, giving 1920 by 1012.
    const double scale = std::min({static_cast<double>(fullHDWidth) / static_cast<double>(*shownWidth),
                                   static_cast<double>(fullHDHeight) / static_cast<double>(*shownHeight), 1.0});
    return {evenScaled(*shownWidth, scale), evenScaled(*shownHeight, scale)};
}

}  // namespace vistagon
