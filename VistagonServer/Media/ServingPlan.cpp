/*
 * Decides how one media file is sent to a television: as it is, with a patched header, as a disc
 * title or through a conversion. The video and audio plans are made first, the conversion is
 * derived from both, and patch and disc apply where no conversion replaces them. The type, size,
 * features and duration to announce come last, because they depend on which of these was chosen.
 */
#include "VistagonServer/Media/ServingPlan.h"

#include <cmath>

#include "Platform/NumberFormat.h"
#include "VistagonServer/Media/AudioCompatibility.h"
#include "VistagonServer/UPnP/DLNAFeatures.h"

namespace vistagon {

namespace {

constexpr const char* transportStreamMime = "video/mpeg";

/// The track the audio plan puts out; for `original`, nothing (the caller knows which track plays first).
std::optional<MediaTrack> servedTrack(const AudioPlan& audio) {
    // An empty result makes the callers fall back to the first audio track.
    if (audio.kind == AudioPlan::Case::original)
        return std::nullopt;
    return audio.track;
}

std::optional<MediaTrack> firstOf(const std::vector<MediaTrack>& tracks) {
    if (tracks.empty())
        return std::nullopt;
    return tracks.front();
}

std::optional<StreamConversion> conversionFor(const std::optional<MediaTracks>& header, const VideoPlan& video,
                                              const AudioPlan& audio, bool canConvert) {
    if (!header)
        return std::nullopt;
    const auto served = servedTrack(audio);
    // A disc title that can be converted takes this path whatever the video and audio plans say,
    // and before the duration check, since it carries its own title data.
    if (header->dvdTitle && canConvert) {
        const auto& title = *header->dvdTitle;
        return StreamConversion::Disc{title, served ? served : firstOf(title.audio),
                                      audio.kind == AudioPlan::Case::converted};
    }
    // Audio and video conversions both need the duration, so without one the file is served
    // unconverted.
    if (!header->duration)
        return std::nullopt;
    if (!video.converted) {
        if (audio.kind != AudioPlan::Case::converted)
            return std::nullopt;
        // Relies on a converted audio plan having a track.
        return StreamConversion::Audio{*audio.track, *header->duration};
    }
    // Without a known format the defaults supply rotation and transfer.
    const auto format = header->videoFormat.value_or(VideoFormat{});
    return StreamConversion::Video{video.width,       video.height,
                                   format.rotation,   served ? served : firstOf(header->audioTracks()),
                                   *header->duration, format.transfer};
}

ServingPlan::Served servedBy(const ServingPlan& plan, const std::string& mime, std::int64_t size) {
    // A conversion outranks a disc, and a disc outranks the original file. With a conversion the
    // size is an estimate derived from the source size.
    if (plan.conversion)
        return {transportStreamMime, plan.conversion->estimatedSize(size), std::string(upnp::convertedFeatures),
                plan.conversion->duration()};
    if (plan.disc) {
        const auto& title = plan.disc->title;
        const std::string profile = title.isPAL ? "MPEG_PS_PAL" : "MPEG_PS_NTSC";
        return {transportStreamMime, title.byteLength(), upnp::profiledFeatures(profile, upnp::originalFeatures),
                title.duration};
    }
    return {mime, size, std::string(upnp::originalFeatures), std::nullopt};
}

}  // namespace

ServingPlan ServingPlan::make(const std::optional<MediaTracks>& header, const TrackSelection& selection,
                              const TelevisionCapabilities& capabilities, bool canConvert, const std::string& mime,
                              std::int64_t size, bool hasSubtitleFile) {
    ServingPlan plan;
    plan.video = VideoPlan::plan(header, capabilities.playsUHD, canConvert);
    plan.audio = AudioCompatibility::plan(header, selection.audio, capabilities.playsDTS, canConvert);
    plan.conversion = conversionFor(header, plan.video, plan.audio, canConvert);

    const bool movesAudio =
        plan.audio.kind == AudioPlan::Case::reordered || plan.audio.kind == AudioPlan::Case::substituted;
    // A DVD title has no Matroska header, so headerPatch gives nothing for it.
    if (header && !plan.video.converted && movesAudio)
        plan.patch = header->headerPatch(plan.audio.track->number);
    // Because conversionFor converts each disc title when canConvert is set, this branch is
    // reached when conversion is unavailable.
    if (header && header->dvdTitle && !plan.conversion) {
        plan.disc =
            Disc{*header->dvdTitle, movesAudio ? std::optional<std::int64_t>(plan.audio.track->number) : std::nullopt};
    }
    // Must follow the conversion and disc assignments, which servedBy reads from the plan.
    plan.served = servedBy(plan, mime, size);

    // A chosen subtitle track counts even without a subtitle file; the file matters just for the
    // automatic setting.
    if (selection.subtitleTrack())
        plan.hasSubtitles = true;
    else
        plan.hasSubtitles = selection.subtitlesAutomatic() && hasSubtitleFile;
    plan.subtitleQuery = delayQuery(selection.subtitleDelay);
    return plan;
}

std::string ServingPlan::delayQuery(double delay) {
    // No delay, NaN and infinity add nothing to the address.
    if (delay == 0 || !std::isfinite(delay))
        return "";
    // std::round takes halves away from zero. −2^63 fits, 2^63 does not.
    const double milliseconds = std::round(delay * 1000);
    constexpr double limit = 9223372036854775808.0;
    // The product can overflow to infinity even for a finite delay, such as 1e306, and casting a
    // value out of range would be undefined. A delay of 1.25 passes as 1250.
    if (!(milliseconds >= -limit && milliseconds < limit))
        return "";
    return "?delay=" + number::integer(static_cast<std::int64_t>(milliseconds));
}

}  // namespace vistagon
