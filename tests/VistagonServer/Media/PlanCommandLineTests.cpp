// Every command line the planners produce, run through the system's ffmpeg on tiny fixtures and checked with ffprobe.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "VistagonServer/Media/AudioCompatibility.h"
#include "VistagonServer/Media/VideoPlan.h"
#include "tests/support/ExternalTools.h"
#include "tests/support/TestSupport.h"

using namespace vistagon;
using vistagon::test::ffmpegFixture;
using vistagon::test::runCommand;

namespace {

// Half a second of 24 fps picture with eight-channel DTS audio (so "-ac 6" is exercised).
std::filesystem::path fixture(const std::string& name, const std::vector<std::string>& videoOptions) {
    // The maps fix the stream order: video, then the two tones. The ordinals 0 and 1 in the
    // MediaTrack values below rely on it.
    std::vector<std::string> arguments = {"-f", "lavfi", "-i", "testsrc2=size=320x180:rate=24:duration=0.5",
                                          "-f", "lavfi", "-i", "sine=duration=0.5",
                                          "-f", "lavfi", "-i", "sine=frequency=500:duration=0.5",
                                          "-map", "0:v", "-map", "1:a", "-map", "2:a"};
    arguments.insert(arguments.end(), videoOptions.begin(), videoOptions.end());
    // Audio stream 0 is stereo AC-3 and stream 1 is DTS. ffmpeg calls its DTS encoder experimental
    // and refuses to use it without "-strict -2".
    arguments.insert(arguments.end(), {"-c:a:0", "ac3", "-c:a:1", "dca", "-strict", "-2", "-ac:a:1", "6",
                                       "-ac:a:0", "2"});
    return ffmpegFixture(name, arguments);
}

std::filesystem::path sdrHEVC() { return fixture("sdr.mkv", {"-c:v", "libx265", "-x265-params", "log-level=error"}); }

std::filesystem::path hdrHEVC(const std::string& transfer) {
    // The transfer is part of the name, so the two HDR fixtures do not share a file.
    return fixture("hdr-" + transfer + ".mkv", {"-c:v", "libx265", "-x265-params", "log-level=error", "-pix_fmt",
                                                "yuv420p10le", "-color_primaries", "bt2020", "-colorspace", "bt2020nc",
                                                "-color_trc", transfer});
}

nlohmann::json probe(const std::filesystem::path& file) {
    const auto result = runCommand({"ffprobe", "-v", "error", "-show_streams", "-of", "json", file.string()});
    EXPECT_EQ(result.exitStatus, 0) << result.standardError;
    return nlohmann::json::parse(result.standardOutput, nullptr, false)["streams"];
}

// Runs the arguments with the output written to a file instead of standard output.
std::filesystem::path run(std::vector<std::string> arguments, const std::filesystem::path& output) {
    // The output must be the last argument, since that is the one replaced here. The planners also
    // leave out the program name, which is put in front below.
    EXPECT_EQ(arguments.back(), "pipe:1");
    arguments.back() = output.string();
    arguments.insert(arguments.begin(), "ffmpeg");
    const auto result = runCommand(arguments);
    EXPECT_EQ(result.exitStatus, 0) << result.standardError;
    return output;
}

}  // namespace

TEST(PlanCommandLines, VideoConversionsRun) {
    vistagon::test::TemporaryFolder folder;
    // Ordinal 1 matches the DTS stream of the fixture. The eight channels declared here are what
    // the plan has to bring down to six.
    const MediaTrack dts{3, MediaTrack::Kind::audio, "A_DTS", {}, {}, 1, 8};
    struct Case {
        std::filesystem::path file;
        std::optional<std::int64_t> transfer;
        std::int64_t width, height, rotation;
        std::optional<MediaTrack> audio;
    };
    // Width and height are those of the finished picture, after the turn: 320x180 turned by 270
    // degrees is 180x320, scaled to 90x160. The transfers 16 and 18 are the numbers for smpte2084
    // and arib-std-b67, so they must agree with the fixture beside them.
    const std::vector<Case> cases = {
        {sdrHEVC(), 1, 160, 90, 0, std::nullopt},  {sdrHEVC(), std::nullopt, 50, 90, 90, dts},
        {sdrHEVC(), 1, 160, 90, 180, dts},         {hdrHEVC("smpte2084"), 16, 90, 160, 270, std::nullopt},
        {hdrHEVC("arib-std-b67"), 18, 160, 90, 0, dts},
    };
    int index = 0;
    for (const auto& c : cases) {
        // The trace takes the index before it is raised below, so a failure names the same number
        // as its output file.
        SCOPED_TRACE(index);
        const auto output = run(VideoPlan::ffmpegArguments(c.file, c.width, c.height, c.rotation, c.audio, 0.1, c.transfer),
                                folder.path() / ("video" + std::to_string(index++) + ".ts"));
        const auto streams = probe(output);
        // One picture and one sound: the other audio stream of the fixture must not come along.
        ASSERT_EQ(streams.size(), 2u);
        EXPECT_EQ(streams[0]["codec_name"], "h264");
        EXPECT_EQ(streams[0]["profile"], "High");
        EXPECT_EQ(streams[0]["pix_fmt"], "yuv420p");
        EXPECT_EQ(streams[0]["width"], c.width);
        EXPECT_EQ(streams[0]["height"], c.height);
        EXPECT_EQ(streams[1]["codec_name"], "ac3");
        // Without a chosen track the result is stereo, like the first audio stream. AC-3 holds at
        // most 5.1, so the DTS track ends at six.
        EXPECT_EQ(streams[1]["channels"], c.audio ? 6 : 2);
    }
}

TEST(PlanCommandLines, AudioConversionsRun) {
    vistagon::test::TemporaryFolder folder;
    const std::vector<MediaTrack> tracks = {{2, MediaTrack::Kind::audio, "A_AC3", {}, {}, 0, 2},
                                            {3, MediaTrack::Kind::audio, "A_DTS", {}, {}, 1, 8}};
    for (const auto& track : tracks) {
        // Starts halfway through the half-second fixture, so some sound and picture are left to
        // convert.
        const auto output =
            run(AudioCompatibility::ffmpegArguments(sdrHEVC(), track, 0.25), folder.path() / ("audio" + track.codec + ".ts"));
        const auto streams = probe(output);
        ASSERT_EQ(streams.size(), 2u);
        // Still HEVC, as in the fixture: only the sound is converted here.
        EXPECT_EQ(streams[0]["codec_name"], "hevc");
        EXPECT_EQ(streams[1]["codec_name"], "ac3");
        EXPECT_EQ(streams[1]["channels"], track.channels == 8 ? 6 : 2);
    }
}
