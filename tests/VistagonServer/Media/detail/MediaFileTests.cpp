/*
 * Checks that MediaFile opens regular files only and that its reads stop at the end of the file.
 */
#include "VistagonServer/Media/detail/MediaFile.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include "tests/support/TestSupport.h"

namespace vistagon::detail {
namespace {

// A count past the end gives a shorter result: 16 bytes asked for at 100,000 yield the last 3.
// Starting beyond the end gives an empty result, which differs from the std::nullopt of a failed
// read.
TEST(MediaFileTest, ReadsUpToTheCountOrTheEnd) {
    test::TemporaryFolder folder;
    const std::string contents(100'000, 'x');
    test::writeFile(folder / "a.ts", contents + "end");
    const auto file = MediaFile::open(folder / "a.ts");
    ASSERT_TRUE(file);
    EXPECT_EQ(file->length(), 100'003u);
    const auto all = file->read(0, 1 << 20);
    ASSERT_TRUE(all);
    EXPECT_EQ(all->size(), 100'003u);
    const auto last = file->read(100'000, 16);
    ASSERT_TRUE(last);
    EXPECT_EQ(std::string(last->bytes().begin(), last->bytes().end()), "end");
    EXPECT_EQ(file->read(200'000, 16)->size(), 0u);
    EXPECT_EQ(file->read(~std::uint64_t{0} - 4, 16), std::nullopt) << "an offset past what the system can seek to";
}

TEST(MediaFileTest, OpensOnlyRegularFiles) {
    test::TemporaryFolder folder;
    EXPECT_FALSE(MediaFile::open(folder / "missing.mp4"));
    EXPECT_FALSE(MediaFile::open(folder.path()));
    // Opening a pipe for reading normally waits for a writer, so this test would hang if open()
    // blocked.
    ASSERT_EQ(::mkfifo((folder / "pipe.ts").c_str(), 0600), 0);
    EXPECT_FALSE(MediaFile::open(folder / "pipe.ts"));
}

}  // namespace
}  // namespace vistagon::detail
