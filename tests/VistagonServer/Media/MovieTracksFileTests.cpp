/*
 * Runs MovieTracks::load on files on disk. One group creates movies with ffmpeg and checks the
 * parsed header against what ffprobe reports, including rotated pictures and file name rules. The
 * MovieFile fixture instead writes hand-made boxes, to reach cases an encoder would not produce:
 * huge media data, size limits, headers across read boundaries, malformed sizes and truncated
 * files. The first group depends on the external tools, and so does the truncation test.
 */
#include "VistagonServer/Media/MovieTracks.h"

#include <gtest/gtest.h>

#include <fstream>
#include <sys/stat.h>

#include "tests/VistagonServer/Media/FFprobeStreams.h"
#include "tests/VistagonServer/Media/MovieBoxes.h"
#include "tests/support/ExternalTools.h"
#include "tests/support/TestSupport.h"

namespace vistagon {
namespace {

using namespace test::mp4;
namespace fs = std::filesystem;

// Inputs that end by themselves, so more inputs and output options may follow.
const std::vector<std::string> pictureAndSound = {"-f", "lavfi", "-i", "testsrc=size=160x90:rate=10:duration=1.2",
                                                  "-f", "lavfi", "-i", "sine=f=440:sample_rate=48000:duration=1.2"};

// The base list is taken by value, so the shared input list stays unchanged. Additions go at the
// end because ffmpeg applies output options to the output file that follows them.
std::vector<std::string> with(std::vector<std::string> base, const std::vector<std::string>& more) {
    base.insert(base.end(), more.begin(), more.end());
    return base;
}

fs::path subtitleFile() {
    const auto path = test::fixtureFolder() / "captions.srt";
    test::writeFile(path, "1\n00:00:00,000 --> 00:00:00,800\nHello\n\n");
    return path;
}

// ffmpeg marks one track of each kind enabled (the default one); ffprobe reports that as the default disposition.
void expectAgreesWithFFprobe(const fs::path& file, const std::optional<MediaTracks>& header) {
    // A failed ASSERT leaves only this helper, not the calling test. Callers that go on to use the
    // header must therefore check it again themselves.
    ASSERT_TRUE(header) << file;
    const auto probed = test::ffprobe(file);
    const auto videos = probed.ofType("video");
    const auto audios = probed.ofType("audio");
    // Position of the next expected header track: the video track comes first if there is one,
    // then the audio track.
    std::size_t index = 0;
    if (!videos.empty()) {
        const auto& video = videos.front();
        ASSERT_GT(header->tracks.size(), index);
        const auto& track = header->tracks[index++];
        EXPECT_EQ(track.kind, MediaTrack::Kind::video);
        EXPECT_EQ(test::ffprobeCodecName(track.codec), video.codecName) << file;
        EXPECT_EQ(track.language, video.language) << file;
        ASSERT_TRUE(header->videoFormat);
        EXPECT_EQ(header->videoFormat->width, video.width) << file;
        EXPECT_EQ(header->videoFormat->height, video.height) << file;
        EXPECT_EQ(header->videoFormat->transfer, video.transfer) << file;
        EXPECT_EQ(header->videoFormat->rotation, video.rotation) << file;
        // Bit depth is compared for HEVC only.
        if (track.codec == "V_MPEGH/ISO/HEVC") {
            EXPECT_EQ(header->videoFormat->bitDepth, video.bitDepth) << file;
        }
    }
    if (!audios.empty()) {
        // The first audio stream marked default is expected, or stream 0 when none is marked.
        std::size_t chosen = 0;
        for (std::size_t candidate = 0; candidate < audios.size(); ++candidate)
            if (audios[candidate].isDefault) {
                chosen = candidate;
                break;
            }
        // The exact count also proves that the other audio streams and any subtitles were left
        // out: two audio streams and a subtitle next to a video still give 2 tracks.
        ASSERT_EQ(header->tracks.size(), index + 1) << file;
        const auto& track = header->tracks[index];
        EXPECT_EQ(track.kind, MediaTrack::Kind::audio);
        // The ordinal is the zero-based position among the audio streams, not the track number
        // stored in the file.
        EXPECT_EQ(track.ordinal, static_cast<std::int64_t>(chosen)) << file;
        EXPECT_EQ(test::ffprobeCodecName(track.codec), audios[chosen].codecName) << file;
        EXPECT_EQ(track.language, audios[chosen].language) << file;
        EXPECT_EQ(track.channels, audios[chosen].channels) << file;
    }
    // Both durations must exist before they are dereferenced. The tolerance of 0.1 s below allows
    // for the two readers taking the duration from different places.
    ASSERT_TRUE(header->duration && probed.duration) << file;
    EXPECT_NEAR(*header->duration, *probed.duration, 0.1) << file;
}

// The files vary the layout and content: movie box after the media, movie box in front with
// several audio and subtitle streams, QuickTime, and 10-bit HDR video. Later checks pick files by
// index, so new ones belong at the end.
TEST(MovieTracksFileTest, AgreesWithFFprobeOnFilesFromFFmpeg) {
    const auto subtitles = subtitleFile();
    const std::vector<fs::path> files = {
        test::ffmpegFixture("end.mp4", with(pictureAndSound, {"-c:v", "libx264", "-preset", "ultrafast", "-c:a", "aac",
                                                              "-metadata:s:a:0", "language=eng"})),
        test::ffmpegFixture("start.mp4", with(pictureAndSound, {"-i",
                                                                subtitles.string(),
                                                                "-map",
                                                                "0:v",
                                                                "-map",
                                                                "1:a",
                                                                "-map",
                                                                "1:a",
                                                                "-map",
                                                                "2:s",
                                                                "-c:v",
                                                                "libx264",
                                                                "-preset",
                                                                "ultrafast",
                                                                "-c:a:0",
                                                                "aac",
                                                                "-c:a:1",
                                                                "ac3",
                                                                "-ac:a:1",
                                                                "6",
                                                                "-c:s",
                                                                "mov_text",
                                                                "-metadata:s:a:0",
                                                                "language=eng",
                                                                "-metadata:s:a:1",
                                                                "language=fra",
                                                                "-metadata:s:s:0",
                                                                "language=spa",
                                                                "-metadata:s:v:0",
                                                                "language=jpn",
                                                                "-disposition:a:0",
                                                                "0",
                                                                "-disposition:a:1",
                                                                "default",
                                                                "-movflags",
                                                                "+faststart"})),
        test::ffmpegFixture("movie.mov", with(pictureAndSound, {"-c:v", "libx264", "-preset", "ultrafast", "-c:a",
                                                                "ac3", "-ac", "6", "-metadata:s:a:0", "language=deu"})),
        test::ffmpegFixture("hdr.mp4", {"-f",
                                        "lavfi",
                                        "-i",
                                        "testsrc=size=128x72:rate=10",
                                        "-t",
                                        "0.8",
                                        "-c:v",
                                        "libx265",
                                        "-x265-params",
                                        "log-level=error",
                                        "-pix_fmt",
                                        "yuv420p10le",
                                        "-color_trc",
                                        "smpte2084",
                                        "-color_primaries",
                                        "bt2020",
                                        "-colorspace",
                                        "bt2020nc",
                                        "-tag:v",
                                        "hvc1"}),
    };
    for (const auto& file : files)
        expectAgreesWithFFprobe(file, MovieTracks::load(file));

    // In start.mp4 the default mark is moved to the second audio stream, so the AC-3 track with
    // ordinal 1 must win over the AAC track before it.
    const auto start = MovieTracks::load(files[1]);
    ASSERT_TRUE(start);
    ASSERT_EQ(start->tracks.size(), 2u);
    EXPECT_EQ(start->tracks[1].codec, "A_AC3");
    EXPECT_EQ(start->tracks[1].ordinal, 1);
    const auto hdr = MovieTracks::load(files[3]);
    ASSERT_TRUE(hdr && hdr->videoFormat);
    // 10 is the bit depth of yuv420p10le and 16 is the standard transfer code of smpte2084.
    EXPECT_EQ(hdr->videoFormat, (VideoFormat{128, 72, 10, 16, 0}));
    // The picture is only 128x72, so it is not the size that makes this true.
    EXPECT_TRUE(hdr->videoFormat->exceedsFullHD());
}

// ffmpeg 5.1 ignores a rotate tag on output, so the fixture's track-header matrix is written here.
TEST(MovieTracksFileTest, AgreesWithFFprobeOnRotatedPictures) {
    // With faststart the movie box precedes the media data, so the first "tkhd" found below is a
    // real box type and not a chance match in compressed bytes. It belongs to the video, which is
    // the first track.
    const auto original = test::ffmpegFixture(
        "plain.mp4",
        with(pictureAndSound, {"-c:v", "libx264", "-preset", "ultrafast", "-c:a", "aac", "-movflags", "+faststart"}));
    const std::string bytes = test::readFile(original);
    const auto header = bytes.find("tkhd");
    ASSERT_NE(header, std::string::npos);
    // The byte after the type is the version. Version 1 has longer times and would move the matrix
    // by 12 bytes, making the patch offset below wrong.
    ASSERT_EQ(bytes[header + 4], '\0') << "a version-0 track header";
    constexpr std::int32_t one = 65536;
    const std::vector<std::pair<Matrix, std::int64_t>> cases = {
        {{0, one, -one, 0}, 90}, {{-one, 0, 0, -one}, 180}, {{0, -one, one, 0}, 270}};
    for (const auto& [matrix, rotation] : cases) {
        std::string patched = bytes;
        // Skips the 4-byte type and the 40 body bytes before the matrix, then overwrites its first
        // five values (20 bytes). The length stays the same, so box sizes and media offsets remain
        // valid.
        patched.replace(header + 4 + 40, 20,
                        u32(static_cast<std::uint32_t>(matrix.a)) + u32(static_cast<std::uint32_t>(matrix.b)) + u32(0)
                            + u32(static_cast<std::uint32_t>(matrix.c)) + u32(static_cast<std::uint32_t>(matrix.d)));
        const auto file = test::fixtureFolder() / ("rotated-" + std::to_string(rotation) + ".mp4");
        test::writeFile(file, patched);
        const auto tracks = MovieTracks::load(file);
        expectAgreesWithFFprobe(file, tracks);
        ASSERT_TRUE(tracks && tracks->videoFormat);
        // Compared with a fixed number too, so that an error shared with ffprobe's reading of the
        // matrix would still show.
        EXPECT_EQ(tracks->videoFormat->rotation, rotation);
    }
}

TEST(MovieTracksFileTest, ReadsOnlyFilesWithAMovieExtension) {
    const auto original = test::ffmpegFixture(
        "sound.m4a", {"-f", "lavfi", "-i", "sine=sample_rate=8000", "-t", "0.5", "-c:a", "aac", "-f", "mp4"});
    const std::string bytes = test::readFile(original);
    test::TemporaryFolder folder;
    // The bytes are the same valid movie under each name, so only the extension decides, in either
    // case. "mp4" alone has no extension, and "f.mp4.part" ends in a different one.
    for (const auto* name : {"a.mp4", "b.M4V", "c.MOV"}) {
        test::writeFile(folder / name, bytes);
        EXPECT_TRUE(MovieTracks::load(folder / name)) << name;
    }
    for (const auto* name : {"d.m4a", "e.mkv", "mp4", "f.mp4.part"}) {
        test::writeFile(folder / name, bytes);
        EXPECT_FALSE(MovieTracks::load(folder / name)) << name;
    }
    EXPECT_FALSE(MovieTracks::load(folder / "missing.mp4"));
    fs::create_directory(folder / "folder.mp4");
    EXPECT_FALSE(MovieTracks::load(folder / "folder.mp4"));
    // Opening a FIFO for reading normally waits for a writer, and none ever comes here. A reader
    // that opened it the plain way would hang the test run.
    ASSERT_EQ(::mkfifo((folder / "pipe.mov").c_str(), 0600), 0);
    EXPECT_FALSE(MovieTracks::load(folder / "pipe.mov")) << "a FIFO must not block";
}

// GoogleTest creates a new fixture object for each test, so each one starts with its own temporary
// folder and a counter at 0.
class MovieFile : public ::testing::Test {
protected:
    // A length above the size of the contents extends the file with a hole, which makes
    // multi-gigabyte inputs cheap. The default of 0 leaves the file as written.
    fs::path write(const ByteString& contents, std::uintmax_t length = 0) {
        const auto path = folder_ / ("file" + std::to_string(count_++) + ".mp4");
        test::writeFile(path, contents);
        if (length > contents.size())
            fs::resize_file(path, length);  // sparse: the reader must never touch these bytes
        return path;
    }

