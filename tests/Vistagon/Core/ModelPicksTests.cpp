/*
 * Follows picked photos and videos to a TV: importPicks copies the videos into an import folder,
 * plays or queues the copies, and puts photos into a photo queue. The fixture's tests hand it
 * files from the harness folder, then compare what the TV was given, the queues, the status and
 * error lines and the copies on disk. The purge is tested alone, by moving the time it is given
 * instead of ageing the folder.
 */
#include <sys/stat.h>

#include <chrono>
#include <filesystem>
#include <future>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "Vistagon/Core/PickedVideos.h"
#include "tests/Vistagon/Core/ModelPlaybackFixture.h"
#include "tests/support/TestSupport.h"

namespace vistagon {
namespace {

using namespace std::chrono_literals;

/// Picks for the TV, their copies in a cache folder of the test's own.
class ModelPicksTest : public test::ModelPlaybackTest {
protected:
    ModelPicksTest() : cache("XDG_CACHE_HOME", (harness.folder / "cache").string()) {
        // Progress texts are soon replaced, so each one is recorded for showed to find after the
        // import has ended.
        statuses = model.playbackStatus.observe([this] { shownStatuses.push_back(model.playbackStatus.get()); });
    }

    /// A file with a video's name in its own folder, so two picks may share a name.
    std::filesystem::path pickedVideo(const std::string& folder, const std::string& name = "clip.mp4") {
        const auto path = harness.folder / "picked" / folder / name;
        test::writeFile(path, std::string(3 << 20, 'v'));
        return path;
    }

    // An error on opening the folder, as when nothing was imported yet, gives an empty list. The
    // iteration order is unspecified, so a test cannot rely on which copy comes first.
    std::vector<std::filesystem::path> copies() const {
        std::vector<std::filesystem::path> found;
        std::error_code ignored;
        for (const auto& entry : std::filesystem::recursive_directory_iterator(PickedVideos::importFolder(), ignored))
            if (entry.is_regular_file())
                found.push_back(entry.path());
        return found;
    }

    bool showed(const std::string& status) const {
        for (const auto& shown : shownStatuses)
            if (shown == status)
                return true;
        return false;
    }

