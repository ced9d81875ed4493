// Reading a Matroska head into MediaTracks, on documents built byte by byte.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include "VistagonServer/Media/MediaTracks.h"
#include "tests/VistagonServer/Media/EBMLWriter.h"
#include "tests/support/TestSupport.h"

using namespace std::string_literals;

using namespace vistagon;
using namespace vistagon::test::ebml;
namespace ids = vistagon::EBML::ids;
using Kind = vistagon::MediaTrack::Kind;

namespace {

Bytes info(std::initializer_list<Bytes> children) { return master(ids::info, children); }
Bytes tracks(std::initializer_list<Bytes> children) { return master(ids::tracks, children); }
Bytes language(std::string_view code) { return textElement(ids::language, code); }
// The channel count is stored inside an Audio element, so the helper builds the enclosing element
// as well.
Bytes channels(std::uint64_t count) { return master(ids::audio, {unsignedElement(ids::channels, count)}); }

const Bytes videoEntry = trackEntry(1, 1, "V_MPEG4/ISO/AVC");
const Bytes audioEntry = trackEntry(2, 2, "A_AC3");

// A missing value is shown as "-" and an empty one as nothing. An empty language thus leaves two
// blanks in a row, which tells it apart from no language at all.
std::string describe(const MediaTrack& track) {
    return std::to_string(track.number) + " " + std::string(MediaTrack::rawValue(track.kind)) + " " + track.codec + " "
           + track.language.value_or("-") + " " + track.name.value_or("-") + " #" + std::to_string(track.ordinal) + " "
           + (track.channels ? std::to_string(*track.channels) : "-");
}

// No header gives an empty list, so a failed read shows up as a failed comparison and not as
// access to a missing value.
std::vector<std::string> described(const std::optional<MediaTracks>& header) {
    std::vector<std::string> result;
    if (header)
        for (const auto& track : header->tracks)
            result.push_back(describe(track));
    return result;
}

}  // namespace

// Eight entries give five tracks. Complex and control entries are dropped, and so is the AAC
// entry, which has no TrackNumber. Dropped entries use up no ordinal: audio tracks 2, 4 and 7 get
// 0, 1 and 2. The last codec has a zero byte in it, kept in the literal by the s suffix, and the
// reader ends the text there.
TEST(MatroskaTracks, TracksInFileOrderWithOrdinalsPerKind) {
    const Bytes file = matroskaFile({
        master(ids::seekHead, {}),
        info({unsignedElement(ids::timestampScale, 1'000'000), floatElement(ids::duration, 5025.0)}),
        tracks({
            trackEntry(
                1, 1, "V_MPEG4/ISO/AVC",
                {master(ids::video, {unsignedElement(ids::pixelWidth, 1920), unsignedElement(ids::pixelHeight, 800)})}),
            trackEntry(2, 2, "A_DTS", {language("ger"), channels(6), textElement(ids::name, "Kino")}),
            trackEntry(3, 17, "S_TEXT/UTF8", {language("und")}),
            trackEntry(4, 2, "A_AC3", {language(""), master(ids::audio, {})}),
            trackEntry(5, 3, "V_COMPLEX"),  // complex: no track
            trackEntry(6, 0x20, "B_CTRL"),  // control: no track
            element(ids::trackEntry, join({unsignedElement(ids::trackType, 2), textElement(ids::codecID, "A_AAC")})),
            trackEntry(7, 2, "", {textElement(ids::codecID, "A_MP\0X"s)}),
        }),
        master(ids::cluster, {}),
    });
    const auto header = MediaTracks::fromMatroska(file);
    ASSERT_TRUE(header);
    EXPECT_EQ(described(header), (std::vector<std::string>{
                                     "1 video V_MPEG4/ISO/AVC eng - #0 -",
                                     "2 audio A_DTS ger Kino #0 6",
                                     "3 subtitle S_TEXT/UTF8 und - #0 -",
                                     "4 audio A_AC3  - #1 1",  // empty Language stays; Channels' default is 1
                                     "7 audio A_MP eng - #2 -",
                                 }));
    // 5025 ticks of 1,000,000 nanoseconds each are 5.025 seconds.
    EXPECT_EQ(header->duration, 5.025);
    EXPECT_EQ(header->videoFormat, (VideoFormat{1920, 800, std::nullopt, std::nullopt, 0}));
    ASSERT_TRUE(header->reorder);
    std::vector<std::optional<std::int64_t>> numbers;
    for (const auto& child : header->reorder->children)
        numbers.push_back(child.number);
    // The track order keeps the dropped entries too, because the Tracks payload is rewritten as a
    // whole and every child needs its place in it. The entry without a TrackNumber is recorded as
    // 0.
    EXPECT_EQ(numbers, (std::vector<std::optional<std::int64_t>>{1, 2, 3, 4, 5, 6, 0, 7}));
    EXPECT_TRUE(header->canReorderAudio());
}

