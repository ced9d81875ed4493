#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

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

    /// The ffmpeg command line (without the program) that converts the picture to H.264 High of `width` by `height`
    /// (upright), turned by `rotation` degrees, with `audio` (or the first audio stream, if any) as AC-3, from `start`
    /// seconds into an MPEG transport stream on standard output. `transfer` is the source's transfer characteristic:
    /// PQ (16) and HLG (18) are tone mapped to BT.709.
    static std::vector<std::string> ffmpegArguments(const std::filesystem::path& file, std::int64_t width,
                                                    std::int64_t height, std::int64_t rotation,
                                                    const std::optional<MediaTrack>& audio, double start,
                                                    std::optional<std::int64_t> transfer = std::nullopt);
};

}  // namespace vistagon