    test::ScopedEnvironment cache;
    std::vector<std::optional<std::string>> shownStatuses;
    Subscription statuses;
};

TEST_F(ModelPicksTest, TwoVideosOfOneNameGetFoldersOfTheirOwnAndBothPlay) {
    run(model.importPicks({pickedVideo("a"), pickedVideo("b")}, tv));
    const auto copied = copies();
    ASSERT_EQ(copied.size(), 2u);
    EXPECT_NE(copied[0].parent_path(), copied[1].parent_path());
    EXPECT_EQ(copied[0].filename(), "clip.mp4");
    // Masking with perms::all drops the set-ID and sticky bits, which leaves the 0777 part to
    // compare with 0700.
    EXPECT_EQ((std::filesystem::status(copied[0].parent_path()).permissions() & std::filesystem::perms::all),
              std::filesystem::perms::owner_all);
    ASSERT_TRUE(playedFile());
    // One of the two copies is playing and the other waits, so the queue holds a single entry that
    // must differ from the played file.
    const auto queued = model.videoQueues->queue(tv.controlURL);
    ASSERT_EQ(queued.size(), 1u);
    EXPECT_NE(*playedFile(), queued[0]);
    EXPECT_TRUE(showed("Getting video 1 of 2 from Photos… 0%"));
    EXPECT_TRUE(showed("Getting video 2 of 2 from Photos… 100%"));
    EXPECT_EQ(model.error.get(), std::nullopt);
}

TEST_F(ModelPicksTest, FailedCopiesAreToldOnceAndPhotosAloneBecomeAQueue) {
    // One success out of two gives a status text. When no copy succeeds, as in the next import,
    // the error line is used instead.
    run(model.importPicks({pickedVideo("a"), harness.folder / "gone.mp4"}, tv));
    EXPECT_EQ(model.playbackStatus.get(), "Some videos could not be taken from Photos.");
    EXPECT_EQ(copies().size(), 1u);

    run(model.importPicks({harness.folder / "gone.mp4"}, tv));
    EXPECT_EQ(model.error.get(), "Vistagon could not get this video from Photos.");

    const auto a = photo("a.jpg");
    const auto b = photo("b.jpg");
    run(model.importPicks({a, b}, tv));
    EXPECT_EQ(model.photoQueues->at(tv.controlURL).items,
              (std::vector<PhotoSelection>{PhotoSelection::library(a), PhotoSelection::library(b)}));
}

TEST_F(ModelPicksTest, APhotoAVideoAndAPhotoMakeOneQueueInPickOrder) {
    const auto a = photo("a.jpg");
    const auto b = photo("b.jpg");
    run(model.importPicks({a, pickedVideo("a"), b}, tv));
    const auto& items = model.photoQueues->at(tv.controlURL).items;
    ASSERT_EQ(items.size(), 3u);
    EXPECT_EQ(items[0], PhotoSelection::library(a));
    EXPECT_TRUE(items[1].isVideo());
    EXPECT_EQ(items[2], PhotoSelection::library(b));
}

TEST_F(ModelPicksTest, ANewPickCancelsTheRunningOneSilently) {
    // Both workers of the pool are held, so the copy is sure to be under way when the pick is cancelled.
    std::promise<void> open;
    // A shared future can be copied into one job per worker. If an ASSERT returns early,
    // destroying the promise also makes it ready, so wait returns and the workers are not held for
    // good.
    const std::shared_future<void> gate = open.get_future().share();
    for (std::size_t worker = 0; worker < harness.pool.threadCount(); ++worker)
        harness.start(harness.pool.run([gate] { gate.wait(); }));
    const auto first = ModelTask::start(harness.mainExecutor(), model.importPicks({pickedVideo("a")}, tv));
    model.photosExport.set(first);
    ASSERT_TRUE(
        harness.settleUntil([&] { return model.playbackStatus.get() == "Getting video 1 of 1 from Photos… 0%"; }));
    first.cancel();
    // The task has to finish while the workers are still held, which shows that cancelling does
    // not wait for the copy. Opening the gate earlier would lose that.
    ASSERT_TRUE(harness.settleUntil([&] { return first.finished(); }));
    open.set_value();
    EXPECT_EQ(model.error.get(), std::nullopt);
    EXPECT_EQ(model.playbackStatus.get(), std::nullopt);
    EXPECT_FALSE(playedFile());
    // The copy stops at its first block and takes its folder with it.
    EXPECT_TRUE(harness.settleUntil([&] { return copies().empty(); }));
}

TEST(PickedVideosTest, ThePurgeKeepsTwoDaysAndNotOneSecondMore) {
    const test::TemporaryFolder folder;
    const auto entry = folder / "8A1F";
    std::filesystem::create_directories(entry);
    struct statx status {};
    ASSERT_EQ(::statx(AT_FDCWD, entry.c_str(), 0, STATX_BTIME | STATX_MTIME, &status), 0);
    // Not every file system records a birth time. The returned mask tells whether it is there;
    // otherwise the modification time is used.
    const auto& time = (status.stx_mask & STATX_BTIME) ? status.stx_btime : status.stx_mtime;
    const WallTime born(std::chrono::duration_cast<WallTime::duration>(std::chrono::seconds(time.tv_sec)
                                                                       + std::chrono::nanoseconds(time.tv_nsec)));
    // The limit is 2 × 86,400 = 172,800 seconds: an age of exactly that is kept, and one second
    // more is removed.
    PickedVideos::purgeOldFiles(folder.path(), born + 172'800s);
    EXPECT_TRUE(std::filesystem::exists(entry));
    PickedVideos::purgeOldFiles(folder.path(), born + 172'801s);
    EXPECT_FALSE(std::filesystem::exists(entry));
    // A folder that is not there is no failure.
    PickedVideos::purgeOldFiles(folder / "missing", born);
}

}  // namespace
}  // namespace vistagon