    // A small movie that loads: one sound track and a duration of 5000 / 1000 = 5 seconds.
    const ByteString movie = box("moov", movieHeader(1000, 5000) + trackBox(1, "soun", audioEntry("mp4a", 2)));
    // 24 bytes in total: 8 of header and 16 of body. It stands in front of the box under test.
    const ByteString fileType = box("ftyp", "isom" + u32(512) + "isomiso2");
    test::TemporaryFolder folder_;
    int count_ = 0;
};

TEST_F(MovieFile, SkipsMediaDataBeforeTheMovieBox) {
    constexpr std::uint32_t mediaLength = 200'000'000;
    ByteString contents = fileType + u32(mediaLength) + "mdat";
    // The media length includes its own 8-byte header, which is already in the contents, hence the
    // subtraction. The file then ends exactly where the media box does.
    const auto path = write(contents, contents.size() + mediaLength - 8);
    {
        // Append mode places the movie box after the hole, so it can be found only by following
        // the media size.
        std::ofstream stream(path, std::ios::app | std::ios::binary);
        stream << movie;
    }
    auto header = MovieTracks::load(path);
    ASSERT_TRUE(header);
    EXPECT_EQ(header->duration, 5.0);

    // The same with a 64-bit media data size and a free box between.
    const std::uint64_t largeLength = 5'000'000'000;
    contents = fileType + box("free", "") + u32(1) + "mdat" + u64(largeLength);
    // The header is 16 bytes in this form, and 5'000'000'000 does not fit in 32 bits. An empty
    // free box of 8 bytes must be stepped over first.
    const auto large = write(contents, contents.size() + largeLength - 16);
    {
        std::ofstream stream(large, std::ios::app | std::ios::binary);
        stream << movie;
    }
    EXPECT_TRUE(MovieTracks::load(large));
}

TEST_F(MovieFile, ReadsAMovieBoxOfUpTo64MiB) {
    const ByteString content = movieHeader(1000, 5000) + trackBox(1, "soun", audioEntry("mp4a", 2));
    // Writes a movie box whose declared body is exactly bodyLength. A trailing free box claims
    // whatever the content leaves over, but only its 8-byte header is written; the file length
    // passed to write supplies the rest.
    const auto bodyOf = [&](std::uint64_t bodyLength) {
        const ByteString filler = u32(static_cast<std::uint32_t>(bodyLength - content.size())) + "free";
        return u32(static_cast<std::uint32_t>(bodyLength + 8)) + "moov" + content + filler;
    };
    const auto limit = MovieTracks::largestMovieBody;
    // The limit is inclusive: a body of exactly this size loads, and one byte more is refused.
    const auto exact = write(fileType + bodyOf(limit), fileType.size() + 8 + limit);
    EXPECT_TRUE(MovieTracks::load(exact));
    const auto over = write(fileType + bodyOf(limit + 1), fileType.size() + 8 + limit + 1);
    EXPECT_FALSE(MovieTracks::load(over));
    // A 64-bit size says the same.
    const auto overLarge =
        write(fileType + u32(1) + "moov" + u64(limit + 17) + content, fileType.size() + 16 + limit + 1);
    // The declared size of limit + 17 is the 16-byte header plus a body of limit + 1.
    EXPECT_FALSE(MovieTracks::load(overLarge));
}

TEST_F(MovieFile, FindsTheMovieBoxWhereverItsHeaderFallsInTheReads) {
    // Box headers and the movie box read in pieces of 4 KiB: a header or body across a piece's end is read whole.
    for (std::size_t before = 4 * 1024 - 24; before <= 4 * 1024 + 8; ++before) {
        // The padding body leaves room for the file type box and for the padding's own 8-byte
        // header.
        const auto padding = box("free", zeros(before - fileType.size() - 8));
        ASSERT_EQ(fileType.size() + padding.size(), before);
        const auto header = MovieTracks::load(write(fileType + padding + movie));
        ASSERT_TRUE(header) << before;
        EXPECT_EQ(header->duration, 5.0) << before;
        // The same with a 64-bit size field.
        EXPECT_TRUE(MovieTracks::load(write(fileType + padding + largeBox("moov", movie.substr(8))))) << before;
    }
}

TEST_F(MovieFile, RejectsMalformedTopLevelBoxes) {
    // A size of 0 reaches to the end of the file, so that media box swallows the movie behind it.
    // The overflow row declares 2^64 - 9 for a box at offset 24: an unchecked sum would wrap to 15
    // and send the reader backwards. The accepted cases after the loop use substr(4), which drops
    // the size field but keeps the type.
    const std::vector<std::pair<const char*, ByteString>> cases = {
        {"empty file", ""},
        {"short header", "\0\0\0"},
        {"size 0 before the movie", fileType + u32(0) + "mdat" + zeros(64) + movie},
        {"size below 8", fileType + u32(7) + "mdat" + movie},
        {"largesize cut off", fileType + u32(1) + "mdat" + u32(0)},
        {"largesize under 16", fileType + u32(1) + "mdat" + u64(15) + movie},
        {"largesize that overflows the offset", fileType + u32(1) + "mdat" + u64(~0ull - 8) + movie},
        {"largesize beyond the file", fileType + u32(1) + "mdat" + u64(1ull << 62) + movie},
        {"no movie box", fileType + box("free", zeros(100))},
        {"movie without usable tracks", fileType + box("moov", movieHeader(1000, 5000))},
    };
    for (const auto& [what, contents] : cases)
        EXPECT_FALSE(MovieTracks::load(write(contents))) << what;

    // A movie box of size 0 runs to the end of the file.
    EXPECT_TRUE(MovieTracks::load(write(fileType + u32(0) + movie.substr(4))));
    // A movie box longer than the file is parsed as far as it goes.
    EXPECT_TRUE(
        MovieTracks::load(write(fileType + u32(static_cast<std::uint32_t>(movie.size() + 4096)) + movie.substr(4))));
}

// Cuts real files at many lengths and requires load to return each time, with or without a result.
// One source has its movie box after the media and the other in front, so the cuts fall in
// different structures.
TEST_F(MovieFile, SurvivesEveryTruncation) {
    const auto subtitles = subtitleFile();
    const auto sources = {
        test::ffmpegFixture("end.mp4", with(pictureAndSound, {"-c:v", "libx264", "-preset", "ultrafast", "-c:a", "aac",
                                                              "-metadata:s:a:0", "language=eng"})),
        test::ffmpegFixture("faststart-small.mp4",
                            {"-f", "lavfi", "-i", "testsrc=size=32x32:rate=5", "-i", subtitles.string(), "-t", "0.6",
                             "-c:v", "libx264", "-c:s", "mov_text", "-movflags", "+faststart"}),
    };
    for (const auto& source : sources) {
        const std::string bytes = test::readFile(source);
        // The whole file has to load first; otherwise failures of the shortened copies would prove
        // nothing.
        ASSERT_TRUE(MovieTracks::load(write(bytes))) << source;
        std::size_t found = 0;
        // Limits the work to roughly 700 cuts per file: 70,000 bytes are cut every 100 bytes,
        // while files under 1,400 bytes are cut at each byte.
        const std::size_t step = std::max<std::size_t>(1, bytes.size() / 700);
        for (std::size_t length = 0; length < bytes.size(); length += step)
            found += MovieTracks::load(write(bytes.substr(0, length))).has_value();
        // Some cuts may still load, once enough of the movie box is present. At least this many
        // lengths were tried, so a smaller count means that some were refused.
        EXPECT_LT(found, bytes.size() / step) << source;
    }
}

}  // namespace
}  // namespace vistagon
