// Real pictures: MP4 and QuickTime frames decoded in process, DVD frames from the title stream, damaged files.
#include "VistagonServer/Conversion/VideoFrames.h"

#include <sys/stat.h>

#include <cmath>
#include <cstdlib>
#include <optional>
#include <string>
#include <vector>

#include <boost/asio/io_context.hpp>
#include <gtest/gtest.h>

#include "VistagonServer/Conversion/Bitmap.h"
#include "VistagonServer/Conversion/DVDTitleStream.h"
#include "VistagonServer/Conversion/FFmpeg.h"
#include "VistagonServer/Conversion/detail/MovieFrameDecoder.h"
#include "VistagonServer/Media/DVDVideo.h"
#include "VistagonServer/Media/TrackChoices.h"
#include "tests/VistagonServer/Media/DVDFixture.h"
#include "tests/fakes/ManualClock.h"
#include "tests/support/AsyncTestSupport.h"
#include "tests/support/ExternalTools.h"
#include "tests/support/TestSupport.h"

namespace vistagon {
namespace {

namespace fs = std::filesystem;
using Frame = std::optional<std::string>;
using detail::Bitmap;

// Each call runs on its own io_context until the frame is there, so the cache inside `frames` is
// what links one call to the next.
Frame fetchFrame(VideoFrames& frames, const std::string& source, std::int64_t seconds, std::int64_t width) {
    boost::asio::io_context context;
    return test::runAwaitable(context, frames.frame(source, seconds, width));
}

/// A six-second test picture (a key frame every second) as H.264 in MP4, its track turned by `rotation` degrees.
fs::path movie(int rotation) {
    // At ten frames a second, a key frame every ten frames and no extra ones at scene cuts put the
    // key frames exactly on 0, 1, 2, 3, 4 and 5 seconds. The times compared below, 0 and 5,
    // therefore fall on key frames.
    const auto plain = test::ffmpegFixture(
        "frames-plain.mp4", {"-f", "lavfi", "-i", "testsrc2=size=160x90:rate=10:duration=6", "-c:v", "libx264",
                             "-pix_fmt", "yuv420p", "-g", "10", "-keyint_min", "10", "-sc_threshold", "0"});
    if (rotation == 0)
        return plain;
    // Copying the stream leaves the coded pictures at 160 × 90 and changes only what the track
    // says about its turn, so a decoder that ignores the turn shows a lying picture. The angle is
    // in the name because each one needs a file of its own.
    return test::ffmpegFixture(
        "frames-rotated-" + std::to_string(rotation) + ".mp4",
        {"-i", plain.string(), "-c", "copy", "-metadata:s:v", "rotate=" + std::to_string(rotation)});
}

/// FFmpeg's own picture of `file` at `seconds`, turned as the file says and scaled to `width` × `height`.
Bitmap reference(const fs::path& file, double seconds, int width, int height, const std::string& format = {}) {
    // The program is named plainly rather than taken from FFmpeg::executable(), so a test can
    // point the server at a missing program and still compare with a reference.
    std::vector<std::string> command = {"ffmpeg", "-nostdin", "-v", "error"};
    if (!format.empty())
        command.insert(command.end(), {"-f", format});
    // FFmpeg applies options to the file named after them, so "-ss" must come before "-i" to seek
    // in the input. Giving both sides of the scale forces the size asked for, even where the
    // proportions are rounded.
    command.insert(command.end(), {"-ss", std::to_string(seconds), "-i", file.string(), "-frames:v", "1", "-vf",
                                   "scale=" + std::to_string(width) + ":" + std::to_string(height), "-f", "image2pipe",
                                   "-c:v", "mjpeg", "-q:v", "2", "pipe:1"});
    const auto result = test::runCommand(command);
    EXPECT_EQ(result.exitStatus, 0) << result.standardError;
    const auto picture = detail::decodeJPEG(result.standardOutput);
    EXPECT_TRUE(picture) << file;
    // A failed expectation does not stop the test, so an empty picture goes back and difference()
    // rates it as 255.
    return picture.value_or(Bitmap{});
}

/// The mean difference of the colour channels of two pictures (0 to 255), sampled on a grid so that sizes may
/// differ a little.
double difference(const Bitmap& left, const Bitmap& right) {
    // A picture without a size counts as entirely different, which fails every "less than" check.
    // It would pass a "greater than" check; there the failed decode shows through the expectations
    // in picture() and reference().
    if (left.width <= 0 || right.width <= 0 || left.height <= 0 || right.height <= 0)
        return 255;
    constexpr int steps = 24;
    double total = 0;
    for (int row = 0; row < steps; ++row) {
        for (int column = 0; column < steps; ++column) {
            // Sampling the middle of each cell keeps the positions inside the picture: for a width
            // of 120 the columns run from 2 (2.5 cut down) to 117 (117.5 cut down).
            const double u = (column + 0.5) / steps;
            const double v = (row + 0.5) / steps;
            const auto a = left.pixel(static_cast<int>(u * left.width), static_cast<int>(v * left.height));
            const auto b = right.pixel(static_cast<int>(u * right.width), static_cast<int>(v * right.height));
            for (int channel = 0; channel < 3; ++channel)
                total += std::abs(a[channel] - b[channel]);
        }
    }
    // 24 × 24 points with three channels each make 1728 values to average.
    return total / (steps * steps * 3);
}

Bitmap picture(const Frame& frame) {
    // The expectation only records the failure, so the check after it is what keeps an empty frame
    // from being dereferenced.
    EXPECT_TRUE(frame);
    if (!frame)
        return {};
    // A JPEG file starts with the bytes FF D8. This tells an encoded picture from other output
    // before the decoder sees it.
    EXPECT_EQ(frame->substr(0, 2), "\xFF\xD8");
    const auto decoded = detail::decodeJPEG(*frame);
    EXPECT_TRUE(decoded);
    return decoded.value_or(Bitmap{});
}

class VideoFramesPictureTests : public testing::Test {
protected:
    // Members are set up in the order of their declaration, so `media_` has to stay above
    // `choices_`, whose path is inside it.
    VideoFramesPictureTests() : choices_(media_ / "choices.json") {}

