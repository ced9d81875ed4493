#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "VistagonServer/Media/MediaTracks.h"

namespace vistagon {

/// Whether one video's picture is converted for one TV, and to which upright size.
struct VideoPlan {
    bool converted = false;
    std::int64_t width = 0;   ///< only for a converted plan
    std::int64_t height = 0;  ///< only for a converted plan

    static VideoPlan original() { return {}; }
    static VideoPlan convertedTo(std::int64_t width, std::int64_t height) { return {true, width, height}; }

    bool operator==(const VideoPlan&) const = default;

    /// HEVC and 8-bit H.264 beyond Full HD, HDR or rotated are converted for a TV without UHD. Pure.
    static VideoPlan plan(const std::optional<MediaTracks>& header, bool playsUHD, bool ffmpegAvailable);

    /// The localized note for the user; absent for `original`.
    std::optional<std::string> note() const;
};

}  // namespace vistagon
