#pragma once

#include <cstdint>
#include <optional>

namespace vistagon {

/// What is known of a video track's picture.
struct VideoFormat {
    /// Coded size in pixels, before rotation.
    std::optional<std::int64_t> width;
    std::optional<std::int64_t> height;
    /// Bits per colour channel.
    std::optional<std::int64_t> bitDepth;
    /// Transfer characteristics code of ITU-T H.273: 16 is PQ, 18 is HLG.
    std::optional<std::int64_t> transfer;
    /// Degrees, a multiple of 90.
    std::int64_t rotation = 0;

    struct Size {
        std::int64_t width = 0;
        std::int64_t height = 0;
        bool operator==(const Size&) const = default;
    };

    bool operator==(const VideoFormat&) const = default;

    /// PQ or HLG.
    bool isHDR() const { return transfer == 16 || transfer == 18; }

    /// Wider than 1920, taller than 1080, deeper than 8 bits (each only when known) or HDR.
    bool exceedsFullHD() const;

    /// The upright picture scaled to fit 1920 by 1080 (never enlarged), both sides even; 1920 by 1080 when the
    /// size is unknown or not positive.
    Size fullHDSize() const;
};

}  // namespace vistagon
