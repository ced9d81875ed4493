#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "VistagonServer/Media/AudioPlan.h"
#include "VistagonServer/Media/DVDVideo.h"
#include "VistagonServer/Media/MatroskaTrackOrder.h"
#include "VistagonServer/Media/MediaTracks.h"
#include "VistagonServer/Media/StreamConversion.h"
#include "VistagonServer/Media/TelevisionCapabilities.h"
#include "VistagonServer/Media/TrackChoice.h"
#include "VistagonServer/Media/VideoPlan.h"

namespace vistagon {

/// How the media server answers one TV's request for one video, and what the answer announces.
/// At most one of `conversion`, `patch` and `disc` is present.
struct ServingPlan {
    /// A DVD title served as its raw program stream, without FFmpeg.
    struct Disc {
        DVDVideo::Title title;
        /// The `number` of the audio track to play; absent for the title's first.
        std::optional<std::int64_t> audio;
        bool operator==(const Disc&) const = default;
    };
    /// What the HTTP answer and the DIDL-Lite resource announce.
    struct Served {
        std::string mime;
        std::int64_t size = 0;
        /// The fourth field of the DLNA protocol information.
        std::string features;
        /// Seconds; absent when the file goes out untouched or patched.
        std::optional<double> duration;
        bool operator==(const Served&) const = default;
    };

    VideoPlan video;
    AudioPlan audio;
    std::optional<StreamConversion> conversion;
    std::optional<MatroskaTrackOrder::Patch> patch;
    std::optional<Disc> disc;
    Served served;
    bool hasSubtitles = false;
    /// Empty, or "?delay=" and the delay in milliseconds.
    std::string subtitleQuery;

    bool operator==(const ServingPlan&) const = default;

    /// The plan for a video (its parsed header, absent when no reader understood it) and a TV. Pure.
    static ServingPlan make(const std::optional<MediaTracks>& header, const TrackSelection& selection,
                            const TelevisionCapabilities& capabilities, bool canConvert, const std::string& mime,
                            std::int64_t size, bool hasSubtitleFile);

    /// "?delay=1500" for 1.5 s, "?delay=-63" for −0.0625 s (halves away from zero); empty for 0 and for a delay
    /// that is not finite or does not fit.
    static std::string delayQuery(double delay);
};

}  // namespace vistagon
