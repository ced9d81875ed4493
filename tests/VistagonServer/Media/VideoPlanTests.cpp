/*
 * Checks the choice between streaming a video as it is and converting it to at most 1080p, then
 * the ffmpeg command line that carries the conversion out. VideoPlan::plan() decides from the
 * file's header, what the TV can play and whether ffmpeg is there, and gives the target size.
 * StreamConversionCommand::videoArguments() takes such a displayed size with the rotation, audio
 * track, start time and transfer. The arguments are compared as a whole ordered list, because
 * ffmpeg applies options to the input or output that follows them.
 */
#include <gtest/gtest.h>

#include "VistagonServer/Conversion/StreamConversionCommand.h"
#include "VistagonServer/Media/VideoPlan.h"

using namespace vistagon;

namespace {

// Builds a header with a single video track. The default duration lets a row reach the codec and
// picture checks; passing std::nullopt tests the duration condition itself.
MediaTracks header(std::string codec, VideoFormat format, std::optional<double> duration = 60.0) {
    MediaTracks tracks;
    tracks.tracks.push_back({1, MediaTrack::Kind::video, std::move(codec), {}, {}, 0, {}});
    tracks.duration = duration;
    tracks.videoFormat = format;
    return tracks;
}

// Depth and transfer left out stay absent, which is not the same as stating 8 bits or an SDR
// transfer.
VideoFormat pictureOf(std::optional<std::int64_t> width, std::optional<std::int64_t> height,
                      std::optional<std::int64_t> bitDepth = std::nullopt,
                      std::optional<std::int64_t> transfer = std::nullopt, std::int64_t rotation = 0) {
    return {width, height, bitDepth, transfer, rotation};
}

constexpr const char* hevc = "V_MPEGH/ISO/HEVC";
constexpr const char* avc = "V_MPEG4/ISO/AVC";

}  // namespace

// Conversion needs all of these at once: a TV that can't play UHD, ffmpeg, a header, a duration
// and a video format. If one is missing the plan falls back to the original, even for a 4K HDR
// picture. The codec must also be HEVC or H.264 here; the VP9 and AV1 rows stay original whatever
// their size.
TEST(VideoPlan, Plans) {
    const auto uhdHDR = header(hevc, pictureOf(3840, 2160, 10, 16));
    // Differs from uhdHDR in the video format alone, so the row using it shows that a known
    // duration and codec are not enough.
    auto withoutFormat = uhdHDR;
    withoutFormat.videoFormat.reset();
    struct Case {
        const char* name;
        std::optional<MediaTracks> header;
        bool playsUHD;
        bool ffmpeg;
        VideoPlan expected;
    };
    // The two codecs have different triggers. HEVC at 1920x1080 is converted for 10 bits, while
    // H.264 with the same size and depth is left alone. H.264 at 1920x1080 and 8 bits is converted
    // once it carries a rotation: turned by 90 degrees it is 1080x1920, which shrinks to 606x1080.
    // With only a height of 2160 known, the picture still counts as too large and the target falls
    // back to 1920x1080.
    const std::vector<Case> cases = {
        {"HEVC 4K HDR", uhdHDR, false, true, VideoPlan::convertedTo(1920, 1080)},
        {"TV plays UHD", uhdHDR, true, true, VideoPlan::original()},
        {"no ffmpeg", uhdHDR, false, false, VideoPlan::original()},
        {"no header", std::nullopt, false, true, VideoPlan::original()},
        {"no duration", header(hevc, pictureOf(3840, 2160, 10, 16), std::nullopt), false, true, VideoPlan::original()},
        {"no video format", withoutFormat, false, true, VideoPlan::original()},
        {"HEVC 1080p 8-bit SDR", header(hevc, pictureOf(1920, 1080, 8, 1)), false, true, VideoPlan::original()},
        {"HEVC 1080p 10-bit", header(hevc, pictureOf(1920, 1080, 10, 1)), false, true,
         VideoPlan::convertedTo(1920, 1080)},
        {"HEVC 1080p HLG", header(hevc, pictureOf(1920, 1080, 8, 18)), false, true, VideoPlan::convertedTo(1920, 1080)},
        {"H.264 1080p 10-bit", header(avc, pictureOf(1920, 1080, 10)), false, true, VideoPlan::original()},
        {"H.264 4K no depth", header(avc, pictureOf(3840, 2160)), false, true, VideoPlan::convertedTo(1920, 1080)},
        {"H.264 rotated", header(avc, pictureOf(1920, 1080, 8, 1, 90)), false, true, VideoPlan::convertedTo(606, 1080)},
        {"height only", header(hevc, pictureOf(std::nullopt, 2160)), false, true, VideoPlan::convertedTo(1920, 1080)},
        {"VP9 4K", header("V_VP9", pictureOf(3840, 2160)), false, true, VideoPlan::original()},
        {"AV1 4K", header("V_AV1", pictureOf(3840, 2160, 10, 16)), false, true, VideoPlan::original()},
    };
    for (const auto& c : cases)
        EXPECT_EQ(VideoPlan::plan(c.header, c.playsUHD, c.ffmpeg), c.expected) << c.name;
}

