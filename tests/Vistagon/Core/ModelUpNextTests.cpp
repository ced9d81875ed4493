/*
 * Checks how the model takes files from a TV's Up Next queue: playing a chosen entry or the first
 * one, removing entries, and finding what follows the current file. The queues live in
 * model.videoQueues under the TV's control URL; tests fill them there and read them back after a
 * call. The playing calls return an optional result: started or failed when a play was tried,
 * dropped when the model was busy, and nullopt when there was nothing to play.
 */
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tests/Vistagon/Core/ModelPlaybackFixture.h"

namespace vistagon {
namespace {

class ModelUpNextTest : public test::ModelPlaybackTest {
protected:
    // Made in name order, so files[0] is 1.mkv and files[4] is 5.mkv.
    ModelUpNextTest() {
        for (const auto* name : {"1.mkv", "2.mkv", "3.mkv", "4.mkv", "5.mkv"})
            files.push_back(video(name));
    }

    // Replaces the whole queue directly in the model's state, without going through a command.
    void queue(UpNextQueues::Files queued) {
        model.videoQueues.modify([&](UpNextQueues& queues) { queues.setQueue(std::move(queued), tv.controlURL); });
    }

    UpNextQueues::Files files;
};

TEST_F(ModelUpNextTest, PlayNowPlaysTheChosenEntryAndKeepsTheOthersInOrder) {
    queue(files);
    EXPECT_EQ(run(model.playQueuedNow(2, tv.controlURL)), RunResult::started);
    EXPECT_EQ(playedFile(), files[2]);
    EXPECT_EQ(model.videoQueues->queue(tv.controlURL), (UpNextQueues::Files{files[0], files[1], files[3], files[4]}));

    // Four entries are left, at 0 to 3, so 4 is one past the end. Like -1 it must change nothing.
    EXPECT_EQ(run(model.playQueuedNow(4, tv.controlURL)), std::nullopt);
    EXPECT_EQ(run(model.playQueuedNow(-1, tv.controlURL)), std::nullopt);
    EXPECT_EQ(model.videoQueues->queue(tv.controlURL).size(), 4u);
}

TEST_F(ModelUpNextTest, ABusyModelOrAnUnknownTelevisionLeavesTheQueue) {
    queue(files);
    model.busy.set(true);
    // Both refused calls get this context, and the busy sentence is read from its outcome.
    auto context = CommandContext::bound(CommandOrigin::phone);
    EXPECT_EQ(run(model.playQueued(tv.controlURL, context)), RunResult::dropped);
    EXPECT_EQ(run(model.playQueuedNow(1, tv.controlURL, context)), RunResult::dropped);
    EXPECT_EQ(context.outcome->error, TelevisionsModel::busySentence());
    model.busy.set(false);
    EXPECT_EQ(model.videoQueues->queue(tv.controlURL), files);

    // A queue can belong to a TV that isn't listed. Its entries have to stay, since nothing could
    // play them.
    model.videoQueues.modify([&](UpNextQueues& queues) { queues.setQueue(files, "http://gone/AVTransport"); });
    EXPECT_EQ(run(model.playQueued("http://gone/AVTransport")), std::nullopt);
    EXPECT_EQ(model.videoQueues->queue("http://gone/AVTransport"), files);
    // Counted over the whole test, so the two busy calls sent nothing either.
    EXPECT_EQ(renderer.requestCount(), 0u);
}

TEST_F(ModelUpNextTest, AServerStartedForTheQueueIsKeptOnlyWhenItsPlayWorked) {
    queue({files[0], files[1]});
    renderer.change([](auto& state) { state.failing = {"Play"}; });
    EXPECT_EQ(run(model.playQueued(tv.controlURL)), RunResult::failed);
    // The entry left the queue before the start.
    EXPECT_EQ(model.videoQueues->queue(tv.controlURL), (UpNextQueues::Files{files[1]}));
    // The server started for this play is taken down again when the TV refuses it.
    EXPECT_EQ(model.running.get(), nullptr);

    renderer.change([](auto& state) { state.failing.clear(); });
    EXPECT_EQ(run(model.playQueued(tv.controlURL)), RunResult::started);
    EXPECT_NE(model.running.get(), nullptr);
    // Taking the last entry removes the queue itself, so one more call finds nothing to play.
    EXPECT_FALSE(model.videoQueues->hasQueue(tv.controlURL));
    EXPECT_EQ(run(model.playQueued(tv.controlURL)), std::nullopt);
}

TEST_F(ModelUpNextTest, RemovingTheOnlyEntryRemovesTheQueue) {
    queue({files[0]});
    // Index 3 lies past the only entry and removes nothing.
    model.removeQueuedVideo(3, tv.controlURL);
    EXPECT_TRUE(model.videoQueues->hasQueue(tv.controlURL));
    model.removeQueuedVideo(0, tv.controlURL);
    EXPECT_FALSE(model.videoQueues->hasQueue(tv.controlURL));
}

TEST_F(ModelUpNextTest, NextTakesTheQueueElseTheGroupsNextFileElseNothing) {
    // Switched off to show that a direct call of playNextFromFolder moves on regardless of this
    // setting.
    harness.defaults->setBool("playNextEpisode", false);
    model.libraryGroups.set({LibraryGroup(harness.folder / "library", "library", files)});
    // Nothing plays: nothing to follow.
    EXPECT_FALSE(run(model.playNextFromFolder(tv)));

    run(model.playFile(files[0], tv));
    sample();
    EXPECT_TRUE(run(model.playNextFromFolder(tv)));
    EXPECT_EQ(playedFile(), files[1]);

    // files[1] is playing, so the group alone would give files[2]; getting files[4] shows that the
    // queue goes first.
    queue({files[4]});
    sample();
    EXPECT_TRUE(run(model.playNextFromFolder(tv)));
    EXPECT_EQ(playedFile(), files[4]);
    EXPECT_FALSE(model.videoQueues->hasQueue(tv.controlURL));

    // The last file of its group has no next one.
    sample();
    EXPECT_FALSE(run(model.playNextFromFolder(tv)));
}

}  // namespace
}  // namespace vistagon
