#include <gtest/gtest.h>

#include "VistagonServer/Media/LogFileKind.h"
#include "tests/VistagonServer/Media/DVDFixture.h"
#include "tests/support/TestSupport.h"

namespace vistagon {
namespace {

namespace fs = std::filesystem;

TEST(LogFileKind, NamesTheKindOfAFile) {
    test::TemporaryFolder folder;
    test::writeFile(folder / "Movie.MKV", "x");
    test::writeFile(folder / "README", "x");
    test::writeFile(folder / "Fake.ISO", std::string(64 * 1024, '\0'));
    fs::create_directories(folder / "Season.One");
    fs::create_directories(folder / "Empty/VIDEO_TS");
    const std::vector<std::pair<std::optional<fs::path>, std::string>> cases{
        {std::nullopt, "none"},
        {folder / "Movie.MKV", "mkv"},
        {folder / "README", ""},
        {folder / "missing.Mp4", "mp4"},
        {folder / "Trailing.", ""},
        {folder / "Fake.ISO", "iso"},  // no disc inside: only its extension
        {folder / "Season.One", "one"},
        {folder / "Season.One/", "one"},
        {folder / "Empty", ""},  // a VIDEO_TS without a video manager file is no disc
        {folder / "Empty/VIDEO_TS", ""},
        {folder / "Caf\xC3\x89.AVI", "avi"},
        {folder / "clip.\xC3\x89T\xC3\x89", "\xC3\xA9t\xC3\xA9"},
    };
    for (const auto& [file, kind] : cases) {
        SCOPED_TRACE(file ? file->string() : "no file");
        EXPECT_EQ(logFileKind(file), kind);
        // None of these is a disc: the extension alone names them the same.
        if (file) {
            EXPECT_EQ(logFileExtensionKind(*file), kind);
        }
    }
}

TEST(LogFileKind, CopiedDvdsAreDvdWhateverTheyAreNamed) {
    if (const auto missing = test::dvdFixtureMissingTools(); !missing.empty())
        FAIL() << missing;
    const auto& disc = test::dvdFixture();
    EXPECT_EQ(logFileKind(disc.folder), "dvd");
    EXPECT_EQ(logFileKind(disc.folder / "VIDEO_TS"), "dvd");
    EXPECT_EQ(logFileKind(disc.image), "dvd");
    EXPECT_EQ(logFileKind(disc.folder / "VIDEO_TS/VTS_01_1.VOB"), "vob");
    EXPECT_EQ(logFileKind(disc.folder / "VIDEO_TS/VIDEO_TS.IFO"), "ifo");

    // An image named in capitals and a disc folder with an extension are still discs.
    test::TemporaryFolder folder;
    fs::copy_file(disc.image, folder / "MOVIE.ISO");
    fs::copy(disc.folder, folder / "Film.2001", fs::copy_options::recursive);
    EXPECT_EQ(logFileKind(folder / "MOVIE.ISO"), "dvd");
    EXPECT_EQ(logFileKind(folder / "Film.2001"), "dvd");
}

}  // namespace
}  // namespace vistagon
