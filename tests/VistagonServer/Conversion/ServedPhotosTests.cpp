// Photos prepared for TVs: sizes, letterboxing, orientation, the formats photos come in, and what is refused.
#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <thread>
#include <tuple>

#include "VistagonServer/Conversion/Bitmap.h"
#include "VistagonServer/Conversion/ServedPhotos.h"
#include "VistagonServer/Conversion/detail/PhotoImage.h"
#include "tests/support/ExternalTools.h"
#include "tests/support/TestSupport.h"

namespace {

using namespace vistagon;
using vistagon::detail::Bitmap;

/// One still picture made by ffmpeg from a lavfi source, read back as bytes.
std::string stillImage(const std::string& name, const std::string& source, std::vector<std::string> options = {}) {
    // With the lavfi format, ffmpeg reads the input as a filter description and draws the picture
    // itself, so no sample file is needed.
    std::vector<std::string> arguments = {"-f", "lavfi", "-i", source};
    // ffmpeg applies options to the file that follows them. Placed after the input, these affect
    // the output, such as its pixel format or quality.
    arguments.insert(arguments.end(), options.begin(), options.end());
    // One frame is written, and the update option lets the image writer use a plain file name
    // instead of a numbered pattern.
    arguments.insert(arguments.end(), {"-frames:v", "1", "-update", "1"});
    return test::readFile(test::ffmpegFixture(name, arguments));
}

/// A picture whose top half is red and bottom half blue, so a turn shows where red ends up.
std::string redOverBlue(int width, int height) {
    // Each half gets height / 2 rows, so the height must be even to come out exact: 2400 by 1200
    // is two strips of 2400 by 600.
    const auto half = std::to_string(width) + "x" + std::to_string(height / 2);
    return stillImage("red-over-blue-" + std::to_string(width) + ".jpg",
                      "color=red:s=" + half + "[top];color=blue:s=" + half + "[bottom];[top][bottom]vstack",
                      {"-q:v", "2"});
}

// Unreadable data is recorded as a failure and gives an empty bitmap instead of stopping the test.
// Callers therefore check the size before they read a pixel.
Bitmap decoded(const ServedPhoto& photo) {
    auto bitmap = vistagon::detail::decodeJPEG(photo.data);
    EXPECT_TRUE(bitmap) << "not a readable JPEG";
    return bitmap.value_or(Bitmap{});
}

// Broad classes instead of exact values, because JPEG compression shifts each channel a little.
enum class Colour { black, white, red, blue, green };

/// What a pixel of a JPEG shows, with room for compression.
Colour colourAt(const Bitmap& bitmap, int x, int y) {
    const auto [red, green, blue, alpha] = bitmap.pixel(x, y);
    // Values from 70 to 180 count as neither high nor low. A blurred or mixed pixel thus matches
    // no bright colour and reaches the check at the end.
    const auto high = [](int value) { return value > 180; };
    const auto low = [](int value) { return value < 70; };
    if (high(red) && high(green) && high(blue))
        return Colour::white;
    if (high(red) && low(green) && low(blue))
        return Colour::red;
    if (low(red) && low(green) && high(blue))
        return Colour::blue;
    // Green has a lower bar than the others because the panorama test draws 0x00A000, whose green
    // channel is 160 and would not pass as high.
    if (low(red) && green > 90 && low(blue))
        return Colour::green;
    // What is left must be dark in all three channels. Otherwise the failure prints the pixel's
    // values, and black is returned only so that the function has a result.
    EXPECT_TRUE(low(red) && low(green) && low(blue))
        << "pixel " << x << "," << y << " is " << int(red) << "," << int(green) << "," << int(blue);
    return Colour::black;
}

TEST(ServedPhotosTest, LetterboxPlacementScalesToTouchTheFrameAndCentres) {
    struct Case {
        int width;
        int height;
        detail::LetterboxPlacement expected;
    };
    // The scale is the smaller of the two ratios. For 640 by 480 these are 1280/640 = 2 and
    // 720/480 = 1.5, so 1.5 gives 960 by 720, and x is (1280 - 960) / 2 = 160. For 1 by 1920 the
    // scale 0.375 would leave less than one pixel of width, so it stays at 1, and the offset 639.5
    // is cut to 639.
    const std::vector<Case> cases = {
        {640, 480, {160, 0, 960, 720}},    // enlarged by 1.5, bars left and right
        {1920, 480, {0, 200, 1280, 320}},  // reduced by 2/3, bars above and below
        {1280, 720, {0, 0, 1280, 720}},    // exactly the frame
        {100, 100, {280, 0, 720, 720}},    // square
        {1, 1920, {639, 0, 1, 720}},       // a sliver keeps one pixel
        {1920, 1, {0, 359, 1280, 1}},
    };
    for (const auto& [width, height, expected] : cases)
        EXPECT_EQ(detail::letterboxPlacement(width, height, 1280, 720), expected) << width << "x" << height;
}

TEST(ServedPhotosTest, SmallPhotoKeepsItsSizeOrFillsTheLetterboxHeight) {
    // White is as far as possible from the black bars, so a pixel on the wrong side of an edge
    // cannot pass.
    const auto white = stillImage("white-640x480.png", "color=white:s=640x480");

    // Without the letterbox a photo below the size limit is not enlarged: 640 by 480 stays as it
    // is.
    const auto plain = ServedPhotos::prepare(white, "Beach", false);
    EXPECT_EQ(plain.title, "Beach");
    // These three bytes begin a JPEG. The source was a PNG, so they show that the photo was
    // encoded anew and not passed through.
    EXPECT_TRUE(plain.data.starts_with("\xFF\xD8\xFF"));
    const auto plainBitmap = decoded(plain);
    EXPECT_EQ(plainBitmap.width, 640);
    EXPECT_EQ(plainBitmap.height, 480);

    const auto boxed = ServedPhotos::prepare(white, "Beach", true);
    // Each preparation has its own id, even for the same bytes and title.
    EXPECT_NE(boxed.id, plain.id);
    const auto bitmap = decoded(boxed);
    // The size is asserted, not merely expected, because the pixel reads below would fall outside
    // a smaller bitmap.
    ASSERT_EQ(bitmap.width, 1280);
    // The picture covers x from 160 to 1119. The samples at 150 and 170, and at 1110 and 1130,
    // stay about ten pixels from each edge, where scaling and compression do not blur the answer.
    ASSERT_EQ(bitmap.height, 720);
    // Drawn 960 by 720 at x = 160: black bars left and right, the picture from top to bottom.
    for (const auto& [x, y, colour] : std::vector<std::tuple<int, int, Colour>>{{5, 360, Colour::black},
                                                                                {150, 360, Colour::black},
                                                                                {170, 360, Colour::white},
                                                                                {640, 2, Colour::white},
                                                                                {640, 717, Colour::white},
                                                                                {1110, 360, Colour::white},
                                                                                {1130, 360, Colour::black},
                                                                                {1275, 700, Colour::black}})
        EXPECT_EQ(colourAt(bitmap, x, y), colour) << x << "," << y;
}

TEST(ServedPhotosTest, PanoramaShrinksToItsLongerSideAndLetterboxesWithBarsAboveAndBelow) {
    // Wider than both the plain size limit and the frame, so both paths have to shrink it.
    const auto panorama = stillImage("green-4000x1000.jpg", "color=0x00A000:s=4000x1000", {"-q:v", "2"});

    const auto plain = decoded(ServedPhotos::prepare(panorama, "Panorama", false));
    // The longer side comes down to 1920, a factor of 0.48, and the same factor turns 1000 into
    // 480.
    EXPECT_EQ(plain.width, 1920);
    EXPECT_EQ(plain.height, 480);

    const auto bitmap = decoded(ServedPhotos::prepare(panorama, "Panorama", true));
    // Here the width decides: 1280/4000 = 0.32 gives a height of 320, and (720 - 320) / 2 puts the
    // top at 200. The picture ends at row 519, between the samples at 510 and 530.
    ASSERT_EQ(bitmap.width, 1280);
    ASSERT_EQ(bitmap.height, 720);
    // Drawn 1280 by 320 at y = 200.
    for (const auto& [x, y, colour] : std::vector<std::tuple<int, int, Colour>>{{640, 5, Colour::black},
                                                                                {640, 190, Colour::black},
                                                                                {640, 210, Colour::green},
                                                                                {3, 360, Colour::green},
                                                                                {1276, 360, Colour::green},
                                                                                {640, 510, Colour::green},
                                                                                {640, 530, Colour::black},
                                                                                {640, 715, Colour::black}})
        EXPECT_EQ(colourAt(bitmap, x, y), colour) << x << "," << y;
}

TEST(ServedPhotosTest, OrientationTagTurnsThePhotoUprightBeforeTheSizeLimit) {
    // A missing tool fails the test instead of skipping it, so a machine without it cannot report
    // success for something it did not check.
    if (!test::haveProgram("exiftool"))
        FAIL() << "exiftool is missing (scripts/install-dependencies)";
    const auto stored = redOverBlue(2400, 1200);
    struct Case {
        int orientation;
        int width;
        int height;
        // Both positions are in the prepared picture, after turning and shrinking, not in the
        // stored one.
        std::array<int, 2> red;  // a pixel that must be red
        std::array<int, 2> blue;
    };
    // The stored picture is 2400 by 1200, red on top; turned upright it is 1200 by 2400, over the limit.
    const std::vector<Case> cases = {
        {1, 1920, 960, {960, 240}, {960, 720}},
        {3, 1920, 960, {960, 720}, {960, 240}},  // turned half way: red at the bottom
        {6, 960, 1920, {720, 960}, {240, 960}},  // turned clockwise: the top goes right
        {8, 960, 1920, {240, 960}, {720, 960}},  // turned anticlockwise: the top goes left
    };
    test::TemporaryFolder folder;
    for (const auto& [orientation, width, height, red, blue] : cases) {
        // exiftool rewrites the file in place, so each orientation starts from its own untouched
        // copy.
        const auto file = folder / ("orientation-" + std::to_string(orientation) + ".jpg");
        test::writeFile(file, stored);
        // The -n option makes exiftool take the orientation as its raw number instead of a
        // description in words.
        const auto tagged = test::runCommand({"exiftool", "-q", "-overwrite_original", "-n",
                                              "-Orientation=" + std::to_string(orientation), file.string()});
        ASSERT_EQ(tagged.exitStatus, 0) << tagged.standardError;

        // For orientation 6 the stored 2400 by 1200 becomes 1200 by 2400, and 1920/2400 = 0.8
        // reduces that to 960 by 1920. The red top is now the right half, from x = 480, so (720,
        // 960) is red and (240, 960) is blue.
        const auto bitmap = decoded(ServedPhotos::prepare(test::readFile(file), "Turned", false));
        EXPECT_EQ(bitmap.width, width) << "orientation " << orientation;
        EXPECT_EQ(bitmap.height, height) << "orientation " << orientation;
        // The size mismatch is already recorded. Skipping the pixels avoids reading outside the
        // bitmap and still lets the other orientations run.
        if (bitmap.width != width || bitmap.height != height)
            continue;
        EXPECT_EQ(colourAt(bitmap, red[0], red[1]), Colour::red) << "orientation " << orientation;
        EXPECT_EQ(colourAt(bitmap, blue[0], blue[1]), Colour::blue) << "orientation " << orientation;
    }
}

TEST(ServedPhotosTest, PhotosInEveryFormatTheyComeInBecomeSRGBJpegs) {
    struct Case {
        std::string name;
        std::string source;
        std::vector<std::string> options;
        Colour centre;
    };
    // The cases differ in what must be converted: one grey channel, 16 bits per channel, a
    // palette, transparency. Each has to end as an ordinary colour JPEG of unchanged size.
    const std::vector<Case> cases = {
        {"blue.png", "color=blue:s=320x240", {}, Colour::blue},
        {"blue.tiff", "color=blue:s=320x240", {"-pix_fmt", "rgb24"}, Colour::blue},
        {"grey.png", "color=white:s=320x240", {"-pix_fmt", "gray"}, Colour::white},
        {"deep.png", "color=red:s=320x240", {"-pix_fmt", "rgb48be"}, Colour::red},
        // Transparent pixels show the black a frame would show through them.
        {"clear.png", "color=white@0.0:s=320x240,format=rgba", {"-pix_fmt", "rgba"}, Colour::black},
        {"blue.webp", "color=blue:s=320x240", {"-lossless", "1"}, Colour::blue},
        {"red.gif", "color=red:s=320x240", {}, Colour::red},
    };
    for (const auto& [name, source, options, centre] : cases) {
        // The letterbox is off, so the source size of 320 by 240 must survive and the centre is at
        // (160, 120).
        const auto bitmap = decoded(ServedPhotos::prepare(stillImage(name, source, options), name, false));
        EXPECT_EQ(bitmap.width, 320) << name;
        EXPECT_EQ(bitmap.height, 240) << name;
        // A wrong size or an unreadable result was reported above, so the pixel is read only when
        // it exists, and the loop goes on to the next format.
        if (bitmap.width == 320 && bitmap.height == 240) {
            EXPECT_EQ(colourAt(bitmap, 160, 120), centre) << name;
        }
    }
}

TEST(ServedPhotosTest, HeicPhotosAreRead) {
    if (!test::haveProgram("vips"))
        FAIL() << "the vips program is missing (scripts/install-dependencies)";
    test::TemporaryFolder folder;
    // Two colours instead of one, so that a picture decoded upside down would be noticed.
    const auto source = test::ffmpegFixture(
        "red-over-blue-400x300.png",
        {"-f", "lavfi", "-i", "color=red:s=400x150[top];color=blue:s=400x150[bottom];[top][bottom]vstack", "-frames:v",
         "1", "-update", "1"});
    const auto heic = folder / "photo.heic";
    // vips reads save options from brackets after the output name; here they set the quality.
    const auto made = test::runCommand({"vips", "copy", source.string(), heic.string() + "[Q=90]"});
    // Making the HEIC file needs an encoder that not every libheif installation has. The message
    // says so, to keep this apart from a failure to read the photo.
    if (made.exitStatus != 0)
        FAIL() << "libheif cannot encode HEIC here: " << made.standardError;

    // 400 by 300 is scaled by 2.4 to 960 by 720 and starts at x = 160. Red meets blue at y = 360,
    // so rows 100 and 620 lie well inside their halves, and x = 100 is in the left bar.
    const auto bitmap = decoded(ServedPhotos::prepare(test::readFile(heic), "HEIC", true));
    ASSERT_EQ(bitmap.width, 1280);
    ASSERT_EQ(bitmap.height, 720);
    EXPECT_EQ(colourAt(bitmap, 640, 100), Colour::red);
    EXPECT_EQ(colourAt(bitmap, 640, 620), Colour::blue);
    EXPECT_EQ(colourAt(bitmap, 100, 360), Colour::black);
}

TEST(ServedPhotosTest, PrintShopCMYKJpegKeepsItsColours) {
    if (!test::haveProgram("convert"))
        FAIL() << "ImageMagick is missing (scripts/install-dependencies)";
    test::TemporaryFolder folder;
    const auto cmyk = folder / "cmyk.jpg";
    // ImageMagick draws a plain blue canvas and stores it with four ink channels instead of three
    // colour channels.
    const auto made = test::runCommand(
        {"convert", "-size", "320x240", "xc:blue", "-colorspace", "CMYK", "-quality", "95", cmyk.string()});
    ASSERT_EQ(made.exitStatus, 0) << made.standardError;

    const auto bitmap = decoded(ServedPhotos::prepare(test::readFile(cmyk), "Print", false));
    ASSERT_EQ(bitmap.width, 320);
    // Through a CMYK profile full cyan and magenta is a deep blue; read as RGB or inverted it would not be blue.
    const auto [red, green, blue, alpha] = bitmap.pixel(160, 120);
    // Printed blue is darker and less pure than screen blue, so fixed thresholds such as those of
    // colourAt do not fit. The checks are relative instead: a blue of 150 needs both red and green
    // below 75.
    EXPECT_GT(blue, 100);
    EXPECT_GT(blue, 2 * red);
    EXPECT_GT(blue, 2 * green);
}

TEST(ServedPhotosTest, EmbeddedPreviewPictureIsNeverUsed) {
    if (!test::haveProgram("exiftool"))
        FAIL() << "exiftool is missing (scripts/install-dependencies)";
    test::TemporaryFolder folder;
    const auto photo = folder / "photo.jpg";
    const auto preview = folder / "preview.jpg";
    // The photo is blue and its preview red, so the colour alone tells which of the two was
    // decoded. Both are twice as wide as high, so the shape would not give a mix-up away.
    test::writeFile(photo, stillImage("blue-2400x1200.jpg", "color=blue:s=2400x1200", {"-q:v", "2"}));
    test::writeFile(preview, stillImage("red-160x80.jpg", "color=red:s=160x80", {"-q:v", "2"}));
    // The <= form makes exiftool fill the tag with the contents of the named file, here the bytes
    // of the red JPEG.
    const auto tagged = test::runCommand(
        {"exiftool", "-q", "-overwrite_original", "-ThumbnailImage<=" + preview.string(), photo.string()});
    ASSERT_EQ(tagged.exitStatus, 0) << tagged.standardError;

    const auto bitmap = decoded(ServedPhotos::prepare(test::readFile(photo), "Preview", false));
    // 2400 by 1200 reduced by 0.8. The photo has to be shrunk, which is the situation in which a
    // ready-made small preview could be picked up instead.
    ASSERT_EQ(bitmap.width, 1920);
    ASSERT_EQ(bitmap.height, 960);
    EXPECT_EQ(colourAt(bitmap, 960, 480), Colour::blue);
}

/// A valid 30,000 by 30,000 one-bit PNG of about 100 KB: 900 million pixels once decoded.
std::string hugePNG() {
    test::TemporaryFolder folder;
    const auto file = folder / "huge.png";
    // A row is one filter byte plus 30000/8 = 3750 bytes of pixels. The script compresses the same
    // 1000 zero rows 30 times, so about 112 MB of raw rows pass through the packer without being
    // built in memory at once, and they shrink to a small file.
    const auto made = test::runCommand({"/usr/bin/python3", "-c", R"(
import struct, sys, zlib
side = 30000
def chunk(kind, data):
    return struct.pack('>I', len(data)) + kind + data + struct.pack('>I', zlib.crc32(kind + data))
packer = zlib.compressobj(9)
rows = (b'\0' * (1 + side // 8)) * 1000
data = b''.join(packer.compress(rows) for _ in range(side // 1000)) + packer.flush()
with open(sys.argv[1], 'wb') as out:
    out.write(b'\x89PNG\r\n\x1a\n' + chunk(b'IHDR', struct.pack('>IIBBBBB', side, side, 1, 0, 0, 0, 0))
              + chunk(b'IDAT', data) + chunk(b'IEND', b''))
)",
                                        file.string()});
    // If the script failed, this failure explains it, so that a bad input is not mistaken for a
    // correctly refused picture.
    EXPECT_EQ(made.exitStatus, 0) << made.standardError;
    return test::readFile(file);
}

TEST(ServedPhotosTest, ImagesThatCannotBePreparedGivePhotoError) {
    // A detailed test pattern instead of a plain colour gives enough compressed data for the cuts
    // and the damage below to land inside it.
    const auto jpeg = stillImage("testsrc-640x480.jpg", "testsrc=s=640x480", {"-q:v", "3"});
    const auto png = stillImage("testsrc-640x480.png", "testsrc=s=640x480");
    // A PNG whose compressed pixels are damaged past its header.
    auto damagedPNG = png;
    // IDAT names the chunk that holds the compressed pixels. Starting 40 bytes after the name
    // leaves the header and the first data intact, so the file still looks like a PNG and fails
    // only while its pixels are decoded.
    const auto pixels = damagedPNG.find("IDAT");
    ASSERT_NE(pixels, std::string::npos);
    // XOR with a non-zero value changes every byte it touches, up to 360 of them. The second
    // condition keeps a short file from being overrun.
    for (std::size_t index = pixels + 40; index < pixels + 400 && index < damagedPNG.size(); ++index)
        damagedPNG[index] = static_cast<char>(damagedPNG[index] ^ 0x5A);

    // The inputs fail at different stages: not recognised, cut short, damaged, of a kind that is
    // not accepted, or too large to decode.
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"a text file", "These are holiday notes, not a picture.\n"},
        {"no bytes", ""},
        {"a JPEG cut in half", jpeg.substr(0, jpeg.size() / 2)},
        {"a PNG cut in half", png.substr(0, png.size() / 2)},
        {"a JPEG start and nothing else", jpeg.substr(0, 2) + std::string(500, '\x42')},
        {"a PNG with damaged pixel data", damagedPNG},
        {"a drawing, not a photo", R"(<svg xmlns="http://www.w3.org/2000/svg" width="64" height="64"/>)"},
        {"a 30000 by 30000 PNG", hugePNG()},
    };
    for (const auto& [label, bytes] : cases) {
        // Both output paths must refuse the input, because a letterboxed frame could otherwise
        // hide a picture that was read only in part.
        for (const bool letterbox : {false, true}) {
            try {
                // The result is dropped because only the exception counts. Every label expects the
                // same message, so the stage that failed does not show in it.
                ServedPhotos::prepare(bytes, label, letterbox);
                ADD_FAILURE() << label << " was prepared";
            } catch (const PhotoError& error) {
                EXPECT_STREQ(error.what(), "Could not prepare this photo for the TV. Choose another image.");
            }
        }
    }
}

TEST(ServedPhotosTest, ImagesDecodedWholeAreHeldToTheDecodedSizeLimit) {
    if (!test::haveProgram("vips"))
        FAIL() << "the vips program is missing (scripts/install-dependencies)";
    const auto source = test::ffmpegFixture(
        "testsrc-640x480.png", {"-f", "lavfi", "-i", "testsrc=s=640x480", "-frames:v", "1", "-update", "1"});
    test::TemporaryFolder folder;
    const auto baseline = folder / "baseline.jpg";
    const auto progressive = folder / "progressive.jpg";
    const auto interlaced = folder / "interlaced.png";
    // The same picture is saved in three ways, and the bracketed option is all that differs. The
    // pixel count is therefore equal, and different outcomes below come from how the file is
    // stored.
    for (const auto& [output, options] : std::vector<std::pair<std::filesystem::path, std::string>>{
             {baseline, ""}, {progressive, "[interlace]"}, {interlaced, "[interlace]"}})
        ASSERT_EQ(test::runCommand({"vips", "copy", source.string(), output.string() + options}).exitStatus, 0);

    // 640 × 480 × 3 bytes decoded: just over the limit for the kinds decoded whole, no matter for the streamed one.
    const detail::PhotoLimits tight{.maximumPixels = 640 * 480, .maximumDecodedBytes = 640 * 480 * 3 - 1};
    EXPECT_TRUE(detail::photoJPEG(test::readFile(baseline), false, tight));
    EXPECT_TRUE(detail::photoJPEG(test::readFile(source), false, tight));
    // Progressive and interlaced files spread each region over several passes, so the whole
    // picture has to be in memory before its rows are final. That is why the byte limit applies to
    // them.
    EXPECT_FALSE(detail::photoJPEG(test::readFile(progressive), false, tight));
    EXPECT_FALSE(detail::photoJPEG(test::readFile(interlaced), false, tight));
    // One byte more and the same file is accepted, so the limit itself is still allowed. The pixel
    // limit is left at its default here.
    EXPECT_TRUE(detail::photoJPEG(test::readFile(progressive), false, {.maximumDecodedBytes = 640 * 480 * 3}));

    // One pixel short of the picture. Unlike the byte limit, this one also refuses the baseline
    // file, which is read as a stream.
    const detail::PhotoLimits fewPixels{.maximumPixels = 640 * 480 - 1};
    EXPECT_FALSE(detail::photoJPEG(test::readFile(baseline), false, fewPixels));
}

TEST(ServedPhotosTest, PreparedOnManyThreadsAtOnce) {
    const auto white = stillImage("white-640x480.png", "color=white:s=640x480");
    // What one thread alone makes, plain and letterboxed; every thread of the crowd must make the same bytes.
    const std::array<ServedPhoto, 2> alone = {ServedPhotos::prepare(white, "Same", false),
                                              ServedPhotos::prepare(white, "Same", true)};
    // The reference pictures are checked first. Otherwise threads that all made the same wrong
    // result would pass the comparison.
    for (const auto& [photo, width, height] : {std::tuple{alone[0], 640, 480}, std::tuple{alone[1], 1280, 720}}) {
        const auto bitmap = decoded(photo);
        EXPECT_EQ(bitmap.width, width);
        EXPECT_EQ(bitmap.height, height);
    }
    std::vector<std::thread> threads;
    // The array has its final size from the start and each thread writes only its own element, so
    // the threads need no lock.
    std::array<std::string, 6> results;
    // The index is captured by value because the loop goes on changing it. Even indexes prepare
    // the plain photo and odd ones the letterboxed one, so both paths run at the same time.
    for (std::size_t index = 0; index < results.size(); ++index)
        threads.emplace_back([&, index] { results[index] = ServedPhotos::prepare(white, "Same", index % 2).data; });
    // The results may be read only after every thread has been joined.
    for (auto& thread : threads)
        thread.join();
    // The index modulo 2 picks the reference made with the same letterbox setting. Comparing
    // inside EXPECT_TRUE keeps a mismatch from printing two whole JPEGs.
    for (std::size_t index = 0; index < results.size(); ++index)
        EXPECT_TRUE(results[index] == alone[index % 2].data) << "thread " << index;
}

}  // namespace
