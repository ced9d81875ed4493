// Every command line the planners produce, run through the system's ffmpeg on tiny fixtures and checked with ffprobe:
// first the argument builders on their own, then whole serving plans made from what our readers find in the files.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "VistagonServer/Conversion/StreamConversionCommand.h"
#include "VistagonServer/Media/MovieTracks.h"
#include "VistagonServer/Media/ServingPlan.h"
#include "VistagonServer/Media/TransportStreamTracks.h"
#include "VistagonServer/Media/VideoPlan.h"
#include "tests/support/ExternalTools.h"
#include "tests/support/TestSupport.h"

using namespace vistagon;
using vistagon::test::ffmpegFixture;
using vistagon::test::runCommand;

namespace {

// Half a second of 24 fps picture with eight-channel DTS audio (so "-ac 6" is exercised).
std::filesystem::path fixture(const std::string& name, const std::vector<std::string>& videoOptions) {
    // The inputs are numbered in order: 0 is the picture, 1 and 2 are the two sines. The -map
    // options make input 1 the first audio stream and input 2 the second, which the a:0 and a:1
    // options below refer to.
    std::vector<std::string> arguments = {"-f",   "lavfi", "-i",   "testsrc2=size=320x180:rate=24:duration=0.5",
                                          "-f",   "lavfi", "-i",   "sine=duration=0.5",
                                          "-f",   "lavfi", "-i",   "sine=frequency=500:duration=0.5",
                                          "-map", "0:v",   "-map", "1:a",
                                          "-map", "2:a"};
    // These go after the inputs so that ffmpeg reads them as options of the output. The first
    // audio stream becomes stereo AC-3, the second DTS, whose encoder ffmpeg counts as
    // experimental and runs only with -strict -2. The DTS is encoded with six channels; the eight
    // comes from the MediaTrack that the command line tests pass.
    arguments.insert(arguments.end(), videoOptions.begin(), videoOptions.end());
    arguments.insert(arguments.end(),
                     {"-c:a:0", "ac3", "-c:a:1", "dca", "-strict", "-2", "-ac:a:1", "6", "-ac:a:0", "2"});
    return ffmpegFixture(name, arguments);
}

std::filesystem::path sdrHEVC() { return fixture("sdr.mkv", {"-c:v", "libx265", "-x265-params", "log-level=error"}); }

std::filesystem::path hdrHEVC(const std::string& transfer) {
    // The transfer is part of the file name, so the PQ and HLG fixtures do not overwrite each
    // other. The picture is 10-bit with BT.2020 colours, unlike that of sdrHEVC.
    return fixture("hdr-" + transfer + ".mkv",
                   {"-c:v", "libx265", "-x265-params", "log-level=error", "-pix_fmt", "yuv420p10le", "-color_primaries",
                    "bt2020", "-colorspace", "bt2020nc", "-color_trc", transfer});
}

nlohmann::json probe(const std::filesystem::path& file) {
    const auto result = runCommand({"ffprobe", "-v", "error", "-show_streams", "-of", "json", file.string()});
    EXPECT_EQ(result.exitStatus, 0) << result.standardError;
    // ffprobe lists the streams in file order, so in the converted files index 0 is the picture
    // and index 1 the audio.
    return nlohmann::json::parse(result.standardOutput, nullptr, false)["streams"];
}

// Runs the arguments with the output written to a file instead of standard output.
std::filesystem::path run(std::vector<std::string> arguments, const std::filesystem::path& output) {
    // The builders end with the output, and only that last argument is exchanged. The check guards
    // against overwriting some other option if the order ever changes.
    EXPECT_EQ(arguments.back(), "pipe:1");
    arguments.back() = output.string();
    // The builders return the arguments alone, so the program name is put in front here.
    arguments.insert(arguments.begin(), "ffmpeg");
    const auto result = runCommand(arguments);
    EXPECT_EQ(result.exitStatus, 0) << result.standardError;
    return output;
}

}  // namespace

