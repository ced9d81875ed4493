/*
 * Decides how a video's audio reaches a TV, given the file's header, the selected track and what
 * the TV and ffmpeg can do. A selected track the TV plays is served as it is, then moved to the
 * front, then converted, whichever is possible first. For one it cannot play, another track in the
 * same language comes before conversion, and a track in any language after it. Apart from the DTS
 * default, which is read from the settings, results depend on the arguments alone.
 */
#include "VistagonServer/Media/AudioCompatibility.h"

#include <algorithm>
#include <array>

#include "Platform/Defaults.h"

namespace vistagon {

namespace {

// Codecs whose video ffmpeg copies into an MPEG transport stream without re-encoding.
constexpr std::array<std::string_view, 4> transportStreamVideoCodecs = {"V_MPEG4/ISO/AVC", "V_MPEGH/ISO/HEVC",
                                                                        "V_MPEG2", "V_MPEG1"};

// The result points into `audio`, so that vector must outlive it. Two tracks that both lack a
// language compare as equal and so match each other.
const MediaTrack* firstPlayable(const std::vector<MediaTrack>& audio, bool playsDTS, const MediaTrack* sameLanguageAs) {
    for (const auto& track : audio) {
        if (!AudioCompatibility::plays(track, playsDTS))
            continue;
        if (sameLanguageAs && track.language != sameLanguageAs->language)
            continue;
        return &track;
    }
    return nullptr;
}

}  // namespace

bool AudioCompatibility::televisionsPlayDTS(Defaults& defaults) {
    try {
        return defaults.boolValue(defaultsKey).value_or(false);
    } catch (...) {
        // A damaged defaults file reads as nothing known.
        return false;
    }
}

bool AudioCompatibility::plays(const MediaTrack& track, bool playsDTS) {
    if (track.codec == "A_TRUEHD" || track.codec == "A_MLP")
        return false;
    if (track.codec.starts_with("A_DTS"))
        return playsDTS;
    return true;
}

bool AudioCompatibility::canConvert(const MediaTracks& header, bool ffmpegAvailable) {
    if (!ffmpegAvailable || !header.duration)
        return false;
    // The first video track decides; a later one in a listed codec does not make the file
    // convertible.
    const auto video = std::ranges::find(header.tracks, MediaTrack::Kind::video, &MediaTrack::kind);
    return video != header.tracks.end()
           && std::ranges::find(transportStreamVideoCodecs, video->codec) != transportStreamVideoCodecs.end();
}

AudioPlan AudioCompatibility::plan(const std::optional<MediaTracks>& header,
                                   const std::optional<MediaTrack>& selectedAudio, bool playsDTS,
                                   bool ffmpegAvailable) {
    if (!header)
        return AudioPlan::original();
    const auto audio = header->audioTracks();
    if (audio.empty())
        return AudioPlan::original();
    const MediaTrack& first = audio.front();
    const MediaTrack& selected = selectedAudio ? *selectedAudio : first;
    const bool reorderable = header->canReorderAudio();
    const bool convertible = canConvert(*header, ffmpegAvailable);

    if (plays(selected, playsDTS)) {
        if (selected == first)
            return AudioPlan::original();
        if (reorderable)
            return AudioPlan::reordered(selected);
        if (convertible)
            return AudioPlan::converted(selected);
        return AudioPlan::original();
    }
    // Serving a track other than the first means reordering the file. Where that is impossible the
    // lambda returns nothing, so the next choice below is tried.
    auto substitute = [&](const MediaTrack* found) -> std::optional<AudioPlan> {
        if (!found || (*found != first && !reorderable))
            return std::nullopt;
        if (*found == first)
            return AudioPlan::original();
        return AudioPlan::substituted(*found, selected);
    };
    // With TrueHD English selected and first, then AC-3 French and AC-3 English, a reorderable
    // file serves AC-3 English. If it is not reorderable but convertible, the TrueHD is converted;
    // if neither, French is found but cannot be moved, and the track is unplayable.
    if (auto plan = substitute(firstPlayable(audio, playsDTS, &selected)))
        return *plan;
    if (convertible)
        return AudioPlan::converted(selected);
    if (auto plan = substitute(firstPlayable(audio, playsDTS, nullptr)))
        return *plan;
    return AudioPlan::unplayableTrack(selected);
}

}  // namespace vistagon
