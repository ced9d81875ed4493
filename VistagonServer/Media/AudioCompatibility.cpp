#include "VistagonServer/Media/AudioCompatibility.h"

#include <algorithm>
#include <array>

#include "VistagonServer/Conversion/FFmpeg.h"

namespace vistagon {

namespace {

// Codecs whose video ffmpeg copies into an MPEG transport stream without re-encoding.
constexpr std::array<std::string_view, 4> transportStreamVideoCodecs = {"V_MPEG4/ISO/AVC", "V_MPEGH/ISO/HEVC",
                                                                         "V_MPEG2", "V_MPEG1"};

const MediaTrack* firstPlayable(const std::vector<MediaTrack>& audio, bool playsDTS, const MediaTrack* sameLanguageAs) {
    for (const auto& track : audio) {
        if (!AudioCompatibility::plays(track, playsDTS)) continue;
        if (sameLanguageAs && track.language != sameLanguageAs->language) continue;
        return &track;
    }
    return nullptr;
}

}  // namespace

bool AudioCompatibility::plays(const MediaTrack& track, bool playsDTS) {
    if (track.codec == "A_TRUEHD" || track.codec == "A_MLP") return false;
    if (track.codec.starts_with("A_DTS")) return playsDTS;
    return true;
}

bool AudioCompatibility::canConvert(const MediaTracks& header, bool ffmpegAvailable) {
    if (!ffmpegAvailable || !header.duration) return false;
    const auto video = std::ranges::find(header.tracks, MediaTrack::Kind::video, &MediaTrack::kind);
    return video != header.tracks.end() && std::ranges::find(transportStreamVideoCodecs, video->codec) !=
                                               transportStreamVideoCodecs.end();
}

AudioPlan AudioCompatibility::plan(const std::optional<MediaTracks>& header, const std::optional<MediaTrack>& selectedAudio,
                                   bool playsDTS, bool ffmpegAvailable) {
    if (!header) return AudioPlan::original();
    const auto audio = header->audioTracks();
    if (audio.empty()) return AudioPlan::original();
    const MediaTrack& first = audio.front();
    const MediaTrack& selected = selectedAudio ? *selectedAudio : first;
    const bool reorderable = header->canReorderAudio();
    const bool convertible = canConvert(*header, ffmpegAvailable);

    if (plays(selected, playsDTS)) {
        if (selected == first) return AudioPlan::original();
        if (reorderable) return AudioPlan::reordered(selected);
        if (convertible) return AudioPlan::converted(selected);
        return AudioPlan::original();
    }
    auto substitute = [&](const MediaTrack* found) -> std::optional<AudioPlan> {
        if (!found || (*found != first && !reorderable)) return std::nullopt;
        if (*found == first) return AudioPlan::original();
        return AudioPlan::substituted(*found, selected);
    };
    if (auto plan = substitute(firstPlayable(audio, playsDTS, &selected))) return *plan;
    if (convertible) return AudioPlan::converted(selected);
    if (auto plan = substitute(firstPlayable(audio, playsDTS, nullptr))) return *plan;
    return AudioPlan::unplayableTrack(selected);
}

void AudioCompatibility::appendAC3Arguments(std::vector<std::string>& arguments, const MediaTrack* track) {
    // An unknown channel count counts as stereo.
    const std::int64_t channels = track ? track->channels.value_or(0) : 0;
    arguments.insert(arguments.end(), {"-c:a", "ac3", "-b:a", channels > 2 ? "448k" : "224k"});
    // 7.1 is mixed down to 5.1, the most AC-3 carries.
    if (channels >= 7) arguments.insert(arguments.end(), {"-ac", "6"});
}

std::vector<std::string> AudioCompatibility::ffmpegArguments(const std::filesystem::path& file, const MediaTrack& track,
                                                             double start) {
    std::vector<std::string> arguments = {"-nostdin", "-v", "error"};
    // Only local files and pipes, the demuxer our reader recognised: a file that is secretly a playlist opens nothing.
    const auto input = FFmpeg::localInput(file, start);
    arguments.insert(arguments.end(), input.begin(), input.end());
    arguments.insert(arguments.end(), {"-map", "0:v:0", "-map", FFmpeg::streamSpecifier(file, track), "-c:v", "copy"});
    appendAC3Arguments(arguments, &track);
    arguments.insert(arguments.end(), {"-f", "mpegts", "pipe:1"});
    return arguments;
}

}  // namespace vistagon