TEST(MatroskaTracks, TrackOrderRecordsTheTracksPayload) {
    const Bytes payload = join({element(ids::crc32, {1, 2, 3, 4}), videoEntry, audioEntry});
    const Bytes file = matroskaFile({info({}), element(ids::tracks, payload)});
    const auto header = MediaTracks::fromMatroska(file);
    ASSERT_TRUE(header && header->reorder);
    const auto& order = *header->reorder;
    // The Tracks are the last element of this file, so the end of their payload, one past the last
    // byte, is the size of the file.
    EXPECT_EQ(order.body.upperBound, static_cast<std::int64_t>(file.size()));
    EXPECT_EQ(order.body.length(), static_cast<std::int64_t>(payload.size()));
    EXPECT_EQ(order.bodyData, payload);
    // The CRC-32 takes six bytes: identifier, size and four of content. Ranges count from the
    // start of the payload and leave out their end, so each begins where the one before it ends,
    // and the last ends with the payload. A child that is no track entry has no number, unlike an
    // entry without one, which gets 0.
    const std::int64_t crcLength = 6, videoLength = static_cast<std::int64_t>(videoEntry.size());
    EXPECT_EQ(order.children, (std::vector<MatroskaTrackOrder::Child>{
                                  {{0, crcLength}, std::nullopt},
                                  {{crcLength, crcLength + videoLength}, 1},
                                  {{crcLength + videoLength, static_cast<std::int64_t>(payload.size())}, 2},
                              }));
}

TEST(MatroskaTracks, PictureFormatOfTheFirstVideoEntry) {
    // The result is nullopt both when there is no header and when the header has no picture
    // format, so a case that expects nullopt does not tell the two apart.
    auto formatOf = [](std::initializer_list<Bytes> entries) {
        const auto header = MediaTracks::fromMatroska(matroskaFile({master(ids::tracks, entries)}));
        return header ? header->videoFormat : std::nullopt;
    };
    // The HEVC record is at least 23 bytes long, begins with its version, and holds the luma bit
    // depth less 8 in the low three bits of byte 17. For 0xF2 these bits are 010, so the depth is
    // 2 + 8 = 10. The length is cut last, so a shorter record can lack that byte.
    auto hevcPrivate = [](std::uint8_t version, std::uint8_t byte17, std::size_t length = 23) {
        Bytes record(23, 0);
        record[0] = version;
        record[17] = byte17;
        record.resize(length);
        return element(ids::codecPrivate, record);
    };
    const Bytes colour = master(
        ids::colour, {unsignedElement(ids::bitsPerChannel, 10), unsignedElement(ids::transferCharacteristics, 16)});
    // The picture size is given without a Colour element, so a bit depth can only come from the
    // codec's own data.
    const Bytes smallPicture =
        master(ids::video, {unsignedElement(ids::pixelWidth, 720), unsignedElement(ids::pixelHeight, 576)});

    EXPECT_EQ(formatOf({trackEntry(1, 1, "V_MPEGH/ISO/HEVC",
                                   {master(ids::video, {unsignedElement(ids::pixelWidth, 3840),
                                                        unsignedElement(ids::pixelHeight, 2160), colour})})}),
              (VideoFormat{3840, 2160, 10, 16, 0}));
    // Bit depth from the HEVC decoder configuration record when Colour gives none.
    EXPECT_EQ(formatOf({trackEntry(1, 1, "V_MPEGH/ISO/HEVC", {hevcPrivate(1, 0xF2), smallPicture})}),
              (VideoFormat{720, 576, 10, std::nullopt, 0}));
    // The same record with version 0 is not used, though the size of the picture is still read.
    EXPECT_EQ(formatOf({trackEntry(1, 1, "V_MPEGH/ISO/HEVC", {hevcPrivate(0, 0xF2), smallPicture})})->bitDepth,
              std::nullopt);
    // Seventeen bytes end at index 16, just before the byte that holds the depth.
    EXPECT_EQ(formatOf({trackEntry(1, 1, "V_MPEGH/ISO/HEVC", {hevcPrivate(1, 0xF2, 17), smallPicture})})->bitDepth,
              std::nullopt);
    // The record is only read this way for HEVC. Under the AVC codec the same bytes say nothing
    // about the depth.
    EXPECT_EQ(formatOf({trackEntry(1, 1, "V_MPEG4/ISO/AVC", {hevcPrivate(1, 0xF2), smallPicture})})->bitDepth,
              std::nullopt);
    // A later Video element starts over.
    EXPECT_EQ(formatOf({trackEntry(1, 1, "V_VP9", {master(ids::video, {colour}), smallPicture})}),
              (VideoFormat{720, 576, std::nullopt, std::nullopt, 0}));
    // The first video entry counts even when it is not accepted as a track.
    EXPECT_EQ(formatOf({element(ids::trackEntry, join({unsignedElement(ids::trackType, 1), smallPicture})),
                        trackEntry(2, 1, "V_VP9", {master(ids::video, {colour})})}),
              (VideoFormat{720, 576, std::nullopt, std::nullopt, 0}));
    // Nothing known of the picture, or no video at all.
    EXPECT_EQ(formatOf({trackEntry(1, 1, "V_VP9", {master(ids::video, {})})}), std::nullopt);
    // An audio entry alone leaves the format empty, just as a video entry with an empty Video
    // element does.
    EXPECT_EQ(formatOf({audioEntry}), std::nullopt);
}