    test::TemporaryFolder media_;
    // No test here advances this clock, so a slow run of the real FFmpeg does not use up a time
    // limit measured on it.
    test::ManualClock clock_;
    TrackChoices choices_;
};

TEST_F(VideoFramesPictureTests, MP4FramesAreTurnedAsTheTrackSaysWithoutTheFFmpegProgram) {
    // With no program at this place for the whole test, a frame that arrives can only have been
    // decoded in process.
    const FFmpeg::ScopedLocation missing(media_ / "no-ffmpeg-here");
    struct Case {
        int rotation;
        std::int64_t seconds;
        int width;
        int height;
    };
    // 160 × 90 scaled to 120 gives 67.5 lines, rounded to 68. A quarter turn comes on top of that,
    // so the requested 120 ends up as the height and the picture is 68 × 120.
    const std::vector<Case> cases = {
        {0, 0, 120, 68}, {90, 0, 68, 120}, {180, 7, 120, 68}, {270, 5, 68, 120}, {90, 3, 68, 120},
    };
    for (const auto& item : cases) {
        SCOPED_TRACE("rotation " + std::to_string(item.rotation) + " at " + std::to_string(item.seconds));
        // A new object for each case starts with an empty cache.
        VideoFrames frames(clock_, choices_);
        const auto file = movie(item.rotation);
        const auto shown = picture(fetchFrame(frames, file.string(), item.seconds, 120));
        EXPECT_EQ(shown.width, item.width);
        EXPECT_EQ(shown.height, item.height);
        // Whole-number division finds the start of the five-second bucket: 7 / 5 * 5 is 5 and 3 /
        // 5 * 5 is 0. The frame must show that moment, not the second asked for.
        const double time = static_cast<double>(item.seconds / 5 * 5);
        EXPECT_LT(difference(shown, reference(file, time, shown.width, shown.height)), 12);
        // The same picture turned the other way round is far off, so the measure tells turns apart.
        const auto opposite = movie((item.rotation + 180) % 360);
        // Half a turn more keeps the shape, so both references have the same size: 90 is compared
        // with 270, and 180 with the plain file.
        EXPECT_GT(difference(shown, reference(opposite, time, shown.width, shown.height)), 30);
    }
}

TEST_F(VideoFramesPictureTests, OnlyMP4AndQuickTimeFilesHaveFramesWithoutTheFFmpegProgram) {
    const auto source = movie(90);
    const auto matroska = test::ffmpegFixture("frames.mkv", {"-i", source.string(), "-c", "copy"});
    const FFmpeg::ScopedLocation missing(media_ / "no-ffmpeg-here");
    // Film.avi holds the same MP4 bytes as Film.mov, so the extension and not the content decides
    // whether the libraries try it. The capitals in Film.M4V show that case does not matter.
    for (const auto* name : {"Film.M4V", "Film.mov", "Film.mkv", "Film.avi"}) {
        const auto file = media_ / name;
        fs::copy_file(std::string_view(name).ends_with("mkv") ? matroska : source, file);
        VideoFrames frames(clock_, choices_);
        const auto frame = fetchFrame(frames, file.string(), 0, 64);
        // The comparison is case-sensitive: the capital V matches Film.M4V alone, as Film.mov ends
        // in a small one.
        const bool decodes = std::string_view(name).ends_with("V") || std::string_view(name).ends_with("mov");
        EXPECT_EQ(frame.has_value(), decodes) << name;
        if (frame) {
            const auto shown = picture(frame);
            // 160 × 90 scaled to 64 is 64 × 36, and the quarter turn swaps the sides.
            EXPECT_EQ(shown.width, 36) << name;
            EXPECT_EQ(shown.height, 64) << name;
        }
    }
}

TEST_F(VideoFramesPictureTests, AFrameIsNeverEnlarged) {
    // Calls the in-process decoder without a VideoFrames object, so neither the cache nor FFmpeg
    // plays a part.
    const auto shown = picture(VideoFrames::decodedFrame(movie(0), 0, 1000));
    EXPECT_EQ(shown.width, 160);
    EXPECT_EQ(shown.height, 90);
}

TEST_F(VideoFramesPictureTests, DamagedAndMissingFilesGiveNothing) {
    const auto good = test::readFile(movie(90));
    const auto write = [&](const std::string& name, std::string_view bytes) {
        test::writeFile(media_ / name, bytes);
        return media_ / name;
    };
    // Flipping bits in every seventh byte keeps the length but reaches all parts of the file,
    // beginning with bytes 0 and 7, which lie in the size and the type of the first MP4 box.
    std::string scrambled = good;
    for (std::size_t index = 0; index < scrambled.size(); index += 7)
        scrambled[index] = static_cast<char>(scrambled[index] ^ 0x5A);
    std::string noise(100'000, '\0');
    // The fixed seed makes the same noise in every run. Unsigned arithmetic may wrap around, and
    // the shift takes higher bits because the low ones of such a generator repeat quickly.
    unsigned seed = 12345;
    for (auto& byte : noise)
        byte = static_cast<char>((seed = seed * 1103515245 + 12345) >> 16);
    const std::vector<fs::path> files = {
        write("Empty.mp4", ""),
        write("Noise.mp4", noise),
        write("Scrambled.mov", scrambled),
        write("Head.mp4", std::string_view(good).substr(0, good.size() / 3)),
        write("Noise.mkv", noise),
        write("Noise.avi", noise),
        media_ / "Missing.mp4",
        media_ / "Missing Disc",
    };
    fs::create_directories(media_ / "Folder.m4v");
    for (const auto& file : files) {
        // The decoder is asked directly at the start and further in, so its own answer shows
        // before VideoFrames can fall back to the program.
        EXPECT_FALSE(detail::MovieFrameDecoder::frame(file, 0, 120)) << file;
        EXPECT_FALSE(detail::MovieFrameDecoder::frame(file, 5, 120)) << file;
        // With the real FFmpeg behind it as well.
        VideoFrames frames(clock_, choices_);
        EXPECT_EQ(fetchFrame(frames, file.string(), 5, 120), std::nullopt) << file;
    }
}

TEST_F(VideoFramesPictureTests, DVDFramesComeFromTheChosenTitleThroughFFmpeg) {
    // FAIL leaves the test at once, so missing tools count as a failure and not as a skipped test.
    if (const auto missing = test::dvdFixtureMissingTools(); !missing.empty())
        FAIL() << missing;
    const auto& disc = test::dvdFixture();
    ASSERT_TRUE(FFmpeg::executable());
    const auto first = reference(test::fixtureFolder() / "dvd-first.mpg", 0, 160, 128);
    const auto second = reference(test::fixtureFolder() / "dvd-second.mpg", 0, 160, 128);
    // If the two clips looked alike, the comparisons below could not tell which title a frame came
    // from, so the test stops here.
    ASSERT_GT(difference(first, second), 30);

    // The same disc is named in three ways, as its folder, its image and its VIDEO_TS folder, and
    // each must lead to the same titles.
    for (const auto& source : {disc.folder, disc.image, disc.folder / "VIDEO_TS"}) {
        SCOPED_TRACE(source);
        {
            // Without a choice: the longest title, which starts with the first clip.
            VideoFrames frames(clock_, choices_);
            const auto shown = picture(fetchFrame(frames, source.string(), 0, 160));
            EXPECT_EQ(shown.width, 160);
            EXPECT_LT(difference(shown, first), 15);
            EXPECT_GT(difference(shown, second), 30);
        }
        TrackChoice choice;
        choice.title = 2;
        // The choice belongs to this source alone: the next turn of the loop again expects the
        // first clip before it saves a choice of its own.
        choices_.save(choice, TrackScope::file, source);
        // Source, second and width are the same as before the choice, so only an object with an
        // empty cache is sure to make the frame anew.
        VideoFrames frames(clock_, choices_);
        const auto shown = picture(fetchFrame(frames, source.string(), 0, 160));
        EXPECT_LT(difference(shown, second), 15);
        EXPECT_GT(difference(shown, first), 30);
    }
}

TEST_F(VideoFramesPictureTests, FFmpegReadsTheTitleStreamFromTheFramesPosition) {
    if (const auto missing = test::dvdFixtureMissingTools(); !missing.empty())
        FAIL() << missing;
    const auto& disc = test::dvdFixture();
    // Keeps what it was fed and its arguments.
    const auto script = media_ / "ffmpeg";
    // `cat` reads until its input is closed, so the "input" file holds the whole feed once the
    // script has printed its answer.
    test::writeFile(script, "#!/bin/sh\nfolder=$(dirname \"$0\")\necho \"$*\" > \"$folder/arguments\"\n"
                            "cat > \"$folder/input\"\nprintf picture\n");
    ::chmod(script.c_str(), 0755);
    const FFmpeg::ScopedLocation location(script);

    const auto title = DVDVideo::load(disc.folder)->title(std::nullopt);
    ASSERT_TRUE(title);
    // The whole title, read through the same stream reader, is the yardstick for the bytes that
    // reach the script.
    const auto all = DVDTitleStream::Reader(*title).read(0, title->byteLength());
    for (const std::int64_t seconds : {0, 3}) {
        VideoFrames frames(clock_, choices_);
        // The word "picture" comes back unchanged, so the program's output is passed on without a
        // check that it is a JPEG.
        EXPECT_EQ(fetchFrame(frames, disc.folder.string(), seconds, 200), Frame("picture"));
        const auto offset = static_cast<std::size_t>(title->offset(static_cast<double>(seconds / 5 * 5)));
        const auto fed = test::readFile(media_ / "input");
        // The feed ends at discFeedLength or at the end of the title, whichever comes first.
        const auto length = std::min<std::size_t>(all.size() - offset, VideoFrames::discFeedLength);
        EXPECT_EQ(fed, std::string(all.begin() + static_cast<std::ptrdiff_t>(offset),
                                   all.begin() + static_cast<std::ptrdiff_t>(offset + length)));
        std::string expected;
        for (const auto& word : VideoFrames::discArguments(200))
            expected += (expected.empty() ? "" : " ") + word;
        EXPECT_EQ(test::readFile(media_ / "arguments"), expected + "\n");
    }

    // A disc whose video file lost its bytes after it was read gives nothing, and FFmpeg is not asked.
    const auto emptied = media_ / "Emptied";
    fs::copy(disc.folder, emptied, fs::copy_options::recursive);
    // The copy must still load as a disc here, so that the missing frame below is due to the
    // emptied video file and not to a bad copy.
    ASSERT_TRUE(DVDVideo::load(emptied));
    fs::resize_file(emptied / "VIDEO_TS/VTS_01_1.VOB", 0);
    VideoFrames frames(clock_, choices_);
    // The loop above left this file behind. Once it is removed, its return would prove that the
    // script ran.
    fs::remove(media_ / "input");
    EXPECT_EQ(fetchFrame(frames, emptied.string(), 0, 200), std::nullopt);
    EXPECT_FALSE(fs::exists(media_ / "input"));
}

}  // namespace
}  // namespace vistagon