// The text does not depend on the target size, so 606x1080 is also called 1080p. An original plan
// has no note at all, rather than an empty one.
TEST(VideoPlan, Note) {
    EXPECT_EQ(VideoPlan::convertedTo(606, 1080).note(),
              "The TV can’t play 4K or HDR video, so Vistagon converts it to 1080p while streaming.");
    EXPECT_EQ(VideoPlan::original().note(), std::nullopt);
}

// Width and height are the displayed size, but scaling runs before the turn. For a quarter turn
// the scale filter therefore gets them swapped: 606x1080 at 90 degrees is scaled to 1080x606 and
// then transposed. -noautorotate keeps ffmpeg from applying the file's rotation a second time.
TEST(VideoPlan, FFmpegArguments) {
    const std::string sdr = ":out_color_matrix=bt709:out_range=tv";
    // Order matters in this chain: the tonemap filter works on linear light in floating point, so
    // the picture is made linear and changed to gbrpf32le first, and gets the bt709 transfer back
    // only afterwards. It stands in for the plain matrix conversion when the transfer is 16.
    const std::string toneMap = "zscale=tin=smpte2084:min=bt2020nc:pin=bt2020:rin=tv:t=linear:npl=100,format=gbrpf32le,"
                                "zscale=p=bt709,tonemap=tonemap=hable:desat=0,zscale=t=bt709:m=bt709:r=tv";
    // The number, 3, and the ordinal, 2, differ on purpose, so a map built from the wrong one
    // shows. Eight channels are more than AC-3 can hold, hence the mix down to 6 and the higher
    // bit rate.
    const MediaTrack eightChannels{3, MediaTrack::Kind::audio, "A_TRUEHD", "eng", {}, 2, 8};
    struct Case {
        std::int64_t width, height, rotation;
        std::optional<MediaTrack> audio;
        std::optional<std::int64_t> transfer;
        std::string audioMap, filters;
        std::vector<std::string> audioRate;
    };
    // With no audio track given, the first one is mapped. The trailing "?" makes the map optional,
    // so a film without sound still converts instead of stopping ffmpeg.
    const std::vector<Case> cases = {
        {1920, 1080, 0, std::nullopt, 1, "0:a:0?", "scale=w=1920:h=1080" + sdr + ",format=yuv420p", {"224k"}},
        {606,
         1080,
         90,
         eightChannels,
         std::nullopt,
         "0:a:2?",
         "scale=w=1080:h=606" + sdr + ",transpose=dir=clock,format=yuv420p",
         {"448k", "-ac", "6"}},
        {1920,
         1080,
         180,
         std::nullopt,
         std::nullopt,
         "0:a:0?",
         "scale=w=1920:h=1080" + sdr + ",hflip,vflip,format=yuv420p",
         {"224k"}},
        {1080,
         1920,
         270,
         std::nullopt,
         16,
         "0:a:0?",
         "scale=w=1920:h=1080," + toneMap + ",transpose=dir=cclock,format=yuv420p",
         {"224k"}},
    };
    for (const auto& c : cases) {
        // -ss stands before -i, so it seeks in the input, and the start is written with three
        // decimals: 12.3456 becomes 12.346.
        std::vector<std::string> expected = {"-nostdin",
                                             "-v",
                                             "error",
                                             "-noautorotate",
                                             "-protocol_whitelist",
                                             "file,pipe",
                                             "-f",
                                             "matroska",
                                             "-ss",
                                             "12.346",
                                             "-copyts",
                                             "-i",
                                             "file:/films/x.mkv",
                                             "-map",
                                             "0:v:0",
                                             "-map",
                                             c.audioMap,
                                             "-vf",
                                             c.filters,
                                             "-c:v",
                                             "libx264",
                                             "-preset",
                                             "veryfast",
                                             "-profile:v",
                                             "high",
                                             "-color_primaries",
                                             "bt709",
                                             "-color_trc",
                                             "bt709",
                                             "-colorspace",
                                             "bt709",
                                             "-b:v",
                                             "8000000",
                                             "-maxrate",
                                             "10000000",
                                             "-bufsize",
                                             "10000000",
                                             "-g",
                                             "48",
                                             "-c:a",
                                             "ac3",
                                             "-b:a"};
        // The audio rate comes last among the codec options because its length varies: one value
        // for the default track, or the rate followed by -ac 6.
        expected.insert(expected.end(), c.audioRate.begin(), c.audioRate.end());
        expected.insert(expected.end(), {"-f", "mpegts", "pipe:1"});
        EXPECT_EQ(StreamConversionCommand::videoArguments("/films/x.mkv", c.width, c.height, c.rotation, c.audio,
                                                          12.3456, c.transfer),
                  expected)
            << c.filters;
    }
    // MP4 tracks are picked by their track identifier, and still only when present.
    const auto mp4 =
        StreamConversionCommand::videoArguments("/films/x.mp4", 1920, 1080, 0, eightChannels, 0, std::nullopt);
    // Skips the first four arguments, which don't depend on the container, and stops after the
    // audio map at index 16. Track number 3 appears in hexadecimal as 0x3, where the Matroska row
    // used the ordinal.
    EXPECT_EQ(std::vector<std::string>(mp4.begin() + 4, mp4.begin() + 17),
              (std::vector<std::string>{"-protocol_whitelist", "file,pipe", "-f", "mov", "-ss", "0.000", "-copyts",
                                        "-i", "file:/films/x.mp4", "-map", "0:v:0", "-map", "0:i:0x3?"}));
}
