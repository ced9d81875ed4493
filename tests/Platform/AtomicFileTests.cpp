#include "Platform/AtomicFile.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include "tests/support/FileChecks.h"
#include "tests/support/TestSupport.h"

namespace {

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

TEST(AtomicFile, MissingFilesAndFoldersAreTold) {
    TemporaryFolder folder;
    EXPECT_EQ(AtomicFile::readIfPresent(folder / "missing"), std::nullopt);
    EXPECT_EQ(AtomicFile::readIfPresent(folder / "missing/deeper"), std::nullopt);
    EXPECT_THROW(AtomicFile::read(folder / "missing"), vistagon::FileReadError);
    // A folder, or a device that would never end, is not a file to read.
    EXPECT_THROW(AtomicFile::readIfPresent(folder.path()), vistagon::FileReadError);
    EXPECT_THROW(AtomicFile::readIfPresent("/dev/zero"), vistagon::FileReadError);
}

}  // namespace
