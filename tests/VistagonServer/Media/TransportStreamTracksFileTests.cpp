/*
 * Checks loading from disk, where a long file is read as a head and a tail instead of whole. Files
 * encoded by FFmpeg are compared with what ffprobe reports, while hand-built streams put tables,
 * clocks and cut packets at exact offsets around the read length. The fixture class builds such
 * streams and writes them to a temporary folder. The last test cuts a real file at many places and
 * checks that whatever header comes back still makes sense.
 */
#include "VistagonServer/Media/TransportStreamTracks.h"

#include <gtest/gtest.h>

#include <map>

#include "tests/VistagonServer/Media/FFprobeStreams.h"
#include "tests/VistagonServer/Media/TransportStreamPackets.h"
#include "tests/support/ExternalTools.h"
#include "tests/support/TestSupport.h"

namespace vistagon {
namespace {

using namespace test::ts;
namespace fs = std::filesystem;
namespace TS = TransportStreamTracks;

// Over 4 MiB (the null packets of a fixed mux rate pad it cheaply), and the 33-bit clock wraps about 1.7 s in.
fs::path wrappingFixture() {
    // The 33-bit clock at 90 kHz wraps at 2^33 / 90000 = 95443.7 s, hence the offset of 95442. At
    // 12 Mbit/s, 3.5 s come to about 5.25 MB, more than the 4 MiB read length. The one sine input
    // is mapped twice to get two audio tracks with different codecs and languages.
    return test::ffmpegFixture("wrap.ts", {"-f",
                                           "lavfi",
                                           "-i",
                                           "testsrc=size=160x90:rate=10:duration=3.5",
                                           "-f",
                                           "lavfi",
                                           "-i",
                                           "sine=sample_rate=48000:duration=3.5",
                                           "-map",
                                           "0:v",
                                           "-map",
                                           "1:a",
                                           "-map",
                                           "1:a",
                                           "-c:v",
                                           "libx264",
                                           "-preset",
                                           "ultrafast",
                                           "-c:a:0",
                                           "aac",
                                           "-c:a:1",
                                           "ac3",
                                           "-metadata:s:a:0",
                                           "language=eng",
                                           "-metadata:s:a:1",
                                           "language=fra",
                                           "-muxrate",
                                           "12M",
                                           "-output_ts_offset",
                                           "95442"});
}

// HEVC (stream type 0x24) and, in DVB style, AC-3 as private data with its descriptor. The clock spans the file
// less its last frame, so frames are kept short.
fs::path hevcFixture() {
    // At 25 frames per second the last frame is 0.04 s, which stays inside the 0.1 s tolerance of
    // the duration check.
    return test::ffmpegFixture("hevc.ts", {"-f",
                                           "lavfi",
                                           "-i",
                                           "testsrc=size=128x72:rate=25:duration=1",
                                           "-f",
                                           "lavfi",
                                           "-i",
                                           "sine=sample_rate=48000:duration=1",
                                           "-c:v",
                                           "libx265",
                                           "-x265-params",
                                           "log-level=error",
                                           "-pix_fmt",
                                           "yuv420p10le",
                                           "-c:a",
                                           "ac3",
                                           "-metadata:s:a:0",
                                           "language=swe",
                                           "-mpegts_flags",
                                           "system_b"});
}

TEST(TransportStreamTracksFileTest, AgreesWithFFprobeOnFilesFromFFmpeg) {
    for (const auto& file : {wrappingFixture(), hevcFixture()}) {
        const auto header = TS::load(file);
        ASSERT_TRUE(header) << file;
        const auto probed = test::ffprobe(file);
        // Sizes must match before the loop below indexes both lists; the tracks are expected in
        // ffprobe's stream order.
        ASSERT_EQ(header->tracks.size(), probed.streams.size()) << file;
        std::map<MediaTrack::Kind, std::int64_t> ordinals;
        for (std::size_t index = 0; index < probed.streams.size(); ++index) {
            const auto& track = header->tracks[index];
            const auto& stream = probed.streams[index];
            EXPECT_EQ(MediaTrack::rawValue(track.kind), stream.codecType) << file;
            EXPECT_EQ(test::ffprobeCodecName(track.codec), stream.codecName) << file;
            EXPECT_EQ(track.language, stream.language) << file;
            // Ordinals count from 0 within each kind. A missing key starts at 0, so video, audio,
            // audio gives 0, 0, 1.
            EXPECT_EQ(track.ordinal, ordinals[track.kind]++);
        }
        ASSERT_TRUE(header->duration && probed.duration) << file;
        EXPECT_NEAR(*header->duration, *probed.duration, 0.1) << file;
    }
    const auto wrap = TS::load(wrappingFixture());
    ASSERT_TRUE(wrap);
    // Guards the fixture itself: were it no longer than the read length, the head would hold the
    // whole file and the wrap would be tested without a separate tail.
    EXPECT_GT(fs::file_size(wrappingFixture()), TS::readLength);
    EXPECT_EQ(wrap->tracks[0].number, 0x100);
    EXPECT_EQ(wrap->tracks[2].codec, "A_AC3");
    EXPECT_EQ(TS::load(hevcFixture())->tracks[1].codec, "A_AC3");
}

class TransportStreamFile : public ::testing::Test {
protected:
    // Unnamed files get a fresh number, so repeated writes in a test do not overwrite each other.
    // Tests that depend on the extension pass a name.
    fs::path write(const ByteString& contents, const std::string& name = {}) {
        const auto path = folder_ / (name.empty() ? "file" + std::to_string(count_++) + ".ts" : name);
        test::writeFile(path, contents);
        return path;
    }

