#include "VistagonServer/Media/MediaTracks.h"

#include <algorithm>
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

std::optional<MatroskaTrackOrder::Patch> MediaTracks::headerPatch(std::int64_t puttingFirst) const {
    const auto audio = audioTracks();
    if (audio.empty() || audio.front().number == puttingFirst || !reorder)
        return std::nullopt;
    return reorder->patch(puttingFirst, audio.front().number);
}

}  // namespace vistagon
