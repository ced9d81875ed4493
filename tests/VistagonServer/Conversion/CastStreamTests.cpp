/*
 * Checks the arithmetic and text behind cast streams on plain values, with no video file and no
 * FFmpeg run. CastStream::plan takes codec, keyframes and duration and settles on copying or
 * encoding; copyPlan and encodePlan compute the cuts, and playlist turns the result into HLS text.
 * The expected cuts are written out by hand, so a change to a threshold shows up as a different
 * list. Subtitle conversion from SRT to WebVTT is checked the same way, byte for byte.
 */
#include "VistagonServer/Conversion/CastStream.h"

#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace vistagon {
namespace {

using Segments = std::vector<CastStream::Segment>;
using Video = CastStream::Video;

// Taken from CastStream itself, so the copy cases below keep naming the codec that the plan
// accepts.
const std::optional<std::string> h264 = std::string(CastStream::copiedCodec);

TEST(CastStream, EncodePlansCutEverySixSecondsAndThePlaylistListsThem) {
    // With neither codec nor keyframes known there is nothing to copy by, so cuts fall at
    // multiples of 6: 0, 6 and 12, with 2.2 s left.
    const auto stream = CastStream::plan(std::nullopt, std::nullopt, 14.2);
    EXPECT_EQ(stream.video, Video::encode);
    ASSERT_EQ(stream.segments.size(), 3U);
    EXPECT_EQ(stream.segments[0], (CastStream::Segment{0, 6}));
    EXPECT_EQ(stream.segments[1], (CastStream::Segment{6, 6}));
    EXPECT_EQ(stream.segments[2].start, 12);
    // 14.2 − 12 is not exactly 2.2 in binary floating point; the whole-second values above compare
    // exactly.
    EXPECT_NEAR(stream.segments[2].duration, 2.2, 1e-9);
    EXPECT_EQ(stream.playlist(), "#EXTM3U\n"
                                 "#EXT-X-VERSION:3\n"
                                 "#EXT-X-TARGETDURATION:6\n"
                                 "#EXT-X-MEDIA-SEQUENCE:0\n"
                                 "#EXT-X-PLAYLIST-TYPE:VOD\n"
                                 "#EXT-X-INDEPENDENT-SEGMENTS\n"
                                 "#EXTINF:6.000,\n0.ts\n"
                                 "#EXTINF:6.000,\n1.ts\n"
                                 "#EXTINF:2.200,\n2.ts\n"
                                 "#EXT-X-ENDLIST\n");

    // A duration that is a multiple of 6 gets no empty segment at its end.
    EXPECT_EQ(CastStream::encodePlan(12), (Segments{{0, 6}, {6, 6}}));
    // Never empty, even for nothing to play.
    EXPECT_EQ(CastStream::encodePlan(0), (Segments{{0, 0}}));
    EXPECT_EQ(CastStream::encodePlan(5), (Segments{{0, 5}}));
}

TEST(CastStream, KeyframeCopyPlan) {
    // A cut is the first keyframe at least 6 s after the previous cut. From 0, 2 and 4 are too
    // early and 6.5 is taken; from 6.5, 9 is too early and 13 is taken; 20 is 7 s further, and 1 s
    // remains up to 21.
    const std::vector<double> keyframes = {0, 2, 4, 6.5, 9, 13, 20};
    const auto stream = CastStream::plan(h264, keyframes, 21);
    EXPECT_EQ(stream.video, Video::copy);
    EXPECT_EQ(stream.segments, (Segments{{0, 6.5}, {6.5, 6.5}, {13, 7}, {20, 1}}));
    const auto playlist = stream.playlist();
    // The target duration follows the longest segment, here the 7 s from 13 to 20, not the nominal
    // 6 s.
    EXPECT_NE(playlist.find("#EXT-X-TARGETDURATION:7\n"), std::string::npos) << playlist;
    EXPECT_NE(playlist.find("#EXTINF:6.500,\n0.ts\n#EXTINF:6.500,\n1.ts\n#EXTINF:7.000,\n2.ts\n#EXTINF:1.000,\n3.ts\n"),
              std::string::npos)
        << playlist;
    // Copy and encode plans write the same kind of playlist.
    EXPECT_NE(playlist.find("#EXT-X-INDEPENDENT-SEGMENTS\n"), std::string::npos);
}

TEST(CastStream, WhenKeyframesCannotBeUsedTheWholeStreamIsEncoded) {
    struct Case {
        const char* name;
        std::optional<std::string> codec;
        std::optional<std::vector<double>> keyframes;
        double duration;
    };
    for (const auto& [name, codec, keyframes, duration] : std::vector<Case>{
             {"HEVC", std::string("V_MPEGH/ISO/HEVC"), std::vector<double>{0, 2, 4, 6.5, 9, 13, 20}, 21},
             {"no codec named", std::nullopt, std::vector<double>{0, 6, 12}, 18},
             {"first keyframe at 0.6 s", h264, std::vector<double>{0.6, 6, 12}, 18},
             {"a gap above 24 s", h264, std::vector<double>{0, 6, 31}, 40},
             {"a last segment above 24 s", h264, std::vector<double>{0, 6}, 30.5},
             {"no keyframes", h264, std::vector<double>{}, 18},
             {"no duration", h264, std::vector<double>{0, 6}, 0},
         }) {
        EXPECT_EQ(CastStream::plan(codec, keyframes, duration),
                  (CastStream{CastStream::encodePlan(duration), Video::encode}))
            << name;
    }
    // Exactly 24 s is still copied.
    EXPECT_EQ(CastStream::copyPlan({0, 24}, 30), (Segments{{0, 24}, {24, 6}}));
}

// 19.5 is 6.5 s past the cut at 13, so its distance from the end is what rules it out. In the
// unsorted list, 3 and the second 7 lie −4 and 0 s from the cut at 7 and are passed over; 14 is
// the next cut.
TEST(CastStream, KeyframesNearTheEndOrTooCloseAreNoCuts) {
    // 19.5 lies at duration − 0.5: the last segment would be a sliver, so 13 → 20 stays whole.
    EXPECT_EQ(CastStream::copyPlan({0, 6, 13, 19.5}, 20), (Segments{{0, 6}, {6, 7}, {13, 7}}));
    // Just before that line it is a cut, and the last segment lasts more than 0.5 s.
    EXPECT_EQ(CastStream::copyPlan({0, 6, 13, 19.25}, 20), (Segments{{0, 6}, {6, 7}, {13, 6.25}, {19.25, 0.75}}));
    // Taken as given: neither sorted nor de-duplicated, and only keyframes 6 s past the last cut count.
    EXPECT_EQ(CastStream::copyPlan({0, 7, 3, 7, 14}, 20), (Segments{{0, 7}, {7, 7}, {14, 6}}));
}

TEST(CastStream, NoPlanOrPlaylistPassesItsBound) {
    constexpr auto largest = CastStream::largestSegmentCount;
    // Whatever duration reaches the plan: a 100-hour file is offered for its first 50 hours.
    for (const double duration : {1e300, 360'000.0, 6.0 * largest + 0.5}) {
        const auto encoded = CastStream::encodePlan(duration);
        ASSERT_EQ(encoded.size(), largest) << duration;
        EXPECT_EQ(encoded.back(), (CastStream::Segment{6.0 * (largest - 1), 6})) << duration;
    }
    EXPECT_EQ(CastStream::encodePlan(6.0 * largest).size(), largest);

    // Keyframes 7 s apart are each a cut, and 8 × largest seconds of them would give about 8/7 of
    // the permitted count, so the copy plan has to stop early too.
    std::vector<double> keyframes;
    for (std::size_t second = 0; second < 8 * largest; second += 7)
        keyframes.push_back(static_cast<double>(second));
    const auto copied = CastStream::plan(h264, keyframes, 8.0 * largest);
    EXPECT_EQ(copied.video, Video::copy);
    EXPECT_EQ(copied.segments.size(), largest);

    // The playlist lists no more, even for a plan made by hand.
    CastStream handMade{Segments(largest + 5, {0, 6}), Video::encode};
    const auto playlist = handMade.playlist();
    EXPECT_LT(playlist.size(), 1'000'000U);
    // Indexes start at 0, so the last entry is largest − 1, directly followed by the end marker.
    EXPECT_NE(playlist.find("\n" + std::to_string(largest - 1) + ".ts\n#EXT-X-ENDLIST\n"), std::string::npos);
    // The five surplus segments leave no trace: the text equals that of a plan with exactly the
    // permitted count.
    const CastStream listed{Segments(largest, {0, 6}), Video::encode};
    EXPECT_EQ(playlist, listed.playlist());
}

// Covers a byte order mark, CRLF and lone CR line ends, and a byte that is not UTF-8, which
// becomes U+FFFD. The comma turns into a point in the timing lines, while the one in "Yes, sir"
// stays.
TEST(CastStream, WebVTTFromSRT) {
    // The mark is a literal of its own because a hexadecimal escape would otherwise swallow the
    // digit 1 that follows.
    const std::string srt = "\xEF\xBB\xBF"
                            "1\r\n00:01:02,500 --> 00:01:04,000\r\nYes, sir\r\n\r\n"
                            "2\r00:01:05,000 --> 00:01:06,250\rBad \xFF byte\n";
    EXPECT_EQ(CastStream::webVTT(srt), "WEBVTT\n\n"
                                       "1\n00:01:02.500 --> 00:01:04.000\nYes, sir\n\n"
                                       "2\n00:01:05.000 --> 00:01:06.250\nBad \xEF\xBF\xBD byte\n");
    // Nothing is added at the end beyond what the input had.
    EXPECT_EQ(CastStream::webVTT("1\n00:00:01,000 --> 00:00:02,000\nHi"),
              "WEBVTT\n\n1\n00:00:01.000 --> 00:00:02.000\nHi");
    // Empty input still gives the header, which makes it a valid file without cues.
    EXPECT_EQ(CastStream::webVTT(""), "WEBVTT\n\n");
}

}  // namespace
}  // namespace vistagon
