#pragma once

#include <optional>
#include <vector>

#include "VistagonServer/Conversion/DVDVideo.h"
#include "VistagonServer/Media/MatroskaTrackOrder.h"
#include "VistagonServer/Media/MediaTrack.h"
#include "VistagonServer/Media/VideoFormat.h"

namespace vistagon {

/// The parsed header of one medium: a Matroska, MP4/QuickTime or MPEG-TS file, or a title of a copied DVD.
struct MediaTracks {
    /// Every track the reader accepted, in file order.
    std::vector<MediaTrack> tracks;
    /// Seconds; nothing when the container gives no length.
    std::optional<double> duration;
    /// The picture of the first video track.
    std::optional<VideoFormat> videoFormat;
    /// Only for Matroska files.
    std::optional<MatroskaTrackOrder> reorder;
    /// Only for a title of a copied DVD.
    std::optional<DVDVideo::Title> dvdTitle;

    std::vector<MediaTrack> audioTracks() const;
    std::vector<MediaTrack> subtitleTracks() const;

    /// Another audio track than the first can be served: by patching a Matroska header, or by choosing the
    /// audio stream of a DVD title's conversion.
    bool canReorderAudio() const { return reorder.has_value() || dvdTitle.has_value(); }
};

}  // namespace vistagon
