#include "Platform/AtomicFile.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>

#include <fstream>
#include <iterator>

#include "Platform/FileDescriptor.h"
#include "tests/support/FileChecks.h"
#include "tests/support/TestSupport.h"

namespace {

using vistagon::test::makeOld;
using vistagon::test::modeOf;
using vistagon::test::namesIn;
using vistagon::test::TemporaryFolder;
namespace AtomicFile = vistagon::AtomicFile;

TEST(AtomicFile, WritesNewFilesPrivateAndKeepsTheModeOfAnOldOne) {
    TemporaryFolder folder;
    const auto file = folder / "Settings.json";
    AtomicFile::write(file, "first");
    EXPECT_EQ(vistagon::test::readFile(file), "first");
    EXPECT_EQ(modeOf(file), 0600u);

    ::chmod(file.c_str(), 0644);
    AtomicFile::write(file, std::string("second\0with a zero", 18));
    EXPECT_EQ(vistagon::test::readFile(file), std::string("second\0with a zero", 18));
    EXPECT_EQ(modeOf(file), 0644u);

    AtomicFile::write(folder / "Shared.txt", "", 0640);
    EXPECT_EQ(modeOf(folder / "Shared.txt"), 0640u);
    EXPECT_EQ(namesIn(folder.path()), (std::vector<std::string>{"Settings.json", "Shared.txt"}));
}

TEST(AtomicFile, FailedWriteLeavesNoTemporaryFileAndSaysWhichFile) {
    TemporaryFolder folder;
    // A folder in the target's place makes the final rename fail after everything else worked.
    std::filesystem::create_directories(folder / "Taken.json/inside");
    try {
        AtomicFile::write(folder / "Taken.json", "bytes");
        FAIL() << "The write should have failed.";
    } catch (const vistagon::FileWriteError& error) {
        EXPECT_STREQ(error.what(), "The file “Taken.json” could not be saved.");
    }
    EXPECT_EQ(namesIn(folder.path()), (std::vector<std::string>{"Taken.json"}));

    EXPECT_THROW(AtomicFile::write(folder / "missing/File.json", "bytes"), vistagon::FileWriteError);
}

TEST(AtomicFile, ReadsWholeFilesUnderACap) {
    TemporaryFolder folder;
    const std::string large(200'000, 'x');
    vistagon::test::writeFile(folder / "large", large);
    EXPECT_EQ(AtomicFile::read(folder / "large"), large);
    EXPECT_EQ(AtomicFile::read(folder / "large", large.size()), large);
    try {
        AtomicFile::read(folder / "large", large.size() - 1);
        FAIL() << "The cap should have been enforced.";
    } catch (const vistagon::FileReadError& error) {
        EXPECT_EQ(error.errorNumber(), EFBIG);
        EXPECT_STREQ(error.what(), "The file “large” is too large to read.");
    }
}

// Reads go straight into the result, sized by the file's own size: lengths around the growth steps, and a file
// whose size says 0 (the kernel's) still come back whole, under the cap as well.
TEST(AtomicFile, ReadsFilesOfEveryLengthAndFilesLongerThanTheirSize) {
    TemporaryFolder folder;
    for (const std::size_t length : {0, 1, 65535, 65536, 65537, 131073}) {
        const std::string bytes(length, 'y');
        vistagon::test::writeFile(folder / "file", bytes);
        EXPECT_EQ(AtomicFile::read(folder / "file"), bytes) << length;
        EXPECT_EQ(AtomicFile::readIfPresent(folder / "file", length), bytes) << length;
    }
    std::ifstream stream("/proc/version");
    const std::string version((std::istreambuf_iterator<char>(stream)), std::istreambuf_iterator<char>());
    ASSERT_GT(version.size(), 10U);
    EXPECT_EQ(AtomicFile::read("/proc/version"), version);
    try {
        AtomicFile::read("/proc/version", 10);
        FAIL() << "The cap should hold for a file longer than its size.";
    } catch (const vistagon::FileReadError& error) {
        EXPECT_EQ(error.errorNumber(), EFBIG);
    }
}

TEST(AtomicFile, MissingFilesAndFoldersAreTold) {
    TemporaryFolder folder;
    EXPECT_EQ(AtomicFile::readIfPresent(folder / "missing"), std::nullopt);
    EXPECT_EQ(AtomicFile::readIfPresent(folder / "missing/deeper"), std::nullopt);
    EXPECT_THROW(AtomicFile::read(folder / "missing"), vistagon::FileReadError);
    // A folder, or a device that would never end, is not a file to read.
    EXPECT_THROW(AtomicFile::readIfPresent(folder.path()), vistagon::FileReadError);
    EXPECT_THROW(AtomicFile::readIfPresent("/dev/zero"), vistagon::FileReadError);
}

// A save killed between writing and renaming leaves its temporary file; the next start removes exactly those: the
// store's own temporary names, old and held by no writer. A live writer's file, another store's, and anything else
// stay.
TEST(AtomicFile, LeftoversOfKilledSavesGoAndNothingElse) {
    TemporaryFolder folder;
    const auto store = folder / "Store.json";
    AtomicFile::write(store, "whole");
    const auto old = [&](const std::string& name) {
        vistagon::test::writeFile(folder / name, "partial");
        makeOld(folder / name);
        return name;
    };
    const auto killed = old(".Store.json.0123456789abcdef.tmp");
    const auto fresh = ".Store.json.1111111111111111.tmp";
    vistagon::test::writeFile(folder / fresh, "a save under way");
    const auto held = old(".Store.json.2222222222222222.tmp");
    vistagon::FileDescriptor writer(::open((folder / held).c_str(), O_RDWR | O_CLOEXEC));
    ASSERT_EQ(::flock(writer.get(), LOCK_EX), 0);
    const auto otherStore = old(".Other.json.3333333333333333.tmp");
    const std::vector<std::string> notTemporary = {
        old(".Store.json.012345678.tmp"), old("Store.json.0123456789abcdef.tmp"),
        old(".Store.json.0123456789ABCDEF.tmp"), old(".Store.json.0123456789abcdef.tmp.bak"), old("..tmp")};
    std::filesystem::create_directory(folder / ".Store.json.4444444444444444.tmp");
    makeOld(folder / ".Store.json.4444444444444444.tmp");
    std::filesystem::create_symlink(store, folder / ".Store.json.5555555555555555.tmp");
    makeOld(folder / ".Store.json.5555555555555555.tmp");

    const auto before = namesIn(folder.path());
    EXPECT_EQ(AtomicFile::removeLeftovers(store), 1u);
    auto expected = before;
    std::erase(expected, killed);
    EXPECT_EQ(namesIn(folder.path()), expected);
    EXPECT_EQ(vistagon::test::readFile(store), "whole");

    // Once its writer is gone, the held file is a leftover too; a store that owns its folder takes every store's.
    writer.reset();
    EXPECT_EQ(AtomicFile::removeLeftoversIn(folder.path()), 2u);
    std::erase(expected, held);
    std::erase(expected, otherStore);
    EXPECT_EQ(namesIn(folder.path()), expected);
}

}  // namespace
