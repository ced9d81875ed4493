#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace vistagon {

/// The keyframe times that a Matroska or WebM file's Cues list for its video track, read without the media data.
struct MatroskaCues {
    /// Seconds, ascending, never empty; equal times all stay.
    std::vector<double> keyframes;
    /// CodecID of the video track; nothing when its TrackEntry has none.
    std::optional<std::string> videoCodec;

    bool operator==(const MatroskaCues&) const = default;

    /// Where the Cues are and how to read them, as the file's head tells.
    struct Layout {
        /// File offset of the Cues element's first byte.
        std::int64_t cuesOffset = 0;
        /// Nanoseconds per tick; 1,000,000 when the head gives none.
        double timestampScale = 1'000'000;
        /// TrackNumber of the first video track.
        std::int64_t videoTrack = 0;
        std::optional<std::string> videoCodec;

        bool operator==(const Layout&) const = default;
    };

    struct VideoTrack {
        std::int64_t number = 0;
        std::optional<std::string> codec;
        bool operator==(const VideoTrack&) const = default;
    };

    using Bytes = std::span<const std::uint8_t>;

    /// Largest Cues element read, header included.
    static constexpr std::int64_t maximumCuesLength = 64 * 1024 * 1024;

    /// The cues of a file with extension "mkv" or "webm" (any case): its first 4 MiB, then the Cues element wherever
    /// the SeekHead puts it (at most 64 MiB). Nothing when any step fails or no cue names the video track. Blocks
    /// while it reads.
    static std::optional<MatroskaCues> load(const std::filesystem::path& file);

    /// The layout found in a file's head (EBML header, Segment, then SeekHead, Info and Tracks before the first
    /// Cluster); nothing without a Cues position or a video track.
    static std::optional<Layout> layout(Bytes head);

    /// The cues of a whole Cues element (header included, as read from `layout.cuesOffset`); nothing when it is not
    /// a Cues element of known size within the limit, or no cue names the video track.
    static std::optional<MatroskaCues> fromCuesElement(Bytes element, const Layout& layout);

    /// The Cues position of a SeekHead payload, counted from the Segment's payload start.
    static std::optional<std::int64_t> seekPosition(Bytes bytes, std::int64_t from, std::int64_t to);
    /// The first TimestampScale of an Info payload.
    static std::optional<double> timestampScale(Bytes bytes, std::int64_t from, std::int64_t to);
    /// The first TrackEntry of a Tracks payload with TrackType 1 and a TrackNumber.
    static std::optional<VideoTrack> videoTrack(Bytes bytes, std::int64_t from, std::int64_t to);
    /// The times of the CuePoints of a Cues payload that name `track` or no track at all, ascending.
    static std::vector<double> keyframesOfCues(Bytes bytes, std::int64_t from, std::int64_t to, std::int64_t track,
                                               double timestampScale);
};

}  // namespace vistagon
