/*
 * Renders the device icons and decodes them again to check names, types, sizes and colours, then
 * covers the XML icon list and the bitmap decoders. Tests on the bundled artwork share one
 * rendered set, while the others draw from an icon.png in a temporary folder. The decoders judge
 * the renderer's output here, and the last test checks the decoders themselves against foreign and
 * cut-off data. The order of the rendered set matters, because some tests pick icons by position.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <set>

#include "VistagonServer/Conversion/Bitmap.h"
#include "VistagonServer/ResourceBundle.h"
#include "VistagonServer/Server/DeviceIcon.h"
#include "tests/support/TestSupport.h"

namespace vistagon::server {
namespace {

using detail::Bitmap;

// Rendering is the slow part; the set is the same for every test.
const std::vector<DeviceIcon>& bundledIcons() {
    static const auto icons = DeviceIcon::render();
    return icons;
}

// Any type other than image/png goes to the JPEG decoder. The result is empty when the data cannot
// be decoded, so callers assert on it before reading pixels.
std::optional<Bitmap> decoded(const DeviceIcon& icon) {
    return icon.mime == "image/png" ? detail::decodePNG(icon.data) : detail::decodeJPEG(icon.data);
}

// Compares channel by channel, with the tolerance included: 247 against 255 passes with 8, and 246
// fails. The subtraction is done in int, so a darker actual value gives a negative difference and
// does not wrap around.
bool near(std::array<std::uint8_t, 4> actual, std::array<int, 4> wanted, int tolerance) {
    for (std::size_t channel = 0; channel < 4; ++channel) {
        if (std::abs(actual[channel] - wanted[channel]) > tolerance)
            return false;
    }
    return true;
}

// to_string prints each channel as a number; streaming the bytes themselves would print them as
// characters.
std::string describe(std::array<std::uint8_t, 4> pixel) {
    return std::to_string(pixel[0]) + "," + std::to_string(pixel[1]) + "," + std::to_string(pixel[2]) + ","
           + std::to_string(pixel[3]);
}

TEST(DeviceIcon, RendersSixIconsFromTheEngineArtwork) {
    const auto& icons = bundledIcons();
    const std::vector<std::tuple<std::string, std::string, int>> wanted{
        {"icon-256.png", "image/png", 256},  {"icon-256.jpg", "image/jpeg", 256}, {"icon-120.png", "image/png", 120},
        {"icon-120.jpg", "image/jpeg", 120}, {"icon-48.png", "image/png", 48},    {"icon-48.jpg", "image/jpeg", 48},
    };
    // Has to stop the test on failure, since the loop uses the same index for both lists.
    ASSERT_EQ(icons.size(), wanted.size());
    std::set<std::string> names;
    for (std::size_t index = 0; index < icons.size(); ++index) {
        const auto& icon = icons[index];
        const auto& [name, mime, size] = wanted[index];
        SCOPED_TRACE(name);
        EXPECT_EQ(icon.name, name);
        EXPECT_EQ(icon.mime, mime);
        EXPECT_EQ(icon.size, size);
        names.insert(icon.name);
        const auto image = decoded(icon);
        ASSERT_TRUE(image);
        EXPECT_EQ(image->width, size);
        EXPECT_EQ(image->height, size);
    }
    // The set drops duplicates, so equal sizes mean that each name is unique, as the lookup by
    // name requires.
    EXPECT_EQ(names.size(), icons.size());
}

TEST(DeviceIcon, PngKeepsTheTransparentCornersAndJpegShowsDarkBlueThere) {
    const auto artwork = detail::decodePNG(test::readFile(resourceBundle().path() / "Resources/icon.png"));
    ASSERT_TRUE(artwork);
    // The sample points below are computed for a width of 512, so artwork of another size needs
    // them changed.
    ASSERT_EQ(artwork->width, 512);
    for (const auto& icon : bundledIcons()) {
        SCOPED_TRACE(icon.name);
        const auto image = decoded(icon);
        ASSERT_TRUE(image);
        const int last = icon.size - 1;
        for (const auto& [x, y] : std::vector<std::pair<int, int>>{{0, 0}, {last, 0}, {0, last}, {last, last}}) {
            const auto corner = image->pixel(x, y);
            if (icon.mime == "image/png")
                EXPECT_EQ(corner[3], 0) << describe(corner);
            else
                EXPECT_TRUE(near(corner, {15, 28, 51, 255}, 16)) << describe(corner);
        }
        // Inside the artwork both show its opaque colours at the same places: the frame, the screen, the play mark.
        for (const auto& [u, v] : std::vector<std::pair<double, double>>{{0.1, 0.5}, {0.25, 0.4}, {0.48, 0.45}}) {
            // The fractions pick the same spot at each size: {0.25, 0.4} is pixel 128, 204 in the
            // artwork and pixel 12, 19 in a 48-pixel icon. The tolerance of 24 allows for scaling
            // as well as compression.
            const auto source = artwork->pixel(static_cast<int>(u * 512), static_cast<int>(v * 512));
            const auto drawn = image->pixel(static_cast<int>(u * icon.size), static_cast<int>(v * icon.size));
            EXPECT_TRUE(near(drawn, {source[0], source[1], source[2], 255}, 24))
                << describe(drawn) << " for " << describe(source);
        }
    }
}

TEST(DeviceIcon, StretchesArtworkOfAnyShapeToTheSquare) {
    // 64 by 16: red left half, blue right half; the squares keep red left and blue right.
    Bitmap artwork{64, 16, 4, false, {}};
    for (int y = 0; y < 16; ++y) {
        for (int x = 0; x < 64; ++x) {
            const std::array<std::uint8_t, 4> colour =
                x < 32 ? std::array<std::uint8_t, 4>{255, 0, 0, 255} : std::array<std::uint8_t, 4>{0, 0, 255, 255};
            // Pixels are appended row by row with four bytes each, 64 * 16 * 4 = 4096 in all, so
            // the loop over y has to be the outer one.
            artwork.pixels.insert(artwork.pixels.end(), colour.begin(), colour.end());
        }
    }
    test::TemporaryFolder folder;
    test::writeFile(folder / "icon.png", *detail::encodePNG(artwork));
    const auto icons = DeviceIcon::render(folder.path());
    ASSERT_EQ(icons.size(), 6u);
    for (const auto& icon : icons) {
        SCOPED_TRACE(icon.name);
        const auto image = decoded(icon);
        ASSERT_TRUE(image);
        ASSERT_EQ(image->width, icon.size);
        // The rows at the top, middle and bottom must all be coloured; fitting the wide artwork in
        // with its shape kept would leave the first and last rows empty. In a 48-pixel icon the
        // columns checked are 0, 12 and 47, on both sides of the colour change in the middle.
        for (const int y : {0, icon.size / 2, icon.size - 1}) {
            EXPECT_TRUE(near(image->pixel(0, y), {255, 0, 0, 255}, 8)) << describe(image->pixel(0, y));
            EXPECT_TRUE(near(image->pixel(icon.size - 1, y), {0, 0, 255, 255}, 8));
            EXPECT_TRUE(near(image->pixel(icon.size / 4, y), {255, 0, 0, 255}, 8));
        }
    }
}

TEST(DeviceIcon, MissingOrUnreadableArtworkGivesNoIcons) {
    test::TemporaryFolder empty;
    EXPECT_TRUE(DeviceIcon::render(empty.path()).empty());
    EXPECT_TRUE(DeviceIcon::render(empty / "absent").empty());

    test::TemporaryFolder broken;
    // Begins with the genuine PNG signature, so the data passes for a PNG at first glance and
    // fails only when it is decoded.
    test::writeFile(broken / "icon.png", "\x89PNG\r\n\x1a\n not really");
    EXPECT_TRUE(DeviceIcon::render(broken.path()).empty());

    // A PDF artwork cannot be read here; without the PNG beside it there is nothing to draw.
    test::TemporaryFolder pdfOnly;
    test::writeFile(pdfOnly / "icon.pdf", "%PDF-1.4\n");
    EXPECT_TRUE(DeviceIcon::render(pdfOnly.path()).empty());
    // A directory by the expected name exists but cannot be read as a file, and this too gives no
    // icons instead of an exception.
    std::filesystem::create_directory(pdfOnly / "icon.png");
    EXPECT_TRUE(DeviceIcon::render(pdfOnly.path()).empty());

    // An empty set gives no iconList element at all, not an empty one, so a device description
    // without icons has no trace of the list.
    EXPECT_EQ(DeviceIcon::listXML({}), "");
}

TEST(DeviceIcon, ListXmlWritesEveryIconWithDepth24) {
    // The data is not an image, which does not matter here: the list is written from the name,
    // type and size alone. The single size fills both width and height, and the name is appended
    // to "/icon/" to form the address.
    const DeviceIcon jpeg{"icon-48.jpg", "image/jpeg", 48, "bytes"};
    EXPECT_EQ(DeviceIcon::listXML({jpeg}),
              "<iconList><icon><mimetype>image/jpeg</mimetype><width>48</width><height>48</height><depth>24</depth>"
              "<url>/icon/icon-48.jpg</url></icon></iconList>");
    const DeviceIcon png{"icon-256.png", "image/png", 256, "bytes"};
    EXPECT_EQ(DeviceIcon::listXML({png, jpeg}),
              "<iconList><icon><mimetype>image/png</mimetype><width>256</width><height>256</height><depth>24</depth>"
              "<url>/icon/icon-256.png</url></icon><icon><mimetype>image/jpeg</mimetype><width>48</width>"
              "<height>48</height><depth>24</depth><url>/icon/icon-48.jpg</url></icon></iconList>");
}

TEST(Bitmap, DecodersRefuseWhatIsNotTheirFormat) {
    // The inputs are an empty string, the first three bytes of a JPEG with nothing after them, and
    // a thousand zero bytes. Both decoders have to refuse all three.
    for (const std::string& bytes : {std::string(), std::string("\xFF\xD8\xFF"), std::string(1000, '\0')}) {
        EXPECT_FALSE(detail::decodePNG(bytes));
        EXPECT_FALSE(detail::decodeJPEG(bytes));
    }
    const auto png = bundledIcons().front().data;
    EXPECT_FALSE(detail::decodeJPEG(png));
    // Half a PNG has a valid beginning, yet it must be refused as a whole instead of giving a
    // partly filled picture.
    EXPECT_FALSE(detail::decodePNG(png.substr(0, png.size() / 2)));
    // The second icon of the set is a JPEG; this index depends on the order in which the icons are
    // rendered.
    const auto jpeg = bundledIcons()[1].data;
    EXPECT_FALSE(detail::decodePNG(jpeg));
    EXPECT_FALSE(detail::decodeJPEG(jpeg.substr(0, 200)));
}

}  // namespace
}  // namespace vistagon::server
