#pragma once

#include <optional>
#include <string_view>

#include "VistagonServer/Media/AudioPlan.h"
#include "VistagonServer/Media/MediaTracks.h"

namespace vistagon {

class Defaults;

/// The rules of which audio a TV plays and how a video's audio is served to it.
struct AudioCompatibility {
    static constexpr std::string_view defaultsKey = "televisionsPlayDTS";

    /// Whether TVs play DTS when nothing better is known of a TV: the `defaultsKey` value of `defaults`; false when
    /// it is absent, not a boolean or cannot be read.
    static bool televisionsPlayDTS(Defaults& defaults);

    /// TrueHD and MLP play nowhere; DTS only on a TV known to decode it.
    static bool plays(const MediaTrack& track, bool playsDTS);

    /// Whether the file's audio can be converted to AC-3 while its video is copied into a transport stream.
    static bool canConvert(const MediaTracks& header, bool ffmpegAvailable);

    /// The plan for one video and TV. `selectedAudio` is the resolved selection's audio track. Pure.
    static AudioPlan plan(const std::optional<MediaTracks>& header, const std::optional<MediaTrack>& selectedAudio,
                          bool playsDTS, bool ffmpegAvailable);
};

}  // namespace vistagon