// The duration in seconds is the number of ticks times the scale in nanoseconds, divided by
// 1,000,000,000. A value that is not finite and above zero counts as unknown.
TEST(MatroskaTracks, Duration) {
    struct Case {
        const char* what;
        Bytes info;
        std::optional<double> expected;
    };
    // Without a TimestampScale, 1500 ticks of one millisecond are 1.5 seconds, and the four-byte
    // float is 1000 ticks, or 1 second. In the third case the scale comes after the Duration, so
    // it must be applied once the whole Info is read: 3 × 500,000,000 nanoseconds are 1.5 seconds.
    // EBML has no ten-byte floats. A later Info replaces an earlier one completely, so the 1500
    // ticks do not survive it.
    const std::vector<Case> cases = {
        {"ticks of the default scale", info({floatElement(ids::duration, 1500.0)}), 1.5},
        {"a four-byte float", info({element(ids::duration, {0x44, 0x7A, 0x00, 0x00})}), 1.0},
        {"another scale", info({floatElement(ids::duration, 3.0), unsignedElement(ids::timestampScale, 500'000'000)}),
         1.5},
        {"a ten-byte Duration", info({element(ids::duration, Bytes(10, 0x40))}), std::nullopt},
        {"a Duration of 0", info({floatElement(ids::duration, 0.0)}), std::nullopt},
        {"a negative Duration", info({floatElement(ids::duration, -4.0)}), std::nullopt},
        {"an infinite Duration", info({floatElement(ids::duration, INFINITY)}), std::nullopt},
        {"no Duration", info({unsignedElement(ids::timestampScale, 1'000'000)}), std::nullopt},
        {"an empty Info", info({}), std::nullopt},
        {"a later Info without Duration", join({info({floatElement(ids::duration, 1500.0)}), info({})}), std::nullopt},
    };
    for (const auto& item : cases) {
        const auto header = MediaTracks::fromMatroska(matroskaFile({item.info, tracks({audioEntry})}));
        ASSERT_TRUE(header) << item.what;
        EXPECT_EQ(header->duration, item.expected) << item.what;
        // A Duration that cannot be used must not cost the tracks: the audio entry is still there
        // in each case.
        EXPECT_EQ(header->tracks.size(), 1u) << item.what;
    }
}

