#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vistagon {

/// The plan of a video's HLS stream for Cast devices: where its timeline is cut into MPEG-TS segments and whether
/// those copy the H.264 video or encode it again. Pure values; `CastStreams` finds the inputs and makes the segments.
struct CastStream {
    struct Segment {
        /// Seconds on the source file's timeline.
        double start = 0;
        double duration = 0;
        bool operator==(const Segment&) const = default;
    };

    enum class Video {
        copy,    ///< the H.264 track goes into the segments unchanged; cuts at the source's keyframes
        encode,  ///< encoded again for every segment; cuts every `encodeLength` seconds
    };

    /// In playback order; segment n is served as "n.ts". Never empty; the first starts at 0, each starts where the
    /// previous ends and the last ends at the video's duration.
    std::vector<Segment> segments;
    Video video = Video::encode;

    bool operator==(const CastStream&) const = default;

    static constexpr double encodeLength = 6;
    /// Copy plans cut at the first keyframe at least this far after the previous cut.
    static constexpr double shortestCut = 6;
    /// A copied segment longer than this makes the whole stream encoded.
    static constexpr double longestCut = 24;
    /// No plan has more segments, so no playlist passes about 750 KB: 50 hours of encoded segments, at least as long
    /// copied. A longer video is offered up to there.
    static constexpr std::size_t largestSegmentCount = 30'000;
    /// The only codec whose keyframes we cut at (Matroska's name for H.264).
    static constexpr std::string_view copiedCodec = "V_MPEG4/ISO/AVC";

    /// The copy plan when the codec is H.264 and the keyframes give one, else the encode plan.
    static CastStream plan(const std::optional<std::string>& codec, const std::optional<std::vector<double>>& keyframes,
                           double duration);
    /// Segments cut at keyframes (taken in the order given), at most `largestSegmentCount`; nothing when the duration
    /// is not positive, there are no keyframes, the first is not below 0.5 s, or a segment would last longer than
    /// `longestCut`.
    static std::optional<std::vector<Segment>> copyPlan(const std::vector<double>& keyframes, double duration);
    /// Segments of `encodeLength` seconds, the last one shorter, at most `largestSegmentCount`; one segment for a
    /// duration of 0 or less.
    static std::vector<Segment> encodePlan(double duration);

    /// The VOD playlist: version 3, target duration, every segment (the first `largestSegmentCount`) as
    /// "#EXTINF:d.ddd," and "n.ts", end marker.
    std::string playlist() const;

    /// WebVTT from SRT bytes: invalid UTF-8 repaired, a byte-order mark dropped, line ends made line feeds, commas
    /// in timing lines made full stops. Never fails.
    static std::string webVTT(std::string_view srt);
};

}  // namespace vistagon
