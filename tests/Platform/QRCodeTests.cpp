// QR codes of pairing invitations, read back by zbarimg as a phone's camera would read the drawn code.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>

#include "Platform/QRCode.h"
#include "tests/support/Commands.h"
#include "tests/support/TestSupport.h"

namespace vistagon {
namespace {

TEST(QRCode, ZbarReadsBackExactlyTheTextFromTheDrawnModules) {
    ASSERT_TRUE(test::haveProgram("zbarimg")) << "zbarimg is missing: run scripts/install-dependencies";
    test::TemporaryFolder folder;
    const std::vector<std::string> texts{
        "vistagon-remote://pair?v=1&id=0F3A&name=Living%20Room&platform=linux&host=192.168.1.20&port=8210"
        "&code=012345&pin=0123456789abcdef0123456789abcdef0123456789abcdef0123456789abcdef",
        "x",
    };
    for (const auto& text : texts) {
        const auto code = QRCode::make(text);
        ASSERT_TRUE(code.has_value()) << text;
        const auto image = folder / "code.pgm";
        test::writeFile(image, code->portableGraymap(4));
        const auto read = test::runCommand({"zbarimg", "--raw", "-q", image.string()});
        EXPECT_EQ(read.exitStatus, 0) << read.standardError;
        EXPECT_EQ(read.standardOutput, text + "\n");
    }
}

TEST(QRCode, TheImageHasAQuietZoneAndTheTerminalTextTwoRowsALine) {
    const auto code = QRCode::make("012345");
    ASSERT_TRUE(code.has_value());
    const auto size = code->size();
    // Every code starts with a dark finder pattern in its top left corner.
    EXPECT_TRUE(code->dark(0, 0));
    EXPECT_FALSE(code->dark(size, 0));
    const auto image = code->portableGraymap(2, 4);
    const auto header = "P5\n" + std::to_string((size + 8) * 2) + " " + std::to_string((size + 8) * 2) + "\n255\n";
    ASSERT_EQ(image.rfind(header, 0), 0u);
    const auto side = (size + 8) * 2;
    EXPECT_EQ(image.size(), header.size() + side * side);
    // Margin pixels are white, the first module black.
    EXPECT_EQ(static_cast<unsigned char>(image[header.size()]), 255);
    EXPECT_EQ(static_cast<unsigned char>(image[header.size() + 8 * side + 8]), 0);

    const auto lines = code->terminalText(2);
    EXPECT_EQ(static_cast<std::size_t>(std::count(lines.begin(), lines.end(), '\n')), (size + 4 + 1) / 2);
}

TEST(QRCode, TextBeyondTheLargestCodeGivesNone) { EXPECT_FALSE(QRCode::make(std::string(5000, 'a')).has_value()); }

}  // namespace
}  // namespace vistagon
