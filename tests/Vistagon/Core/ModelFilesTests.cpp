/*
 * Hands files and photo queues to the television model and checks what the fake TV was given, what
 * was queued and which sentence a failure leaves. enqueueVideos starts one item and fills either
 * Up Next or the photo queue, both kept per TV under its control URL. The photo queue tests move
 * by index, and there a failure is thrown to the caller. playFile, used by the last two tests,
 * returns its failure as a result instead.
 */
#include <chrono>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "Platform/UserError.h"
#include "VistagonServer/Conversion/ServedPhotos.h"
#include "VistagonServer/Playback/PlaybackErrors.h"
#include "VistagonServer/Server/MediaServerConfiguration.h"
#include "tests/Vistagon/Core/ModelPlaybackFixture.h"

namespace vistagon {
namespace {

using namespace std::chrono_literals;
using test::ModelPlaybackTest;

TEST_F(ModelPlaybackTest, FilesPlayTheFirstVideoAndQueueTheOtherVideosButNoPhotos) {
    const auto first = video("1.mkv");
    const auto second = video("2.mp4");
    const auto third = video("3.mov");
    // Photos are dropped once the list holds a video: of these five files 1.mkv plays, 2.mp4 and
    // 3.mov wait, and a.jpg goes nowhere although it comes first.
    run(model.enqueueVideos({photo("a.jpg"), first, photo("b.png"), second, third}, tv));
    EXPECT_EQ(playedFile(), first);
    EXPECT_EQ(model.videoQueues->queue(tv.controlURL), (UpNextQueues::Files{second, third}));
    EXPECT_TRUE(model.photoQueues->empty());
    // The server started on demand stays, for a single file without announcing a library.
    ASSERT_NE(model.running.get(), nullptr);
    EXPECT_FALSE(model.running.get()->advertisesLibrary());
    EXPECT_EQ(model.playbackStatus.get(), "Playing on the TV.");
}

TEST_F(ModelPlaybackTest, PhotosAloneBecomeThePhotoQueue) {
    const auto a = photo("a.jpg");
    const auto b = photo("b.JPEG");
    run(model.enqueueVideos({a, b}, tv));
    ASSERT_TRUE(model.photoQueues->contains(tv.controlURL));
    EXPECT_EQ(model.photoQueues->at(tv.controlURL),
              (PhotoQueue{{PhotoSelection::file(a), PhotoSelection::file(b)}, 0}));
    EXPECT_TRUE(model.running.get()->server().isPhoto(renderer.state().uri)) << renderer.state().uri.value_or("");
    EXPECT_FALSE(model.videoQueues->hasQueue(tv.controlURL));
}

// The replaced list is let go of on the pool while the new queue shows.
TEST_F(ModelPlaybackTest, ANewPhotoQueueReplacesTheOldOneWholeFromItsFirstItem) {
    std::vector<PhotoSelection> old;
    for (int index = 0; index < 50; ++index)
        old.push_back(PhotoSelection::file(photo("old" + std::to_string(index) + ".jpg")));
    // The old queue stands at index 7 of 50. A replacement that kept the index would point past
    // the two new items, so both the list and the index must come from the new call.
    model.photoQueues.set({{tv.controlURL, PhotoQueue{old, 7}}});
    const auto a = photo("a.jpg");
    const auto b = photo("b.png");
    run(model.enqueueVideos({a, b}, tv));
    EXPECT_EQ(model.photoQueues->at(tv.controlURL),
              (PhotoQueue{{PhotoSelection::file(a), PhotoSelection::file(b)}, 0}));
    run(model.enqueueVideos({b}, tv));
    EXPECT_EQ(model.photoQueues->at(tv.controlURL), (PhotoQueue{{PhotoSelection::file(b)}, 0}));
    EXPECT_TRUE(model.running.get()->server().isPhoto(renderer.state().uri)) << renderer.state().uri.value_or("");
}

TEST_F(ModelPlaybackTest, AFailingFirstVideoQueuesNothingAndKeepsNoServer) {
    // The fake TV refuses Play, so the start fails after a server was needed for it: the second
    // file must not be left in Up Next, and the server must be gone again.
    renderer.change([](auto& state) { state.failing = {"Play"}; });
    run(model.enqueueVideos({video("1.mkv"), video("2.mkv")}, tv));
    EXPECT_FALSE(model.videoQueues->hasQueue(tv.controlURL));
    EXPECT_NE(model.error.get(), std::nullopt);
    // Left set, this flag would hold back the next command, as the following test shows.
    EXPECT_FALSE(model.busy.get());
    EXPECT_EQ(model.running.get(), nullptr);
}

// Up Next follows what the start did, not the error line: a dropped start fills nothing, and another command's error
// reported while the start succeeds does not keep the queue empty.
TEST_F(ModelPlaybackTest, TheQueueFollowsTheStartsOwnResult) {
    const auto a = video("a.mkv");
    const auto b = video("b.mkv");
    // Busy for longer than the 5 s the files wait for.
    model.busy.set(true);
    auto context = CommandContext::bound(CommandOrigin::finder);
    run(model.enqueueVideos({a, b}, tv, context));
    EXPECT_FALSE(model.videoQueues->hasQueue(tv.controlURL));
    EXPECT_EQ(context.outcome->error, TelevisionsModel::busySentence());
    EXPECT_EQ(model.error.get(), std::nullopt);
    model.busy.set(false);

    // The observer reports an unrelated error in the middle of the start, once the connecting line
    // shows. The queue must be filled from the start's own result, since a look at model.error
    // afterwards would find this sentence and take the start for failed.
    const auto subscription = model.playbackStatus.observe([&] {
        if (model.playbackStatus.get()
            == std::optional<std::string>("Connecting… Allow playback on the TV if prompted."))
            model.report("The TV did not tell its volume.", {});
    });
    run(model.enqueueVideos({a, b}, tv));
    EXPECT_EQ(model.error.get(), "The TV did not tell its volume.");
    EXPECT_EQ(model.videoQueues->queue(tv.controlURL), (UpNextQueues::Files{b}));
}

TEST_F(ModelPlaybackTest, PhotoQueueItemsShowTheirPlaceAndVideosPlayFromTheStart) {
    std::vector<PhotoSelection> items;
    for (int index = 0; index < 12; ++index)
        items.push_back(PhotoSelection::file(photo("p" + std::to_string(index) + ".jpg")));
    const auto clip = video("clip.mp4");
    items[5] = PhotoSelection::video(clip);
    model.photoQueues.set({{tv.controlURL, PhotoQueue{items, 0}}});
    std::vector<std::optional<std::string>> statuses;
    // Collects the statuses as they change, so that a line replaced within one step can still be
    // checked.
    const auto subscription = model.playbackStatus.observe([&] { statuses.push_back(model.playbackStatus.get()); });

    // Indexes count from 0 and the sentence from 1: index 2 reads as photo 3 of 12.
    run(model.runPlayback({}, {}, [&] { return model.showPhotoQueueItem(2, tv); }));
    EXPECT_EQ(model.photoQueues->at(tv.controlURL).index, 2);
    EXPECT_NE(std::find(statuses.begin(), statuses.end(), "Loading photo 3 of 12…"), statuses.end());

    // A saved position does not matter for a video among photos.
    harness.history->record(TelevisionPlayback{TelevisionPlaybackState::playing, std::nullopt, 600, 3600, {}},
                            VideoURL::file(clip), 0);
    statuses.clear();
    EXPECT_EQ(run(model.showPhotoQueueItem(5, tv)), PlaybackResult::playing());
    EXPECT_EQ(statuses, (std::vector<std::optional<std::string>>{"Loading video 6 of 12…"}));
    EXPECT_EQ(playedFile(), clip);
    // The history holds 600 s of 3600 s for this clip, so a resumed start would not stand at 0.
    EXPECT_EQ(renderer.state().position, 0);

    // A slideshow step shows no status.
    statuses.clear();
    run(model.loadPhotoQueueItem(3, tv, true));
    EXPECT_TRUE(statuses.empty());
    EXPECT_EQ(model.photoQueues->at(tv.controlURL).index, 3);
}

TEST_F(ModelPlaybackTest, AnIndexOutsideThePhotoQueueFailsAndChangesNothing) {
    std::vector<PhotoSelection> items;
    for (int index = 0; index < 5; ++index)
        items.push_back(PhotoSelection::file(photo("p" + std::to_string(index) + ".jpg")));
    const PhotoQueue queue{items, 1};
    model.photoQueues.set({{tv.controlURL, queue}});
    // With five items the valid indexes are 0 to 4: 5 is the first one past the end, and the
    // signed type keeps -1 negative instead of wrapping to a huge index.
    for (const std::int64_t index : {5, -1, 99}) {
        try {
            run(model.showPhotoQueueItem(index, tv));
            ADD_FAILURE() << index;
        } catch (const PlaybackFileError& error) {
            EXPECT_EQ(error.kind(), PlaybackFileError::Kind::noSuchPhoto);
            EXPECT_STREQ(error.what(), "That photo is no longer in the TV’s photo queue.");
        }
        EXPECT_EQ(model.photoQueues->at(tv.controlURL), queue);
    }
    model.photoQueues.set({});
    EXPECT_THROW(run(model.showPhotoQueueItem(0, tv)), PlaybackFileError);
    // The index is checked before the TV is asked for anything, so none of the four calls reached
    // it.
    EXPECT_EQ(renderer.requestCount(), 0u);
}

TEST_F(ModelPlaybackTest, APickedPhotoIsReadWhenShownAndOneWithoutDataFails) {
    const auto picked = photo("picked.jpg");
    const auto empty = harness.folder / "photos" / "empty.jpg";
    test::writeFile(empty, "");
    // A queue accepts items whose file is empty or absent; the failure comes only when such an
    // item is shown.
    model.photoQueues.set({{tv.controlURL, PhotoQueue{{PhotoSelection::library(picked), PhotoSelection::library(empty),
                                                       PhotoSelection::library(harness.folder / "gone.jpg")},
                                                      0}}});
    EXPECT_EQ(run(model.showPhotoQueueItem(0, tv)), PlaybackResult::playing());
    EXPECT_EQ(model.running.get()->server().title(renderer.state().uri), "Photo 1");
    for (const std::int64_t index : {1, 2}) {
        try {
            run(model.showPhotoQueueItem(index, tv));
            ADD_FAILURE() << index;
        } catch (const PlaybackFileError& error) {
            EXPECT_EQ(error.kind(), PlaybackFileError::Kind::noPhotoData);
            EXPECT_STREQ(error.what(), "The photo could not be read. Choose another image.");
        }
        // The index has moved to the item before it failed.
        EXPECT_EQ(model.photoQueues->at(tv.controlURL).index, index);
    }
}

TEST_F(ModelPlaybackTest, BadFilesFailWithTheirSentences) {
    test::writeFile(harness.folder / "notes.txt", "no video");
    test::writeFile(harness.folder / "broken.jpg", "not a picture");
    struct Case {
        std::filesystem::path file;
        std::string sentence;
    };
    // A missing file and a file of another type share one sentence, while broken.jpg has a photo's
    // ending and fails on its content.
    const std::vector<Case> cases = {
        {harness.folder / "missing.mkv", UnsupportedVideo().what()},
        {harness.folder / "notes.txt", UnsupportedVideo().what()},
        {harness.folder / "broken.jpg", PhotoError().what()},
    };
    for (const auto& entry : cases) {
        auto context = CommandContext::bound(CommandOrigin::window);
        // playFile throws nothing here: the failure is its return value, and the sentence goes to
        // both the model and the command's context.
        EXPECT_EQ(run(model.playFile(entry.file, tv, context)), RunResult::failed) << entry.file;
        EXPECT_EQ(model.error.get(), entry.sentence) << entry.file;
        EXPECT_EQ(context.outcome->error, entry.sentence) << entry.file;
        EXPECT_EQ(model.playbackStatus.get(), std::nullopt) << entry.file;
        EXPECT_FALSE(model.busy.get());
    }
    EXPECT_EQ(model.running.get(), nullptr);
    EXPECT_EQ(renderer.requestCount(), 0u);
}

// The application's own server takes "serverAddress"; what is no IPv4 address of this machine starts nothing.
TEST(ModelServerAddressTest, AnAddressThatIsNoIPv4AddressStartsNothing) {
    // This harness is made without a server endpoint of its own, so the model has to take the
    // address from the stored setting.
    test::ModelHarness harness;
    test::FakeRenderer renderer;
    const auto tv = renderer.television();
    test::writeFile(harness.folder / "Film.mkv", "a file with a video's name");
    // The list includes a host name, the wildcard address, which is well formed but names no
    // single interface, an IPv6 address, a part of 300 where 255 is the most, and an address with
    // three parts instead of four.
    for (const auto* address : {"", "localhost", "0.0.0.0", "::1", "10.0.0.300", "10.0.0"}) {
        harness.defaults->setString("serverAddress", address);
        EXPECT_EQ(harness.run(harness.model->playFile(harness.folder / "Film.mkv", tv)), RunResult::failed) << address;
        EXPECT_EQ(harness.model->error.get(), std::string(server::InvalidLocalAddress().what())) << address;
        EXPECT_EQ(harness.model->running.get(), nullptr);
    }
    EXPECT_EQ(renderer.requestCount(), 0u);
}

}  // namespace
}  // namespace vistagon
