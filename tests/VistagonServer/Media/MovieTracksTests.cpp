/*
 * Checks how MovieTracks turns the contents of an MP4 movie box into a list of tracks, a video
 * format and a duration. Each input is built in memory from the box helpers, so a test can set one
 * field or cut a box one byte short, and most go through parseMovie. The language reader and the
 * box walker are also called directly, with byte ranges. No state passes between tests except two
 * constant tracks, one AVC and one AAC, and the order of boxes within an input often is the very
 * thing under test.
 */
#include "VistagonServer/Media/MovieTracks.h"

#include <gtest/gtest.h>

#include "tests/VistagonServer/Media/MovieBoxes.h"

namespace vistagon {
namespace {

using namespace test::mp4;
using namespace std::string_literals;

// Takes the children of the movie box without a box around them, so tests can simply join tracks
// and headers with +. The result is empty when no track can be reported.
std::optional<MediaTracks> parseMovie(const ByteString& body) { return MovieTracks::tracks(bytes(body)); }

const ByteString aacTrack = trackBox(2, "soun", audioEntry("mp4a", 2));
const ByteString avcTrack = trackBox(1, "vide", videoEntry("avc1", 1920, 1080));

TEST(MovieTracksTest, NamesCodecsBySampleEntry) {
    struct Case {
        std::string handler;
        std::string entry;
        std::string codec;
    };
    // The match is case-sensitive. An entry type with no name of its own falls back to the prefix
    // plus the type in capitals: "HVC1" gives V_HVC1 although "hvc1" is HEVC, and "Ac-3" gives
    // A_AC-3 although "ac-3" gives A_AC3.
    const std::vector<Case> cases = {
        {"vide", "hvc1", "V_MPEGH/ISO/HEVC"},
        {"vide", "hev1", "V_MPEGH/ISO/HEVC"},
        {"vide", "dvhe", "V_MPEGH/ISO/HEVC"},
        {"vide", "avc3", "V_MPEG4/ISO/AVC"},
        {"vide", "dvav", "V_MPEG4/ISO/AVC"},
        {"vide", "mp4v", "V_MP4V"},
        {"vide", "HVC1", "V_HVC1"},
        {"soun", "mp4a", "A_AAC"},
        {"soun", "ac-3", "A_AC3"},
        {"soun", "ec-3", "A_EAC3"},
        {"soun", "Opus", "A_OPUS"},
        {"soun", "opus", "A_OPUS"},
        {"soun", "fLaC", "A_FLAC"},
        {"soun", "alac", "A_ALAC"},
        {"soun", "sowt", "A_SOWT"},
        {"soun", "apac", "A_APAC"},
        {"soun", "Ac-3", "A_AC-3"},
    };
    for (const auto& [handlerType, entryType, codec] : cases) {
        // The video entry needs a picture size, because a video track without one is not reported.
        const ByteString entry = handlerType == "vide" ? videoEntry(entryType, 640, 360) : audioEntry(entryType, 2);
        const auto header = parseMovie(trackBox(7, handlerType, entry));
        ASSERT_TRUE(header) << entryType;
        ASSERT_EQ(header->tracks.size(), 1u);
        EXPECT_EQ(header->tracks[0].codec, codec) << entryType;
        EXPECT_EQ(header->tracks[0].number, 7);
        EXPECT_EQ(header->tracks[0].language, "eng");
    }
}

TEST(MovieTracksTest, ReportsTheVideoThenOneAudioTrackAndTheMovieDuration) {
    // The text and subtitle tracks must leave no trace in the result. The duration is 60000 units
    // at 600 per second, or 100 seconds.
    const auto header =
        parseMovie(movieHeader(600, 60000) + avcTrack + aacTrack + trackBox(3, "sbtl", shortEntry("tx3g", 40))
                   + trackBox(4, "subt", shortEntry("wvtt", 8)) + trackBox(5, "text", shortEntry("text", 8)));
    ASSERT_TRUE(header);
    ASSERT_EQ(header->tracks.size(), 2u);
    EXPECT_EQ(header->tracks[0],
              (MediaTrack{1, MediaTrack::Kind::video, "V_MPEG4/ISO/AVC", "eng", std::nullopt, 0, std::nullopt}));
    // The ordinal counts within one kind: this is the second track of the movie but the first
    // audio track, so it is 0, as it is for the video.
    EXPECT_EQ(header->tracks[1], (MediaTrack{2, MediaTrack::Kind::audio, "A_AAC", "eng", std::nullopt, 0, 2}));
    EXPECT_EQ(header->duration, 100.0);
    EXPECT_EQ(header->videoFormat, (VideoFormat{1920, 1080, std::nullopt, std::nullopt, 0}));
    EXPECT_FALSE(header->canReorderAudio());
}

TEST(MovieTracksTest, ChoosesTheEnabledAudioTrackAndAvoidsSpatialAudio) {
    struct Case {
        const char* what;
        ByteString tracks;
        std::int64_t number;
        std::string codec;
        std::int64_t ordinal;
    };
    // An enabled track wins, then the first one, and "apac" is taken only when nothing else is
    // there, even if the alternative is disabled. Tracks passed over still count towards the
    // ordinal: choosing track 2 gives ordinal 1.
    const std::vector<Case> cases = {
        {"second enabled",
         trackBox(1, "soun", audioEntry("mp4a", 2), false) + trackBox(2, "soun", audioEntry("ac-3", 6)), 2, "A_AC3", 1},
        {"none enabled",
         trackBox(1, "soun", audioEntry("mp4a", 2), false) + trackBox(2, "soun", audioEntry("ac-3", 6), false), 1,
         "A_AAC", 0},
        {"enabled spatial audio",
         trackBox(1, "soun", audioEntry("apac", 4)) + trackBox(2, "soun", audioEntry("mp4a", 2), false), 2, "A_AAC", 1},
        {"spatial audio alone", trackBox(1, "soun", audioEntry("apac", 4)), 1, "A_APAC", 0},
    };
    for (const auto& [what, tracks, number, codec, ordinal] : cases) {
        const auto header = parseMovie(tracks);
        ASSERT_TRUE(header) << what;
        ASSERT_EQ(header->tracks.size(), 1u) << what;
        EXPECT_EQ(header->tracks[0].number, number) << what;
        EXPECT_EQ(header->tracks[0].codec, codec) << what;
        EXPECT_EQ(header->tracks[0].ordinal, ordinal) << what;
        EXPECT_FALSE(header->videoFormat) << what;
    }
}

TEST(MovieTracksTest, TakesTheFirstVideoTrackWhosePictureIsKnown) {
    // The fixed part of a video sample entry is 78 bytes after the box header, so 77 hides the
    // picture of track 1. Track 2 is then taken, and track 3 is left out because only one video
    // track is reported.
    const auto header =
        parseMovie(trackBox(1, "vide", shortEntry("avc1", 77)) + trackBox(2, "vide", videoEntry("hvc1", 3840, 2160))
                   + trackBox(3, "vide", videoEntry("avc1", 640, 360)));
    ASSERT_TRUE(header);
    ASSERT_EQ(header->tracks.size(), 1u);
    EXPECT_EQ(header->tracks[0].number, 2);
    EXPECT_EQ(header->videoFormat->width, 3840);

    // A video track without a picture and no audio leaves nothing to report.
    EXPECT_FALSE(parseMovie(trackBox(1, "vide", shortEntry("avc1", 77))));
}

TEST(MovieTracksTest, ReadsRotationFromTheTrackHeaderMatrix) {
    // Matrix entries are 16.16 fixed point, so 65536 stands for 1.0.
    constexpr std::int32_t one = 65536;
    // Only the exact quarter and half turns count. A matrix that also shears or scales gives 0,
    // such as the third from the end, which is a half turn with one extra term.
    const std::vector<std::pair<Matrix, std::int64_t>> cases = {
        {{0, one, -one, 0}, 90},   {{-one, 0, 0, -one}, 180},  {{0, -one, one, 0}, 270},  {{one, 0, 0, one}, 0},
        {{-one, one, 0, -one}, 0}, {{0, 2 * one, -one, 0}, 0}, {{one / 2, 0, 0, one}, 0},
    };
    for (const auto& [matrix, rotation] : cases) {
        // The language is spelled out only to reach the matrix parameter behind it.
        const auto header =
            parseMovie(trackBox(1, "vide", videoEntry("avc1", 1920, 1080), true, 0x15C7, matrix) + aacTrack);
        ASSERT_TRUE(header);
        EXPECT_EQ(header->videoFormat->rotation, rotation) << matrix.a << " " << matrix.b;
    }
    // Version 1 headers put the matrix 12 bytes later.
    const ByteString version1 = box(
        "trak",
        trackHeader(1, true, {0, one, -one, 0}, 1)
            + box("mdia", handler("vide")
                              + box("minf", box("stbl", box("stsd", zeros(4) + u32(1) + videoEntry("avc1", 8, 8))))));
    // Creation time, modification time and duration each grow from 4 to 8 bytes in version 1,
    // which makes the 12. The matrix is that of the first case above, so the answer must be 90
    // again.
    EXPECT_EQ(parseMovie(version1)->videoFormat->rotation, 90);
}

TEST(MovieTracksTest, ReadsBitDepthAndTransferFromTheSampleEntry) {
    // The record is 23 bytes long: 1 + 16 + 1 + 5. Byte 17 holds the luma depth minus 8 in its low
    // three bits; 0xFA ends in 010, so the depth is 2 + 8 = 10.
    const ByteString hevcConfiguration =
        box("hvcC", ByteString(1, '\1') + zeros(16) + ByteString(1, '\xFA') + zeros(5));
    // The three numbers are primaries, transfer and matrix, in that order. Only the middle one,
    // 16, shows up in the video format.
    const ByteString pq = box("colr", "nclx" + u16(9) + u16(16) + u16(9) + ByteString(1, '\x80'));
    auto header = parseMovie(trackBox(1, "vide", videoEntry("hvc1", 3840, 2160, hevcConfiguration + pq)));
    ASSERT_TRUE(header);
    EXPECT_EQ(header->videoFormat, (VideoFormat{3840, 2160, 10, 16, 0}));
    EXPECT_TRUE(header->videoFormat->isHDR());

    // An "nclc" colour box (QuickTime) counts; a profile ("prof") does not; a later hvcC of another version clears.
    header = parseMovie(trackBox(1, "vide",
                                 videoEntry("hvc1", 64, 64,
                                            hevcConfiguration + box("colr", "nclc" + u16(1) + u16(18) + u16(1))
                                                + box("colr", "prof" + zeros(8)) + box("hvcC", zeros(23)))));
    // The depth of 10 from the first hvcC is gone because the last one has version 0. Transfer 18
    // stays, since the profile box after it does not overwrite it.
    EXPECT_EQ(header->videoFormat, (VideoFormat{64, 64, std::nullopt, 18, 0}));

    // An AVC configuration says nothing of the bit depth here.
    header = parseMovie(trackBox(1, "vide", videoEntry("avc1", 64, 64, box("avcC", zeros(30)))));
    EXPECT_EQ(header->videoFormat, (VideoFormat{64, 64, std::nullopt, std::nullopt, 0}));
}

TEST(MovieTracksTest, ReadsChannelsOnlyFromSoundDescriptionsOfVersionZeroOrOne) {
    EXPECT_EQ(parseMovie(trackBox(1, "soun", audioEntry("mp4a", 6, 1)))->tracks[0].channels, 6);
    // A version 2 description has a constant 3 where older ones keep the channel count, so that
    // field must not be reported as a count.
    EXPECT_EQ(parseMovie(trackBox(1, "soun", audioEntry("lpcm", 3, 2)))->tracks[0].channels, std::nullopt);
    // The count lies in bytes 16 and 17 of the entry, so 17 bytes cut it in half.
    EXPECT_EQ(parseMovie(trackBox(1, "soun", shortEntry("mp4a", 17)))->tracks[0].channels, std::nullopt);
}

// MP4 writers put 2 in the sample entry; the codec configuration has the real count.
TEST(MovieTracksTest, ReadsChannelsFromTheCodecConfiguration) {
    // Nests three descriptors, tags 3, 4 and 5, from the inside out because each length covers
    // what it holds. Lengths are written as one byte, which works only below 128. A two-byte
    // config gives a tag 5 descriptor of 4 bytes, a tag 4 length of 13 + 4 = 17 and a tag 3 length
    // of 3 + 19 = 22.
    const auto elementaryStream = [](const ByteString& audioSpecificConfig) {
        const ByteString specific = "\x05"s + static_cast<char>(audioSpecificConfig.size()) + audioSpecificConfig;
        const ByteString decoder =
            "\x04"s + static_cast<char>(13 + specific.size()) + "\x40\x15" + zeros(11) + specific;
        // The s suffix keeps the zero bytes, which would end a plain literal.
        const ByteString elementary = "\x03"s + static_cast<char>(3 + decoder.size()) + "\0\1\0"s + decoder;
        return box("esds", zeros(4) + elementary);
    };
    // An AAC config has 5 bits of object type, 4 of sample rate and 4 of channel layout. 0x11B0
    // gives layout 6, six channels; 0x11B8 gives layout 7, which means eight; 0x1180 gives layout
    // 0, which names no count, so the 2 of the sample entry stands. A config that is cut short
    // falls back the same way.
    const std::vector<std::tuple<const char*, ByteString, std::optional<std::int64_t>>> cases = {
        {"AAC 5.1", audioEntry("mp4a", 2, 0, elementaryStream("\x11\xB0")), 6},
        {"AAC 7.1", audioEntry("mp4a", 2, 0, elementaryStream("\x11\xB8")), 8},
        {"AAC by program config", audioEntry("mp4a", 2, 0, elementaryStream("\x11\x80")), 2},
        {"AAC config cut short", audioEntry("mp4a", 2, 0, elementaryStream("\x11")), 2},
        {"QuickTime wave",
         audioEntry("mp4a", 2, 1, zeros(16) + box("wave", box("frma", "mp4a") + elementaryStream("\x11\x88"))), 1},
        {"AC-3 5.1", audioEntry("ac-3", 2, 0, box("dac3", "\x10\x3D\xC0"s)), 6},
        {"AC-3 cut short", audioEntry("ac-3", 2, 0, box("dac3", "\x10\x3D"s)), 2},
        {"E-AC-3 5.1", audioEntry("ec-3", 2, 0, box("dec3", "\0\0\x20\x0F\0\0"s)), 6},
        {"E-AC-3 7.1", audioEntry("ec-3", 2, 0, box("dec3", "\0\0\x20\x0F\x02\x80"s)), 8},
        {"version 2 keeps none", audioEntry("lpcm", 2, 2, zeros(36)), std::nullopt},
    };
    // In the Dolby cases mode 7 means five channels and the next bit adds the bass channel, making
    // 6. The 7.1 case adds a dependent substream with one more pair, making 8.
    for (const auto& [what, entry, channels] : cases)
        EXPECT_EQ(parseMovie(trackBox(1, "soun", entry))->tracks.at(0).channels, channels) << what;
}

TEST(MovieTracksTest, ReadsTheMovieDuration) {
    // All bits set means an unknown duration in either width, and a zero time scale must not be
    // divided by. Nineteen bytes end one short of the 32-bit duration, which lies in bytes 16 to
    // 19.
    const std::vector<std::pair<ByteString, std::optional<double>>> cases = {
        {movieHeader(600, 60000), 100.0},
        {movieHeader(600, 0xFFFFFFFF), std::nullopt},
        {movieHeader(0, 60000), std::nullopt},
        {movieHeader(600, 0), std::nullopt},
        {movieHeader64(48000, 48000ull * 7200), 7200.0},
        {movieHeader64(48000, ~0ull), std::nullopt},
        {box("mvhd", zeros(19)), std::nullopt},
        // The last movie header wins, even when it clears the duration.
        {movieHeader(1, 5) + movieHeader(1, 0xFFFFFFFF), std::nullopt},
    };
    // The audio track is there because a movie without tracks gives no result to read a duration
    // from.
    for (const auto& [movieHeaders, duration] : cases)
        EXPECT_EQ(parseMovie(movieHeaders + aacTrack)->duration, duration);
}

TEST(MovieTracksTest, ReadsThePackedLanguageOfAMediaHeader) {
    // Three letters of five bits each, counted from a = 1: 0x15C7 is 5, 14, 7, or "eng". 0x55C4
    // spells "und", undetermined, and counts as no language. Values 0 and 31 are not letters.
    const std::vector<std::pair<ByteString, std::optional<std::string>>> cases = {
        {mediaHeader(0x15C7), "eng"},           {mediaHeader(0x55C4), std::nullopt},
        {mediaHeader(0x15C7, 1), "eng"},        {mediaHeader(0x0000), std::nullopt},
        {mediaHeader(0x7FFF), std::nullopt},    {mediaHeader(0x9A41), "fra"},  // the pad bit is ignored
        {box("mdhd", zeros(21)), std::nullopt},
    };
    for (const auto& [header, language] : cases) {
        const auto body = bytes(header);
        // Starting at 8 skips the box header, so the range covers only the contents.
        EXPECT_EQ(MovieTracks::language(body, 8, body.size()), language);
    }
    const auto header = parseMovie(trackBox(1, "soun", audioEntry("mp4a", 2), true, 0x55C4));
    EXPECT_EQ(header->tracks[0].language, std::nullopt);
}

TEST(MovieTracksTest, SkipsTracksWithoutKindIdentifierOrCodec) {
    // The handler after the media information leaves the codec empty.
    const ByteString lateHandler =
        box("trak", trackHeader(1, true)
                        + box("mdia", box("minf", box("stbl", box("stsd", zeros(4) + u32(1) + audioEntry("mp4a", 2))))
                                          + handler("soun")));
    // The same boxes with the handler first would make a track: the codec is named while the
    // sample description is read, and that needs the kind to be known already.
    EXPECT_FALSE(parseMovie(lateHandler));
    EXPECT_FALSE(parseMovie(trackBox(0, "soun", audioEntry("mp4a", 2))));
    EXPECT_FALSE(parseMovie(box("trak", box("tkhd", zeros(3)) + box("mdia", handler("soun")))));
    EXPECT_FALSE(parseMovie(trackBox(1, "meta", audioEntry("mp4a", 2))));
    EXPECT_FALSE(parseMovie(trackBox(1, "soun", ByteString())));
    EXPECT_FALSE(parseMovie(""));
}

TEST(MovieTracksTest, ListsBoxesLyingWhollyInsideTheRange) {
    // The boxes start at 0, 12 and 36. The second has a 16-byte header because of its 64-bit size,
    // so its contents start at 28. The third has size 0, which means it runs to the end of the
    // range.
    const ByteString data = box("ftyp", "isom") + largeBox("free", "12345678") + u32(0) + "skip" + "rest";
    auto list = MovieTracks::boxes(bytes(data), 0, data.size());
    ASSERT_EQ(list.size(), 3u);
    EXPECT_EQ(list[0], (MovieTracks::Box{"ftyp", 8, 12}));
    EXPECT_EQ(list[1], (MovieTracks::Box{"free", 28, 36}));
    EXPECT_EQ(list[2], (MovieTracks::Box{"skip", 44, 48}));

    // A bad box ends the walk but keeps the boxes before it, hence a count of 1 where a good
    // "ftyp" comes first and 0 where the bad box is the first.
    const std::vector<std::pair<ByteString, std::size_t>> broken = {
        {box("ftyp", "isom") + u32(9) + "free", 1},             // runs past the range
        {box("ftyp", "isom") + u32(7) + "free" + zeros(8), 1},  // smaller than its header
        {u32(1) + "mdat" + u64(15) + zeros(8), 0},              // largesize under 16
        {u32(1) + "mdat" + u64(~0ull) + zeros(8), 0},           // largesize past everything
        {u32(1) + "mdat" + u32(0), 0},                          // largesize cut off
        {box("ftyp", "isom") + "\0\0\0", 1},                    // trailing bytes
    };
    for (const auto& [input, count] : broken)
        EXPECT_EQ(MovieTracks::boxes(bytes(input), 0, input.size()).size(), count);

    // The end of the range bounds the walk, not the end of the buffer.
    EXPECT_TRUE(MovieTracks::boxes(bytes(data), 0, 11).empty());
    // A start behind the end gives an empty list; unsigned subtraction would otherwise wrap to a
    // huge length.
    EXPECT_TRUE(MovieTracks::boxes(bytes(data), 40, 2).empty());
    // Bytes that are not UTF-8 each become the three-byte replacement character, so a type can be
    // longer than four bytes.
    EXPECT_EQ(MovieTracks::boxes(bytes(box("\xFF\xFExy", "")), 0, 8)[0].type, "\xEF\xBF\xBD\xEF\xBF\xBDxy");
}

}  // namespace
}  // namespace vistagon
