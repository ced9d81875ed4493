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

std::vector<MediaTrack> MediaTracks::subtitleTracks() const {
    return tracksOfKind(tracks, MediaTrack::Kind::subtitle);
}

}  // namespace vistagon
