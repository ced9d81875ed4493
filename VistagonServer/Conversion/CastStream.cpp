/*
 * Works out where a video's timeline is cut for HLS and writes the text a player reads, the
 * playlist and WebVTT subtitles. `plan` tries `copyPlan`, which cuts at keyframes, and falls back
 * to `encodePlan`, which cuts at fixed steps. `playlist` lists whichever segments came out;
 * `webVTT` uses no plan. Nothing here touches files or shared state.
 */
#include "VistagonServer/Conversion/CastStream.h"

#include <algorithm>
#include <cmath>

#include "Platform/NumberFormat.h"
#include "Platform/Text.h"

namespace vistagon {

namespace {

// Every segment after a keyframe cut lasts more than this, so a TV is never handed a sliver at the end.
constexpr double shortestLastSegment = 0.5;

// The search goes on behind the inserted text, so a replacement is never replaced again. `from`
// must not be empty.
void replaceAll(std::string& text, std::string_view from, std::string_view to) {
    for (auto at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size()))
        text.replace(at, from.size(), to);
}

}  // namespace

CastStream CastStream::plan(const std::optional<std::string>& codec,
                            const std::optional<std::vector<double>>& keyframes, double duration) {
    if (keyframes && codec == copiedCodec)
        if (auto segments = copyPlan(*keyframes, duration))
            return CastStream{std::move(*segments), Video::copy};
    return CastStream{encodePlan(duration), Video::encode};
}

std::optional<std::vector<CastStream::Segment>> CastStream::copyPlan(const std::vector<double>& keyframes,
                                                                     double duration) {
    // The comparisons are negated so that NaN is refused as well.
    if (!(duration > 0) || keyframes.empty() || !(keyframes.front() < shortestLastSegment))
        return std::nullopt;
    std::vector<double> cuts{0};
    // Keyframes 0, 4, 8, 13, 15 and a duration of 20 give the cuts 0, 8, 15, 20, since 4 and 13
    // come less than 6 s after a cut. A keyframe before the last cut has a negative distance and
    // is skipped, so the cuts always rise.
    for (const double keyframe : keyframes) {
        if (keyframe < duration - shortestLastSegment && keyframe - cuts.back() >= shortestCut)
            cuts.push_back(keyframe);
    }
    cuts.push_back(duration);
    std::vector<Segment> segments;
    for (std::size_t index = 0; index + 1 < cuts.size() && index < largestSegmentCount; ++index) {
        const double length = cuts[index + 1] - cuts[index];
        if (length > longestCut)
            return std::nullopt;
        segments.push_back({cuts[index], length});
    }
    return segments;
}

std::vector<CastStream::Segment> CastStream::encodePlan(double duration) {
    // 20 s gives ceil(3.33) = 4 pieces, starting at 0, 6, 12 and 18, the last 2 s long. The limit
    // applies before the cast, as converting a double too large for the integer is undefined.
    const double pieces = std::ceil(duration / encodeLength);
    // A NaN or negative duration still gives the one segment every plan has.
    const auto count = pieces >= 1
                           ? static_cast<std::size_t>(std::min(pieces, static_cast<double>(largestSegmentCount)))
                           : std::size_t{1};
    std::vector<Segment> segments;
    segments.reserve(count);
    for (std::size_t index = 0; index < count; ++index) {
        const double start = encodeLength * static_cast<double>(index);
        segments.push_back({start, std::min(encodeLength, duration - start)});
    }
    // A duration of -3 leaves min(6, -3) = -3 in the only segment.
    if (!(segments.front().duration >= 0))
        segments.front().duration = 0;
    return segments;
}

std::string CastStream::playlist() const {
    const std::size_t listed = std::min(segments.size(), largestSegmentCount);
    double longest = 0;
    for (std::size_t index = 0; index < listed; ++index)
        longest = std::max(longest, segments[index].duration);
    // Rounded up so that no segment lasts longer than the target: 7.2 s gives 8.
    const double target = listed == 0 ? encodeLength : std::ceil(longest);
    std::string text =
        "#EXTM3U\n#EXT-X-VERSION:3\n#EXT-X-TARGETDURATION:" + number::integer(static_cast<std::int64_t>(target))
        + "\n#EXT-X-MEDIA-SEQUENCE:0\n#EXT-X-PLAYLIST-TYPE:VOD\n#EXT-X-INDEPENDENT-SEGMENTS\n";
    for (std::size_t index = 0; index < listed; ++index)
        text += "#EXTINF:" + number::fixed(segments[index].duration, 3) + ",\n" + number::integer(index) + ".ts\n";
    text += "#EXT-X-ENDLIST\n";
    return text;
}

std::string CastStream::webVTT(std::string_view srt) {
    std::string text = text::repairedUTF8(srt);
    constexpr std::string_view byteOrderMark = "\xEF\xBB\xBF";
    if (text.starts_with(byteOrderMark))
        text.erase(0, byteOrderMark.size());
    // Pairs go first; otherwise each would become two line feeds, and a blank line ends a WebVTT
    // cue.
    replaceAll(text, "\r\n", "\n");
    std::replace(text.begin(), text.end(), '\r', '\n');

    std::string result = "WEBVTT\n\n";
    result.reserve(result.size() + text.size());
    std::string_view rest = text;
    while (true) {
        const auto end = rest.find('\n');
        std::string line(rest.substr(0, end));
        // "00:00:01,500 --> 00:00:03,000" gets full stops; lines without an arrow keep their
        // commas.
        if (line.find("-->") != std::string::npos)
            std::replace(line.begin(), line.end(), ',', '.');
        result += line;
        if (end == std::string_view::npos)
            break;
        result += '\n';
        rest.remove_prefix(end + 1);
    }
    return result;
}

}  // namespace vistagon
