/*
 * Answers questions about an already parsed header: its tracks by kind, the patch that serves
 * another audio track first, and whether a claimed duration can be believed.
 */
#include "VistagonServer/Media/MediaTracks.h"

#include <algorithm>
#include <cmath>
#include <iterator>

namespace vistagon {

namespace {

std::vector<MediaTrack> tracksOfKind(const std::vector<MediaTrack>& tracks, MediaTrack::Kind kind) {
    std::vector<MediaTrack> matching;
    std::copy_if(tracks.begin(), tracks.end(), std::back_inserter(matching),
                 [kind](const MediaTrack& track) { return track.kind == kind; });
    return matching;
}

}  // namespace

std::vector<MediaTrack> MediaTracks::audioTracks() const { return tracksOfKind(tracks, MediaTrack::Kind::audio); }

std::vector<MediaTrack> MediaTracks::subtitleTracks() const { return tracksOfKind(tracks, MediaTrack::Kind::subtitle); }

// The first audio track in file order is the one to displace. Video entries ahead of it keep their
// place, as the chosen entry goes in just before that track, not at the start of the payload.
std::optional<MatroskaTrackOrder::Patch> MediaTracks::headerPatch(std::int64_t puttingFirst) const {
    const auto audio = audioTracks();
    if (audio.empty() || audio.front().number == puttingFirst || !reorder)
        return std::nullopt;
    return reorder->patch(puttingFirst, audio.front().number);
}

std::optional<double> MediaTracks::credibleDuration(std::optional<double> seconds, std::uint64_t bytes) {
    constexpr double secondsPerByte = 1;
    constexpr double longestClock = 9'223'372'036.854775807;  // 2^63 − 1 nanoseconds
    // The negated comparison refuses NaN too.
    if (!seconds || !(*seconds > 0) || !std::isfinite(*seconds))
        return std::nullopt;
    // A file of 1,000 bytes may claim 1,000 seconds but not 1,001; a length of 0 admits no
    // duration.
    if (*seconds > static_cast<double>(bytes) * secondsPerByte || *seconds >= longestClock)
        return std::nullopt;
    return seconds;
}

}  // namespace vistagon