TEST(PlanCommandLines, VideoConversionsRun) {
    vistagon::test::TemporaryFolder folder;
    // The channel count of 8 is more than AC-3 can carry, so the conversion has to mix down to
    // six.
    const MediaTrack dts{3, MediaTrack::Kind::audio, "A_DTS", {}, {}, 1, 8};
    struct Case {
        std::filesystem::path file;
        // The transfer code must match the fixture: 16 goes with smpte2084 and 18 with
        // arib-std-b67. The second case leaves it out, to cover a file that does not tell.
        std::optional<std::int64_t> transfer;
        // The size is that of the finished, already turned picture. At 90 or 270 degrees the
        // 320x180 source becomes 180x320, so height 160 gives width 90, and height 90 gives 50.6,
        // written as the even 50 that 4:2:0 pictures need.
        std::int64_t width, height, rotation;
        std::optional<MediaTrack> audio;
    };
    const std::vector<Case> cases = {
        {sdrHEVC(), 1, 160, 90, 0, std::nullopt},
        {sdrHEVC(), std::nullopt, 50, 90, 90, dts},
        {sdrHEVC(), 1, 160, 90, 180, dts},
        {hdrHEVC("smpte2084"), 16, 90, 160, 270, std::nullopt},
        {hdrHEVC("arib-std-b67"), 18, 160, 90, 0, dts},
    };
    int index = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(index);
        // The start of 0.1 seconds leaves 0.4 seconds of the fixture to convert. The index goes up
        // only here, after SCOPED_TRACE has taken it, so a failure names the right case and each
        // case has its own output file.
        const auto output = run(
            StreamConversionCommand::videoArguments(c.file, c.width, c.height, c.rotation, c.audio, 0.1, c.transfer),
            folder.path() / ("video" + std::to_string(index++) + ".ts"));
        const auto streams = probe(output);
        // An ASSERT, because the lines below index both streams. It ends the whole test, so the
        // cases after a failing one do not run.
        ASSERT_EQ(streams.size(), 2u);
        EXPECT_EQ(streams[0]["codec_name"], "h264");
        // The 10-bit HDR sources must come out as 8-bit too: High with yuv420p, not a 10-bit
        // profile.
        EXPECT_EQ(streams[0]["profile"], "High");
        EXPECT_EQ(streams[0]["pix_fmt"], "yuv420p");
        EXPECT_EQ(streams[0]["width"], c.width);
        EXPECT_EQ(streams[0]["height"], c.height);
        EXPECT_EQ(streams[1]["codec_name"], "ac3");
        // Without a chosen track there is still an audio stream, in stereo. With the DTS track it
        // has six channels.
        EXPECT_EQ(streams[1]["channels"], c.audio ? 6 : 2);
    }
}

TEST(PlanCommandLines, AudioConversionsRun) {
    vistagon::test::TemporaryFolder folder;
    const std::vector<MediaTrack> tracks = {{2, MediaTrack::Kind::audio, "A_AC3", {}, {}, 0, 2},
                                            {3, MediaTrack::Kind::audio, "A_DTS", {}, {}, 1, 8}};
    for (const auto& track : tracks) {
        // The codec in the file name keeps the two outputs apart. The start at 0.25 seconds is the
        // middle of the fixture.
        const auto output = run(StreamConversionCommand::audioArguments(sdrHEVC(), track, 0.25),
                                folder.path() / ("audio" + track.codec + ".ts"));
        const auto streams = probe(output);
        ASSERT_EQ(streams.size(), 2u);
        // Still hevc: the picture must be copied while only the audio is converted.
        EXPECT_EQ(streams[0]["codec_name"], "hevc");
        EXPECT_EQ(streams[1]["codec_name"], "ac3");
        EXPECT_EQ(streams[1]["channels"], track.channels == 8 ? 6 : 2);
    }
}

