#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <vector>

#include "VistagonServer/Media/DVDVideo.h"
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

    /// The same-length rewrite of a Matroska Tracks payload that puts the audio track `number` before the first
    /// audio track; nothing when it already comes first, is unknown, or the header is not from a Matroska file.
    std::optional<MatroskaTrackOrder::Patch> headerPatch(std::int64_t puttingFirst) const;

    /// What a header may claim for a medium of `bytes` bytes: `seconds` when it is above 0, finite, at most one second
    /// for every byte (no stream plays on less: every frame, clock reference and pack costs bytes, so a longer claim
    /// is a damaged or crafted header) and below 2^63 nanoseconds (the longest the engine's clocks hold); else
    /// nothing, an unknown duration. Every container reader passes its duration through this.
    static std::optional<double> credibleDuration(std::optional<double> seconds, std::uint64_t bytes);

    /// The header of a Matroska or WebM file (extension "mkv", "mka" or "webm", any case), read from its first
    /// 4 MiB. Nothing when the file cannot be opened, read or understood. Blocks while it reads.
    static std::optional<MediaTracks> load(const std::filesystem::path& file);

    /// The header parsed from the bytes of a Matroska file's head; nothing when they hold no Tracks element before
    /// the first Cluster.
    static std::optional<MediaTracks> fromMatroska(std::span<const std::uint8_t> head);
};

}  // namespace vistagon
