#include "Platform/FolderWatch.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <chrono>
#include <functional>
#include <string>
#include <vector>

#include "tests/support/TestSupport.h"

namespace {

namespace fs = std::filesystem;
using vistagon::FolderWatch;
using vistagon::test::TemporaryFolder;
using vistagon::test::writeFile;

// Notes about other tests' folders may be waiting in this process, and when too many piled up the kernel's overflow
// counts as a change of every folder: take them in before asserting that nothing changed.
void takeInEarlierNotes(const FolderWatch& watch) { (void)watch.changedSince(0); }

struct Change {
    std::string name;
    std::function<void(const fs::path& folder)> make;
};

// Each change to a folder or to a file in it is seen by the next question, without waiting; a folder nobody
// touched stays unchanged however often it is asked about.
TEST(FolderWatchTest, EveryKindOfChangeIsSeenByTheNextQuestion) {
    TemporaryFolder root;
    const auto folder = root / "Movies";
    fs::create_directory(folder);
    writeFile(folder / "a.mkv", "a");
    writeFile(folder / "b.srt", "b");
    const auto watch = FolderWatch::of(folder);
    EXPECT_EQ(FolderWatch::of(folder), watch) << "one watch per folder";
    takeInEarlierNotes(*watch);

    const std::vector<Change> changes = {
        {"a file added", [](const fs::path& at) { writeFile(at / "c.srt", "c"); }},
        {"a file written in place", [](const fs::path& at) { writeFile(at / "a.mkv", "longer"); }},
        {"a file renamed", [](const fs::path& at) { fs::rename(at / "c.srt", at / "d.srt"); }},
        {"a file replaced by a rename", [](const fs::path& at) { fs::rename(at / "d.srt", at / "b.srt"); }},
        {"a file's permissions", [](const fs::path& at) { ::chmod((at / "a.mkv").c_str(), 0600); }},
        {"a file removed", [](const fs::path& at) { fs::remove(at / "b.srt"); }},
        {"a folder added", [](const fs::path& at) { fs::create_directory(at / "Extras"); }},
    };
    for (const auto& change : changes) {
        const auto seen = watch->count();
        EXPECT_FALSE(watch->changedSince(seen)) << change.name;
        change.make(folder);
        EXPECT_TRUE(watch->changedSince(seen)) << change.name;
    }
    const auto seen = watch->count();
    writeFile(root / "elsewhere.txt", "x");
    EXPECT_FALSE(watch->changedSince(seen)) << "a change outside the folder";
}

// The settings folder may not exist when the program starts: its creation and later changes inside it count, as do
// a folder removed and made again.
TEST(FolderWatchTest, AFolderThatComesAndGoesIsFollowed) {
    TemporaryFolder root;
    const auto folder = root / "config" / "Vistagon";
    const auto watch = FolderWatch::of(folder);
    takeInEarlierNotes(*watch);
    auto seen = watch->count();
    const auto changed = [&] {
        const bool moved = watch->changedSince(seen);
        seen = watch->count();
        return moved;
    };

    EXPECT_FALSE(changed());
    fs::create_directories(folder);
    EXPECT_TRUE(changed());
    writeFile(folder / "settings.json", "{}");
    EXPECT_TRUE(changed()) << "now watched on the folder itself";
    EXPECT_FALSE(changed());

    fs::remove_all(root / "config");
    EXPECT_TRUE(changed());
    EXPECT_FALSE(changed());
    writeFile(root / "unrelated.txt", "x");
    EXPECT_FALSE(changed()) << "another name in the parent that stands in";
    fs::create_directories(folder);
    EXPECT_TRUE(changed());
    writeFile(folder / "settings.json", "{}");
    EXPECT_TRUE(changed());
}

// Inside a settled scope one request sees the folders as they were when it began; the next request sees the change.
TEST(FolderWatchTest, ASettledScopeAnswersFromTheNotesTakenWhenItBegan) {
    TemporaryFolder root;
    const auto watch = FolderWatch::of(root.path());
    takeInEarlierNotes(*watch);
    const auto seen = watch->count();
    {
        const FolderWatch::Settled request;
        writeFile(root / "new.srt", "x");
        EXPECT_FALSE(watch->changedSince(seen));
    }
    EXPECT_TRUE(watch->changedSince(seen));
}

TEST(FolderWatchTest, AWatchedVersionFollowsTheFolder) {
    TemporaryFolder root;
    const auto folder = root / "Series";
    EXPECT_EQ(vistagon::watchedVersion(folder), std::nullopt);
    fs::create_directory(folder);
    const auto made = vistagon::watchedVersion(folder);
    ASSERT_TRUE(made);
    EXPECT_EQ(made, vistagon::FileVersion::of(folder));
    EXPECT_EQ(vistagon::watchedVersion(folder), made);

    writeFile(folder / "Episode 1.srt", "x");
    const auto dated = fs::last_write_time(folder) + std::chrono::seconds(10);
    fs::last_write_time(folder, dated);
    const auto looked = vistagon::watchedVersion(folder);
    ASSERT_TRUE(looked);
    EXPECT_NE(looked, made);
    EXPECT_EQ(looked, vistagon::FileVersion::of(folder));
    fs::remove(folder / "Episode 1.srt");
    fs::remove(folder);
    EXPECT_EQ(vistagon::watchedVersion(folder), std::nullopt);
}

}  // namespace
