#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

// The image work behind ServedPhotos::prepare, kept apart so that libvips stays inside one source file.
namespace vistagon::detail {

/// Where a picture of `width` by `height` is drawn on the letterbox frame: scaled by the smaller of the two
/// ratios (up or down), centred, never narrower or lower than one pixel.
struct LetterboxPlacement {
    int x = 0;
    int y = 0;
    int width = 0;
    int height = 0;

    bool operator==(const LetterboxPlacement&) const = default;
};
LetterboxPlacement letterboxPlacement(int width, int height, int frameWidth, int frameHeight);

/// How large an image may be before its pixels are read. Images that decode as they stream (baseline JPEG,
/// non-interlaced PNG) are held to the pixel count alone; every other kind is decoded whole by its library,
/// so its decoded size counts too.
struct PhotoLimits {
    std::int64_t maximumPixels = std::int64_t{1} << 28;
    std::int64_t maximumDecodedBytes = std::int64_t{512} << 20;
};

/// The photo's JPEG, or nothing when the bytes are no readable image of a kind we accept, are damaged or
/// truncated, or exceed the limits. See ServedPhotos::prepare.
std::optional<std::string> photoJPEG(std::string_view image, bool letterbox, const PhotoLimits& limits = {});

}  // namespace vistagon::detail