namespace {

// 8-bit H.264 wider than Full HD with 7.1 audio: scaled down, the audio mixed down to 5.1.
std::filesystem::path wideH264() {
    // Only the width exceeds 1920. Halving it to fit also halves the height, so the plan test
    // below expects 1920x108.
    return ffmpegFixture("wide.mkv",
                         {"-f", "lavfi", "-i", "testsrc2=size=3840x216:rate=24:duration=0.5", "-f", "lavfi", "-i",
                          "sine=duration=0.5", "-c:v", "libx264", "-preset", "ultrafast", "-c:a", "aac", "-ac", "8"});
}

// ffmpeg 5.1 writes no rotation into MP4, so the track header's matrix is turned by a quarter here.
std::filesystem::path rotatedMP4() {
    const auto plain = ffmpegFixture("upright.mp4", {"-f", "lavfi", "-i", "testsrc2=size=320x180:rate=24:duration=0.5",
                                                     "-f", "lavfi", "-i", "sine=duration=0.5", "-c:v", "libx264",
                                                     "-preset", "ultrafast", "-c:a", "aac", "-ac", "2"});
    const auto rotated = vistagon::test::fixtureFolder() / "quarter-turn.mp4";
    // The patched file stays in the fixture folder and is used again by later calls. After a
    // change to the patch below, the old file has to be deleted for the change to show.
    if (std::filesystem::exists(rotated))
        return rotated;
    std::string bytes = vistagon::test::readFile(plain);
    // This finds the first track header, which belongs to the picture because ffmpeg writes the
    // tracks in the order of the streams.
    const auto header = bytes.find("tkhd");
    EXPECT_NE(header, std::string::npos);
    // Version 1 headers have 64-bit times, which would move the matrix 12 bytes further back.
    EXPECT_EQ(bytes.at(header + 4), '\0') << "a version-0 track header";
    // a, b, u, c, d of the matrix: 0, 1, 0, −1, 0 in 16.16 fixed point.
    const std::string matrix("\0\0\0\0\0\1\0\0\0\0\0\0\xff\xff\0\0\0\0\0\0", 20);
    // The 4 skips the box type. The 40 covers version and flags (4), times, track number, reserved
    // field and duration (20), then reserved bytes, layer, group and volume (16). The replacement
    // has the same length as what it overwrites, so no box size or chunk offset changes.
    bytes.replace(header + 4 + 40, matrix.size(), matrix);
    vistagon::test::writeFile(rotated, bytes);
    return rotated;
}

// Two programs at unusual packet identifiers. The first holds H.264, DTS as stream type 0x82 (which ffmpeg counts
// but our reader does not list), AC-3 stereo (English) and MP2 mono (French), so "0:a:N" would pick the wrong one.
std::filesystem::path programs() {
    // The order of the -map options numbers the output streams: 0 picture, 1 DTS, 2 AC-3, 3 French
    // MP2, then 4 and 5 for the second program. -streamid and -program use these numbers, while
    // -c:a:N counts audio streams only, so a:2 is stream 3. With -g 6 there is a key frame every
    // quarter of a second at 24 fps, so a copied picture can start early in this short file.
    return ffmpegFixture("programs.ts", {"-f",
                                         "lavfi",
                                         "-i",
                                         "testsrc2=size=320x180:rate=24:duration=0.5",
                                         "-f",
                                         "lavfi",
                                         "-i",
                                         "sine=duration=0.5",
                                         "-map",
                                         "0:v",
                                         "-map",
                                         "1:a",
                                         "-map",
                                         "1:a",
                                         "-map",
                                         "1:a",
                                         "-map",
                                         "0:v",
                                         "-map",
                                         "1:a",
                                         "-c:v",
                                         "libx264",
                                         "-preset",
                                         "ultrafast",
                                         "-g",
                                         "6",
                                         "-c:a:0",
                                         "dca",
                                         "-strict",
                                         "-2",
                                         "-ac:a:0",
                                         "6",
                                         "-c:a:1",
                                         "ac3",
                                         "-ac:a:1",
                                         "2",
                                         "-c:a:2",
                                         "mp2",
                                         "-ac:a:2",
                                         "1",
                                         "-c:a:3",
                                         "mp2",
                                         "-ac:a:3",
                                         "1",
                                         "-metadata:s:a:1",
                                         "language=eng",
                                         "-metadata:s:a:2",
                                         "language=fre",
                                         "-streamid",
                                         "0:0xFA0",
                                         "-streamid",
                                         "1:0x123",
                                         "-streamid",
                                         "2:0x1FF0",
                                         "-streamid",
                                         "3:0x1100",
                                         "-streamid",
                                         "4:0x40",
                                         "-streamid",
                                         "5:0x41",
                                         "-program",
                                         "program_num=7:st=0:st=1:st=2:st=3",
                                         "-program",
                                         "program_num=9:st=4:st=5"});
}

std::optional<MediaTracks> headerOf(const std::filesystem::path& file) {
    // The extension alone picks the reader, so a new fixture must carry the right one. Other than
    // .mp4 and .ts, the fixtures here are Matroska files.
    const auto extension = file.extension();
    if (extension == ".mp4")
        return MovieTracks::load(file);
    if (extension == ".ts")
        return TransportStreamTracks::load(file);
    return MediaTracks::load(file);
}

std::optional<MediaTrack> audioWithCodec(const MediaTracks& header, const std::string& codec) {
    // The first match wins. Without a match the selection stays empty, which the plan test cannot
    // tell from a case that chose no track.
    for (const auto& track : header.audioTracks())
        if (track.codec == codec)
            return track;
    return std::nullopt;
}

}  // namespace

