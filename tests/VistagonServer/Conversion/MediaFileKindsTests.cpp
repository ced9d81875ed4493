// Telling photo and video files apart, and listing the photos of a folder.
#include <gtest/gtest.h>

#include "Platform/AtomicFile.h"
#include "VistagonServer/Conversion/PhotoFiles.h"
#include "VistagonServer/Conversion/VideoFiles.h"
#include "tests/VistagonServer/Media/DVDFixture.h"
#include "tests/support/TestSupport.h"

namespace {

using namespace vistagon;
namespace fs = std::filesystem;

// Only the name is judged, as these paths needn't exist. A file: address counts as a local file,
// web addresses don't. Neither jpg nor .jpg has an extension: the first has no dot, and the second
// is a hidden file's whole name.
TEST(PhotoFilesTest, PhotosByExtensionInAnyCaseOnlyForFiles) {
    const std::vector<std::pair<fs::path, bool>> cases = {
        {"/home/ann/Pictures/IMG_1.JPG", true},
        {"/home/ann/Pictures/scan.TIFF", true},
        {"holiday.jpeg", true},
        {"/media/phone/IMG_0042.heic", true},
        {"/media/phone/IMG_0043.HEIF", true},
        {"diagram.png", true},
        {"negative.tif", true},
        {"file:///home/ann/Pictures/IMG_2.jpg", true},
        {"/home/ann/Pictures/clip.gif", false},
        {"/home/ann/Pictures/movie.mkv", false},
        {"/home/ann/Pictures/jpg", false},
        {"/home/ann/Pictures/.jpg", false},
        {"https://example.com/photos/IMG_1.jpg", false},
        {"HTTP://example.com/IMG_1.JPG", false},
    };
    for (const auto& [file, photo] : cases)
        EXPECT_EQ(PhotoFiles::isPhoto(file), photo) << file;
    // The cases above use seven different extensions, so adding one to the list fails here until
    // the test is looked at again.
    EXPECT_EQ(PhotoFiles::extensions().size(), 7U);
}

// Numbers in names compare by value and case is ignored: a2, a3, a10, then b before Sub. Plain
// byte order would put a10 before a2 and Sub before them both. A folder's photos appear at the
// folder's own place among the files.
TEST(PhotoFilesTest, PhotosOfAFolderInFinderOrderWithoutHiddenFilesLinksOrPackages) {
    test::TemporaryFolder folder;
    for (const auto* name :
         {"b.jpg", "a10.jpg", "a2.JPG", "a3/c.png", "notes.txt", "clip.gif", "movie.mkv", ".hidden.jpg",
          ".thumbnails/t.jpg", "Album.app/Contents/x.jpg", "Trip.photoslibrary/originals/y.heic", "Sub/Deeper/z.tiff"})
        test::writeFile(folder / name, "picture");
    // Following this link would list a3/c.png a second time.
    fs::create_directory_symlink(folder / "a3", folder / "linked-folder");
    fs::create_symlink(folder / "b.jpg", folder / "link.jpg");
    // A folder with a photo's extension must not be taken for a photo.
    fs::create_directory(folder / "empty.jpg");

    const std::vector<fs::path> expected = {folder / "a2.JPG", folder / "a3/c.png", folder / "a10.jpg",
                                            folder / "b.jpg", folder / "Sub/Deeper/z.tiff"};
    EXPECT_EQ(PhotoFiles::photos(folder.path()), expected);
}

// An empty list means the folder was read and held no photos. A missing folder, or a file given in
// place of one, throws, so callers can tell the two apart.
TEST(PhotoFilesTest, EmptyFolderHasNoPhotosAndAMissingOneCannotBeRead) {
    test::TemporaryFolder folder;
    EXPECT_TRUE(PhotoFiles::photos(folder.path()).empty());
    EXPECT_THROW(PhotoFiles::photos(folder / "missing"), FileReadError);
    test::writeFile(folder / "photo.jpg", "picture");
    EXPECT_THROW(PhotoFiles::photos(folder / "photo.jpg"), FileReadError);
}

TEST(VideoFilesTest, VideosByTheServersExtensionsAndCopiedDiscs) {
    // Compares the whole set, so an added or removed extension shows up here.
    EXPECT_EQ(VideoFiles::extensions(), (std::set<std::string, std::less<>>{"avi", "m4v", "mkv", "mov", "mp4", "ts"}));

    test::TemporaryFolder folder;
    // A VIDEO_TS folder alone doesn't make a disc; without a video manager inside, its parent is
    // refused below.
    test::writeFile(folder / "Not a disc/VIDEO_TS/readme.txt", "no video manager");
    const std::vector<std::pair<fs::path, bool>> cases = {
        {"/home/ann/Videos/movie.MKV", true},    {"/home/ann/Videos/movie.m4v", true},
        {"/home/ann/Videos/recording.ts", true}, {"/home/ann/Videos/movie.webm", false},
        {"/home/ann/Videos/photo.jpg", false},   {"https://example.com/movie.mp4", false},
        {folder / "Not a disc", false},          {folder / "missing.iso", false},
    };
    for (const auto& [file, video] : cases)
        EXPECT_EQ(VideoFiles::isVideo(file), video) << file;

    // Missing tools fail the test instead of skipping it, and FAIL returns here, before the
    // fixture is used.
    if (const auto missing = test::dvdFixtureMissingTools(); !missing.empty())
        FAIL() << missing;
    const auto& disc = test::dvdFixture();
    // A copied disc is recognised from its folder, from the VIDEO_TS folder inside it and from an
    // image file.
    for (const auto& copy : {disc.folder, disc.folder / "VIDEO_TS", disc.image}) {
        EXPECT_TRUE(VideoFiles::isDisc(copy)) << copy;
        EXPECT_TRUE(VideoFiles::isVideo(copy)) << copy;
    }
}

}  // namespace
