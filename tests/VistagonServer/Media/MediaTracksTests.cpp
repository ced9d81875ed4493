/*
 * Checks MediaTracks and DVDVideo::Title on values built in memory, without reading a file or
 * disc. Covered are filtering by kind, the conditions for reordering audio, and the length and
 * equality of a disc title.
 */
#include <gtest/gtest.h>

#include "VistagonServer/Media/MediaTracks.h"

using vistagon::DVDVideo;
using vistagon::MatroskaTrackOrder;
using vistagon::MediaTrack;
using vistagon::MediaTracks;
using Kind = vistagon::MediaTrack::Kind;

namespace {

MediaTrack track(std::int64_t number, Kind kind, std::string codec) {
    MediaTrack result;
    result.number = number;
    result.kind = kind;
    result.codec = std::move(codec);
    return result;
}

// Reduces tracks to their numbers, so one comparison covers both which tracks were picked and
// their order.
std::vector<std::int64_t> numbers(const std::vector<MediaTrack>& tracks) {
    std::vector<std::int64_t> result;
    for (const auto& track : tracks)
        result.push_back(track.number);
    return result;
}

}  // namespace

// The numbers are deliberately unsorted: ordering audio by number would give 2, 5, 9 instead of 5,
// 2, 9.
TEST(MediaTracks, TracksOfOneKindKeepTheirOrder) {
    MediaTracks header;
    header.tracks = {track(1, Kind::video, "V_MPEG4/ISO/AVC"), track(3, Kind::subtitle, "S_TEXT/UTF8"),
                     track(5, Kind::audio, "A_DTS"),           track(2, Kind::audio, "A_AC3"),
                     track(4, Kind::subtitle, "S_HDMV/PGS"),   track(9, Kind::audio, "A_AAC")};
    EXPECT_EQ(numbers(header.audioTracks()), (std::vector<std::int64_t>{5, 2, 9}));
    EXPECT_EQ(numbers(header.subtitleTracks()), (std::vector<std::int64_t>{3, 4}));
    EXPECT_TRUE(MediaTracks{}.audioTracks().empty());
}

// The MP4 header has two audio tracks and is still refused, while one track is enough for the
// others. What counts is the reorder or dvdTitle value, not the number of tracks.
TEST(MediaTracks, OnlyMatroskaHeadersAndDVDTitlesCanReorderAudio) {
    MediaTracks mp4;
    mp4.tracks = {track(1, Kind::video, "V_MPEG4/ISO/AVC"), track(2, Kind::audio, "A_AAC"),
                  track(3, Kind::audio, "A_AC3")};
    EXPECT_FALSE(mp4.canReorderAudio());

    MediaTracks matroska;
    matroska.tracks = {track(2, Kind::audio, "A_AC3")};
    matroska.reorder = MatroskaTrackOrder{{100, 200}, {{{0, 100}, 2}}, std::vector<std::uint8_t>(100)};
    EXPECT_TRUE(matroska.canReorderAudio());

    MediaTracks disc;
    DVDVideo::Title title;
    title.audio = {track(0x80, Kind::audio, "A_AC3")};
    disc.tracks = title.audio;
    disc.dvdTitle = title;
    EXPECT_TRUE(disc.canReorderAudio());
}

// The length is the last piece's start plus its size: 1'073'739'776 + 20'480 = 1'073'760'256. The
// 4096 in the first piece does not enter into it, and a title without pieces has length 0.
TEST(DVDVideo, TitleByteLengthIsWhereTheLastPieceEnds) {
    DVDVideo::Title title;
    EXPECT_EQ(title.byteLength(), 0);
    title.pieces = {{"/disc/VIDEO_TS/VTS_01_1.VOB", 4096, 1'073'739'776, 0},
                    {"/disc/VIDEO_TS/VTS_01_2.VOB", 0, 20480, 1'073'739'776}};
    EXPECT_EQ(title.byteLength(), 1'073'760'256);

    // Equality has to reach inside the pieces as well as the title's own flags.
    auto other = title;
    EXPECT_EQ(other, title);
    other.pieces[1].url = "/disc/VIDEO_TS/VTS_01_3.VOB";
    EXPECT_NE(other, title);
    other = title;
    other.isPAL = true;
    EXPECT_NE(other, title);
}