    // A program with its tables and a first clock of 0, padded with null packets to `length` bytes, the last packet
    // carrying a clock of 5 s; `lead` bytes of a cut packet come first.
    ByteString stream(std::size_t length, std::size_t lead) {
        // The length must be at least lead + 4 * 188, for two table packets and two clocks; below
        // that the unsigned subtraction for the filler wraps round.
        ByteString contents(lead, '\x11');
        contents += sectionPackets(0, associationSection({{1, 0x1000}}))
                    + sectionPackets(0x1000, programMapSection(0x100, {{0x1B, 0x100, {}}, {0x0F, 0x101, {}}}))
                    + clockPacket(0x100, 0);
        const ByteString null = packet(0x1FFF, false, "");
        // Stops with 188 to 375 bytes left, room for the last clock packet and less than one
        // packet of filler.
        while (contents.size() + 2 * 188 <= length)
            contents += null;
        // The filler puts the last packet at the very end of the file. For 4 MiB without a lead it
        // is 24 bytes, so the last clock is off the earlier packet grid and alignment has to be
        // found again.
        contents += ByteString(length - contents.size() - 188, '\x22');
        return contents + clockPacket(0x100, 5 * 90000);
    }

    test::TemporaryFolder folder_;
    int count_ = 0;
};

TEST_F(TransportStreamFile, ReadsTheTailOnlyOfLongFiles) {
    // Exactly 4 MiB: the head holds everything, the last clock included.
    const auto exact = TS::load(write(stream(TS::readLength, 0)));
    ASSERT_TRUE(exact);
    EXPECT_EQ(exact->duration, 5.0);
    // One byte more: the last packet lies past the head; the tail, read from offset 1, starts inside a packet.
    const auto longer = TS::load(write(stream(TS::readLength + 1, 1)));
    ASSERT_TRUE(longer);
    // The last packet starts at offset 4194117 and ends one byte past the head, so its clock is
    // complete only in the tail.
    EXPECT_EQ(longer->duration, 5.0);
    EXPECT_EQ(longer->tracks.size(), 2u);
}

// Long files are read from a prefix of the head first; the answer must be the one the whole head gives.
TEST_F(TransportStreamFile, AgreesWithTheWholeHeadWhereverTheTablesLie) {
    const ByteString null = packet(0x1FFF, false, "");
    const ByteString tables = sectionPackets(0, associationSection({{1, 0x1000}}))
                              + sectionPackets(0x1000, programMapSection(0x100, {{0x1B, 0x100, {}}}));
    const std::size_t kib = 1024;
    // The two tables and the clock take 564 bytes. 900 before 64 KiB they end short of it, 200
    // before it the program map straddles it, and 500 before 512 KiB the clock straddles that
    // mark. Three packets before the read length they just fit in the head; the last position lies
    // wholly past it.
    for (const std::size_t tablesAt : {std::size_t{0}, 64 * kib - 900, 64 * kib - 200, 512 * kib - 500, 600 * kib,
                                       TS::readLength - 3 * 188, TS::readLength + 188}) {
        ByteString contents;
        while (contents.size() + 188 <= tablesAt)
            contents += null;
        // Less than a packet of filler brings the tables to the exact offset, usually off the grid
        // of the null packets before them.
        contents += ByteString(tablesAt - contents.size(), '\x33') + tables + clockPacket(0x100, 90000);
        // Makes the file over 300 KiB longer than the read length, so the head and the tail start
        // at different places and the last clock lies outside the head.
        while (contents.size() < TS::readLength + 300 * kib)
            contents += null;
        // The clocks run from 1 s to 8 s, hence the 7.0 below. The 50 sync bytes at the end
        // imitate a cut packet that must not disturb the last clock.
        contents += clockPacket(0x100, 8 * 90000) + ByteString(50, '\x47');
        const auto loaded = TS::load(write(contents));
        const auto head = test::ts::bytes(contents.substr(0, TS::readLength));
        const auto tail = test::ts::bytes(contents.substr(contents.size() - TS::readLength));
        const auto parsed = TS::parse(head, tail);
        ASSERT_EQ(loaded.has_value(), parsed.has_value()) << tablesAt;
        // Tables past the head give no header, although the tail does contain them.
        ASSERT_EQ(loaded.has_value(), tablesAt < TS::readLength) << tablesAt;
        if (loaded) {
            EXPECT_EQ(loaded->tracks, parsed->tracks) << tablesAt;
            EXPECT_EQ(loaded->duration, 7.0) << tablesAt;
        }
    }
}

TEST_F(TransportStreamFile, RejectsFilesThatAreNotStreams) {
    const ByteString good = stream(188 * 20, 0);
    // These three files have the same contents, so only the name decides: the extension matches in
    // either case, and a file called just "ts" has none.
    EXPECT_TRUE(TS::load(write(good, "upper.TS")));
    EXPECT_FALSE(TS::load(write(good, "other.m2ts")));
    EXPECT_FALSE(TS::load(write(good, "ts")));
    EXPECT_FALSE(TS::load(folder_ / "missing.ts"));
    EXPECT_FALSE(TS::load(write("")));
    ByteString unsynced = good;
    // A length of 20 whole packets needs no filler, so stepping by 188 hits each packet's sync
    // byte.
    for (std::size_t at = 0; at < unsynced.size(); at += 188)
        unsynced[at] = '\x48';
    EXPECT_FALSE(TS::load(write(unsynced)));
}

TEST_F(TransportStreamFile, SurvivesEveryTruncation) {
    const std::string bytes = test::readFile(hevcFixture());
    ASSERT_TRUE(TS::load(write(bytes)));
    // Gives about 300 cut points. The minimum of 1 keeps the loop moving should the file be
    // shorter than 300 bytes.
    const std::size_t step = std::max<std::size_t>(1, bytes.size() / 300);
    for (std::size_t length = 0; length < bytes.size(); length += step) {
        const auto header = TS::load(write(bytes.substr(0, length)));
        // The tables come first; once they are in, only the duration may be missing.
        if (header) {
            EXPECT_EQ(header->tracks.size(), 2u);
        }
        // The other half of the cut mostly starts inside a packet and past the first tables. It
        // may give no header, but a header without tracks would be wrong.
        const auto fromMiddle = TS::load(write(bytes.substr(length)));
        if (fromMiddle) {
            EXPECT_FALSE(fromMiddle->tracks.empty());
        }
    }
}

}  // namespace
}  // namespace vistagon
