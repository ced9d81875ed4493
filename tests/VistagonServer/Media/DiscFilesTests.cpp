/*
 * Checks how a DVD's files are found, both in a copied folder and inside an ISO 9660 image. Folder
 * cases write real files and ask DiscFiles or DVDVideo about them. Image cases assemble sectors in
 * memory with imageWith or IsoImage and pass them through listImage, so the ISO9660 parser reads
 * them by a callback without touching the disk. The shared layout puts volume descriptors from
 * sector 16, the root directory at 20 and VIDEO_TS at 21, each sector being 2048 bytes. A listing
 * maps an upper-case name to the containing file, a byte offset and a size.
 */
#include "VistagonServer/Media/DiscFile.h"

#include <gtest/gtest.h>

#include <fmt/format.h>

#include "VistagonServer/Media/DVDVideo.h"
#include "VistagonServer/Media/ISO9660.h"
#include "tests/VistagonServer/Media/DVDTestBuilders.h"
#include "tests/support/TestSupport.h"

namespace vistagon {
namespace {

namespace fs = std::filesystem;
using test::Bytes;
using test::isoDirectory;
using test::IsoImage;
using test::isoRecord;

// Keys are upper-cased while the path keeps its spelling on disk, so lookups work whatever the
// case of the copy. A loose file starts at offset 0, and "manager" gives size 7.
TEST(DiscFilesTests, FolderDiscIsListedByUpperCaseNameWithItsOwnURL) {
    test::TemporaryFolder folder;
    test::writeFile(folder / "Movie/video_ts/video_ts.ifo", "manager");
    test::writeFile(folder / "Movie/video_ts/VTS_01_1.VOB", std::string(5000, 'v'));
    fs::create_directories(folder / "Movie/video_ts/SUBFOLDER");
    // Neither the directory nor the dangling link may appear in the listing or make it fail; the
    // expected count of 2 proves both.
    fs::create_symlink("/nonexistent", folder / "Movie/video_ts/BROKEN.VOB");

    for (const auto& url : {folder / "Movie", folder / "Movie/video_ts"}) {
        const auto listing = DiscFiles::files(url);
        ASSERT_TRUE(listing) << url;
        EXPECT_EQ(listing->size(), 2u);
        EXPECT_EQ(listing->at("VIDEO_TS.IFO"), (DiscFile{folder / "Movie/video_ts/video_ts.ifo", 0, 7}));
        EXPECT_EQ(listing->at("VTS_01_1.VOB").size, 5000);
    }
}

// Both the disc folder and its VIDEO_TS folder are accepted, but only when VIDEO_TS.IFO is there.
// A title set's IFO alone is not enough, and a path that does not exist yields nothing rather than
// an error.
TEST(DiscFilesTests, VideoTSFolderNeedsAVideoManager) {
    test::TemporaryFolder folder;
    test::writeFile(folder / "Good/VIDEO_TS/VIDEO_TS.IFO", "x");
    test::writeFile(folder / "Bad/VIDEO_TS/VTS_01_0.IFO", "x");
    fs::create_directories(folder / "Empty");

    EXPECT_EQ(DVDVideo::videoTSFolder(folder / "Good"), folder / "Good/VIDEO_TS");
    EXPECT_EQ(DVDVideo::videoTSFolder(folder / "Good/VIDEO_TS"), folder / "Good/VIDEO_TS");
    EXPECT_EQ(DVDVideo::videoTSFolder(folder / "Bad"), std::nullopt);
    EXPECT_EQ(DVDVideo::videoTSFolder(folder / "Bad/VIDEO_TS"), std::nullopt);
    EXPECT_EQ(DVDVideo::videoTSFolder(folder / "Empty"), std::nullopt);
    EXPECT_EQ(DVDVideo::videoTSFolder(folder / "Missing"), std::nullopt);
    EXPECT_EQ(DiscFiles::files(folder / "Bad"), std::nullopt);
}

/// An image whose VIDEO_TS directory (sector 21) holds `records`, with the root at sector 20.
Bytes imageWith(const std::vector<Bytes>& records, std::vector<std::uint8_t> descriptorTypes = {1},
                std::uint16_t blockSize = 2048) {
    IsoImage image(std::move(descriptorTypes), blockSize);
    // VIDEO_TS is built before the root because the root's record must state its size in bytes.
    const auto videoTS = isoDirectory(records, 21);
    const auto root = isoDirectory({isoRecord("VIDEO_TS", 21, static_cast<std::uint32_t>(videoTS.size()), true)}, 20);
    image.setRoot(20, static_cast<std::uint32_t>(root.size()));
    image.place(20, root);
    image.place(21, videoTS);
    return image.bytes;
}

// Stands in for a file on disk: the callback either fills the whole span or returns false, so a
// truncated image shows up as a failed read.
std::optional<DiscListing> listImage(const Bytes& image) {
    return ISO9660::videoTSFiles(
        [&](std::int64_t position, std::span<std::uint8_t> into) {
            // The sign is tested first because a negative position cast to size_t would become a
            // huge number.
            if (position < 0 || static_cast<std::size_t>(position) + into.size() > image.size())
                return false;
            std::copy_n(image.begin() + position, into.size(), into.begin());
            return true;
        },
        "disc.iso");
}

// The ";1" version and a trailing dot are dropped, so "ABC.;1" becomes "ABC", and the directory
// INNER is left out. Sector 30 becomes offset 30 * 2048 = 61440. Nothing is placed at the files'
// sectors, as the listing rests on the records alone.
TEST(DiscFilesTests, ImageNamesAreCleanedAndPositionedBySector) {
    const auto listing = listImage(
        imageWith({isoRecord("VIDEO_TS.IFO;1", 30, 4096, false), isoRecord("vts_01_1.vob;1", 40, 100000, false),
                   isoRecord("ABC.;1", 50, 1, false), isoRecord("INNER", 60, 2048, true)}));
    ASSERT_TRUE(listing);
    EXPECT_EQ(*listing, (DiscListing{{"VIDEO_TS.IFO", {"disc.iso", 30 * 2048, 4096}},
                                     {"VTS_01_1.VOB", {"disc.iso", 40 * 2048, 100000}},
                                     {"ABC", {"disc.iso", 50 * 2048, 1}}}));
}

// The search starts at sector 16 and moves on one descriptor at a time until it meets a primary
// one (type 1). A primary with 512-byte blocks is refused, since offsets are computed with 2048.
TEST(DiscFilesTests, VolumeDescriptorsAreCheckedInOrder) {
    const std::vector<Bytes> records = {isoRecord("VIDEO_TS.IFO;1", 30, 10, false)};
    EXPECT_TRUE(listImage(imageWith(records, {2, 1})));  // a supplementary descriptor comes first
    EXPECT_FALSE(listImage(imageWith(records, {1}, 512)));
    EXPECT_FALSE(listImage(imageWith(records, {2})));  // terminator before any primary

    // Byte 1 of a descriptor begins its "CD001" signature. Spoiling it in sector 16 ends the
    // search, although a good primary follows.
    auto noSignature = imageWith(records, {2, 1});
    noSignature[16 * 2048 + 1] = 'X';  // the primary at sector 17 is never looked at
    EXPECT_FALSE(listImage(noSignature));

    EXPECT_FALSE(listImage(Bytes(16 * 2048 + 100)));  // short read of sector 16
}

// Sector 21 holds a valid directory here, so the refusal can only come from the record in the
// root, which marks VIDEO_TS as a plain file.
TEST(DiscFilesTests, RootNeedsAVideoTSDirectory) {
    IsoImage image;
    const auto root = isoDirectory({isoRecord("VIDEO_TS", 21, 2048, false)}, 20);
    image.setRoot(20, static_cast<std::uint32_t>(root.size()));
    image.place(20, root);
    image.place(21, isoDirectory({isoRecord("VIDEO_TS.IFO", 30, 10, false)}, 21));
    EXPECT_FALSE(listImage(image.bytes));
}

TEST(DiscFilesTests, DirectoryWalkFollowsBlocksAndStopsAtMalformedRecords) {
    // Enough records to spill into a second block: the zero bytes at the end of the first are skipped.
    std::vector<Bytes> records;
    // A 13-character name needs a record of at least 33 + 13 = 46 bytes, so 80 of them take at
    // least 3680 bytes and cannot fit in one block of 2048.
    for (int index = 0; index < 80; ++index)
        records.push_back(
            isoRecord(fmt::format("FILE{:03}.VOB;1", index), 100 + static_cast<std::uint32_t>(index), 1, false));
    const auto directory = isoDirectory(records, 21);
    ASSERT_GT(directory.size(), 2048u);
    EXPECT_EQ(ISO9660::directoryEntries(directory).size(), 80u);

    // Damages the file record at `index` and returns how many entries survive. It hops from record
    // to record by their length bytes, passing two extra for the directory's own and parent
    // records. Keep `index` within the first block: a zero padding byte would add nothing to
    // `position` and the hop would stall there.
    const auto withBadRecordAt = [&](std::size_t index, auto change) {
        auto bytes = isoDirectory(records, 21);
        std::size_t position = 0;
        for (std::size_t seen = 0; seen < index + 2; ++seen)
            position += bytes[position];
        change(bytes, position);
        return ISO9660::directoryEntries(bytes).size();
    };
    // Entries before the damage are kept, so spoiling record 5 leaves records 0 to 4. A record has
    // 33 fixed bytes and at least one of name, hence the minimum of 34; byte 32 holds the name's
    // length.
    EXPECT_EQ(withBadRecordAt(5, [](Bytes& bytes, std::size_t at) { bytes[at] = 33; }), 5u);         // below 34
    EXPECT_EQ(withBadRecordAt(5, [](Bytes& bytes, std::size_t at) { bytes[at + 32] = 200; }), 5u);   // name too long
    EXPECT_EQ(withBadRecordAt(0, [](Bytes& bytes, std::size_t at) { bytes.resize(at + 20); }), 0u);  // record cut off
    EXPECT_TRUE(ISO9660::directoryEntries({}).empty());
}

// The size stated in the root's record decides: 1048576 bytes are accepted and one more is
// refused.
TEST(DiscFilesTests, DirectoryOfOneMebibyteIsTheLimit) {
    std::vector<Bytes> records = {isoRecord("VIDEO_TS.IFO;1", 30, 10, false)};
    for (const std::uint32_t size : {1u << 20, (1u << 20) + 1}) {
        IsoImage image;
        auto videoTS = isoDirectory(records, 21);
        // Padding beyond the stated size makes sure that the larger case is not refused merely
        // because of a short read.
        videoTS.resize(size + 2048);
        const auto root = isoDirectory({isoRecord("VIDEO_TS", 21, size, true)}, 20);
        image.setRoot(20, static_cast<std::uint32_t>(root.size()));
        image.place(20, root);
        image.place(21, videoTS);
        EXPECT_EQ(listImage(image.bytes).has_value(), size == 1u << 20) << size;
    }
}

// For an image on disk the entry names the image itself, with the offset at which the file's data
// starts inside it.
TEST(DiscFilesTests, ImageFileOnDiskIsListedAndAnUpperCaseExtensionCounts) {
    test::TemporaryFolder folder;
    const auto image = imageWith({isoRecord("VIDEO_TS.IFO;1", 30, 10, false)});
    test::writeFile(folder / "X.ISO", test::asString(image));
    const auto listing = DiscFiles::files(folder / "X.ISO");
    ASSERT_TRUE(listing);
    EXPECT_EQ(listing->at("VIDEO_TS.IFO"), (DiscFile{folder / "X.ISO", 30 * 2048, 10}));
    EXPECT_FALSE(DiscFiles::files(folder / "missing.iso"));
}

}  // namespace
}  // namespace vistagon