TEST(MatroskaTracks, HeadsWithoutTracks) {
    struct Case {
        const char* what;
        Bytes file;
    };
    // This body is complete and readable. It is used further down to show that the size stated for
    // the Segment itself does not decide whether the head can be read.
    const Bytes segmentBody = join({info({floatElement(ids::duration, 1.0)}), tracks({audioEntry})});
    const Bytes tracksLast = matroskaFile({info({}), tracks({videoEntry, audioEntry})});
    // Nearly all of these files contain a Tracks element that would be fine elsewhere. What makes
    // them fail is its place or its extent: behind a Cluster, where the search ends, behind an
    // element that cannot be stepped over, or without a known end inside the head. The size 2^56 -
    // 2 is the largest that eight bytes can state, because all ones means unknown.
    const std::vector<Case> cases = {
        {"no bytes", {}},
        {"no EBML header", master(ids::segment, {tracks({audioEntry})})},
        {"a Void between EBML header and Segment",
         join({ebmlHeader(), element(ids::voidElement, {0}), master(ids::segment, {tracks({audioEntry})})})},
        {"a Cluster before the Tracks", matroskaFile({master(ids::cluster, {}), tracks({audioEntry})})},
        {"a Cluster of unknown size before the Tracks",
         join({ebmlHeader(), id(ids::segment), unknownSize(), id(ids::cluster), unknownSize(), tracks({audioEntry})})},
        {"no Tracks", matroskaFile({info({})})},
        {"Tracks cut off by the end of the head", Bytes(tracksLast.begin(), tracksLast.end() - 1)},
        {"Tracks of unknown size",
         join({ebmlHeader(), id(ids::segment), unknownSize(), id(ids::tracks), unknownSize(), audioEntry})},
        {"an Info whose eight-byte size runs past everything",
         matroskaFile({join({id(ids::info), size((std::uint64_t{1} << 56) - 2, 8)}), tracks({audioEntry})})},
        {"a Tracks after a malformed element",
         join({ebmlHeader(), id(ids::segment), unknownSize(), Bytes{0x00, 0x81, 0x00}, tracks({audioEntry})})},
    };
    for (const auto& item : cases)
        EXPECT_FALSE(MediaTracks::fromMatroska(item.file)) << item.what;

    // A Segment of unknown size, or one that claims more than the head holds, is read as far as the bytes go.
    const auto unknown = MediaTracks::fromMatroska(join({ebmlHeader(), id(ids::segment), unknownSize(8), segmentBody}));
    ASSERT_TRUE(unknown);
    EXPECT_EQ(unknown->tracks.size(), 1u);
    // One tick of the default scale is a millisecond. The unknown size does no harm here because
    // it belongs to the Segment; Tracks of unknown size are refused above.
    EXPECT_EQ(unknown->duration, 0.001);
    const auto longer = MediaTracks::fromMatroska(join({ebmlHeader(), id(ids::segment), size(1'000'000), segmentBody}));
    ASSERT_TRUE(longer);
    EXPECT_EQ(longer->tracks.size(), 1u);
    // A WebM DocType is read alike.
    EXPECT_TRUE(MediaTracks::fromMatroska(join({ebmlHeader("webm"), master(ids::segment, {tracks({audioEntry})})})));
}

// The first byte of an identifier gives its length by its leading zero bits. 0x08 has four, which
// makes five bytes, one more than EBML's usual limit of four.
TEST(MatroskaTracks, MalformedEntryChildrenKeepWhatWasRead) {
    // The walk inside the entry stops at the five-byte identifier; the number and type before it count.
    const Bytes entry =
        element(ids::trackEntry, join({unsignedElement(ids::trackNumber, 3), unsignedElement(ids::trackType, 2),
                                       Bytes{0x08, 1, 2, 3, 4, 0x81, 0}, textElement(ids::codecID, "A_AC3")}));
    const auto header = MediaTracks::fromMatroska(matroskaFile({tracks({entry, audioEntry})}));
    // The first track has no codec because its CodecID comes after the point where the walk
    // stopped, and its language is the default. The entry's own size still tells where the next
    // one starts, so the damage stays inside it and the second track gets ordinal 1.
    EXPECT_EQ(described(header), (std::vector<std::string>{"3 audio  eng - #0 -", "2 audio A_AC3 eng - #1 -"}));
}

// All the named files get the same readable contents, so only the extension decides. Case does not
// matter, and only the last extension counts: "g.mkv.part" is refused.
TEST(MatroskaTracks, LoadReadsOnlyMatroskaExtensions) {
    vistagon::test::TemporaryFolder folder;
    const Bytes file = matroskaFile({tracks({videoEntry, audioEntry})});
    // The view does not own the bytes, so `file` has to stay unchanged as long as it is written
    // out below.
    const std::string_view contents(reinterpret_cast<const char*>(file.data()), file.size());
    for (const auto* name : {"a.mkv", "b.MKV", "c.mka", "d.WebM"}) {
        vistagon::test::writeFile(folder / name, contents);
        const auto header = MediaTracks::load(folder / name);
        ASSERT_TRUE(header) << name;
        EXPECT_EQ(header->tracks.size(), 2u);
    }
    for (const auto* name : {"e.mp4", "f", "g.mkv.part", "h.mk"}) {
        vistagon::test::writeFile(folder / name, contents);
        EXPECT_FALSE(MediaTracks::load(folder / name)) << name;
    }
    // From here on the extension is right but there is nothing to read: an empty file, a missing
    // one and a folder each give no header.
    vistagon::test::writeFile(folder / "empty.mkv", "");
    EXPECT_FALSE(MediaTracks::load(folder / "empty.mkv"));
    EXPECT_FALSE(MediaTracks::load(folder / "missing.mkv"));
    std::filesystem::create_directory(folder / "folder.mkv");
    EXPECT_FALSE(MediaTracks::load(folder / "folder.mkv"));
    // A pipe named like a video must not hang a folder scan.
    ASSERT_EQ(::mkfifo((folder / "pipe.mkv").c_str(), 0600), 0);
    // Opening a pipe for reading normally waits for a writer, and none ever comes here. A load
    // that waited would hang the test instead of failing it.
    EXPECT_FALSE(MediaTracks::load(folder / "pipe.mkv"));
}