// The plan's conversion, run from a start time, gives what the plan announces: H.264 High 4:2:0 at the planned size,
// or the copied picture, with the planned audio track as AC-3.
TEST(ConversionOutput, ServingPlansConvertAsPlanned) {
    vistagon::test::TemporaryFolder folder;
    struct Case {
        const char* name;
        std::filesystem::path file;
        std::optional<std::string> selectedCodec;
        // The first flag says whether the television plays DTS. With the same PQ file and the same
        // chosen track it decides between the original order and a reordered one.
        TelevisionCapabilities television;
        // The video and audio fields are what the plan must announce; the three after them are
        // what ffprobe must find in the converted file.
        VideoPlan video;
        AudioPlan::Case audio;
        // The last case needs no conversion, so the loop moves on before it reads this field or
        // the two below.
        std::string videoCodec;
        std::int64_t channels;
        // A string, since ffprobe writes bit rates as JSON strings. One or two channels get
        // 224000, six get 448000.
        std::string bitRate;
    };
    // PQ HEVC is converted although it keeps its size of 320x180, while SDR HEVC of the same size
    // stays original: here the transfer decides, not the size. The wide file is halved, and the
    // rotated one swaps width and height.
    const std::vector<Case> cases = {
        // The TV cannot play DTS: the first track, AC-3, goes along with the converted picture.
        {"PQ HEVC, DTS chosen",
         hdrHEVC("smpte2084"),
         "A_DTS",
         {false, false},
         VideoPlan::convertedTo(320, 180),
         AudioPlan::Case::original,
         "h264",
         2,
         "224000"},
        {"PQ HEVC, DTS TV",
         hdrHEVC("smpte2084"),
         "A_DTS",
         {true, false},
         VideoPlan::convertedTo(320, 180),
         AudioPlan::Case::reordered,
         "h264",
         6,
         "448000"},
        {"wide H.264 with 7.1",
         wideH264(),
         std::nullopt,
         {false, false},
         VideoPlan::convertedTo(1920, 108),
         AudioPlan::Case::original,
         "h264",
         6,
         "448000"},
        {"rotated MP4",
         rotatedMP4(),
         std::nullopt,
         {false, false},
         VideoPlan::convertedTo(180, 320),
         AudioPlan::Case::original,
         "h264",
         2,
         "224000"},
        // Audio only: the picture is copied and the chosen French MP2 (mono), not the second audio stream, converted.
        {"programs, French MP2",
         programs(),
         "A_MPEG/L2",
         {false, false},
         VideoPlan::original(),
         AudioPlan::Case::converted,
         "h264",
         1,
         "224000"},
        // Full HD SDR with the second track chosen on a DTS TV: a patched header, nothing to convert.
        {"8-bit HEVC, second track",
         sdrHEVC(),
         "A_DTS",
         {true, false},
         VideoPlan::original(),
         AudioPlan::Case::reordered,
         "",
         0,
         ""},
    };
    // Counts only the plans that ran, so it can lag behind the position in the list. The trace
    // therefore uses the name of the case.
    int index = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto header = headerOf(c.file);
        // The plan is made from what the reader found, so a fixture that cannot be read ends the
        // test here.
        ASSERT_TRUE(header);
        TrackSelection selection;
        if (c.selectedCodec)
            selection.audio = audioWithCodec(*header, *c.selectedCodec);
        const auto plan = ServingPlan::make(header, selection, c.television, true, "video/x-matroska", 1000, false);
        EXPECT_EQ(plan.video, c.video);
        EXPECT_EQ(plan.audio.kind, c.audio);
        if (!plan.conversion) {
            // Only a Matroska header patch is left: nothing for ffmpeg to run.
            EXPECT_TRUE(plan.patch);
            continue;
        }
        const auto output = run(StreamConversionCommand::arguments(*plan.conversion, c.file, 0.1),
                                folder.path() / ("plan" + std::to_string(index++) + ".ts"));
        const auto streams = probe(output);
        ASSERT_EQ(streams.size(), 2u);
        EXPECT_EQ(streams[0]["codec_name"], c.videoCodec);
        // A copied picture keeps whatever the source had, so profile, format, size and transfer
        // are checked for converted ones only.
        if (c.video.converted) {
            EXPECT_EQ(streams[0]["profile"], "High");
            EXPECT_EQ(streams[0]["pix_fmt"], "yuv420p");
            EXPECT_EQ(streams[0]["width"], c.video.width);
            EXPECT_EQ(streams[0]["height"], c.video.height);
            // Also for the PQ sources: a picture brought down to SDR but still tagged PQ would be
            // shown with the wrong brightness curve.
            EXPECT_EQ(streams[0]["color_transfer"], "bt709");
        }
        EXPECT_EQ(streams[1]["codec_name"], "ac3");
        EXPECT_EQ(streams[1]["channels"], c.channels);
        EXPECT_EQ(streams[1]["bit_rate"], c.bitRate);
    }
}
