/*
 * Chooses between streaming a video as it is and converting it to fit Full HD, through a chain of
 * early exits that fall back to the original whenever a needed fact is missing.
 */
#include "VistagonServer/Media/VideoPlan.h"

#include <algorithm>

#include "VistagonServer/ResourceBundle.h"

namespace vistagon {

VideoPlan VideoPlan::plan(const std::optional<MediaTracks>& header, bool playsUHD, bool ffmpegAvailable) {
    if (!ffmpegAvailable || playsUHD)
        return original();
    if (!header || !header->duration || !header->videoFormat)
        return original();
    const VideoFormat& format = *header->videoFormat;
    // A rotated picture passes on even when it is small, so its conversion can keep its size and
    // only turn it upright.
    if (!format.exceedsFullHD() && format.rotation == 0)
        return original();
    const auto video = std::ranges::find(header->tracks, MediaTrack::Kind::video, &MediaTrack::kind);
    if (video == header->tracks.end())
        return original();
    // Other codecs (VP9, AV1, 10-bit H.264) go unconverted: the TVs that matter play them or nothing would help.
    const bool convertible = video->codec == "V_MPEGH/ISO/HEVC"
                             || (video->codec == "V_MPEG4/ISO/AVC" && (!format.bitDepth || *format.bitDepth == 8));
    if (!convertible)
        return original();
    // Width and height are already swapped for a quarter turn: 3840 by 2160 rotated by 90 becomes
    // 606 by 1080.
    const auto size = format.fullHDSize();
    return convertedTo(size.width, size.height);
}

std::optional<std::string> VideoPlan::note() const {
    if (!converted)
        return std::nullopt;
    return localized("The TV can’t play 4K or HDR video, so Vistagon converts it to 1080p while streaming.");
}

}  // namespace vistagon
