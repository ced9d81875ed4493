/*
 * Checks the panel of queued videos: the text a dragged row carries, the height and words of the
 * rows, and what drops and additions do to the model's queue. A payload joins a fixed word, the
 * TV's control URL and a position with bars, and reading it back gives the position only if the
 * first two match. The model tests start from a queue of three files and compare the whole list
 * after a change, so an unwanted reordering shows as well.
 */
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "Vistagon/Core/Tiles/UpNextPanel.h"
#include "tests/Vistagon/Core/ModelPlaybackFixture.h"
#include "tests/support/ExternalTools.h"

namespace vistagon {
namespace {

const std::string payloadDevice = "http://10.0.0.5:7676/AVTransport";

// Writing and reading must agree: what the first function builds for position 12 the second turns
// back into 12.
TEST(UpNextPanelTest, APayloadNamesTheQueueTheTVAndThePosition) {
    EXPECT_EQ(queueDragPayload(0, payloadDevice), "vistagon-queue|" + payloadDevice + "|0");
    EXPECT_EQ(queuePayloadIndex({queueDragPayload(12, payloadDevice)}, payloadDevice), 12);
}

TEST(UpNextPanelTest, OnlyAPayloadOfThisTVsQueueWithAWholeNumberIsTaken) {
    struct Case {
        std::vector<std::string> dropped;
        // Signed and 64 bits wide. Negative numbers are read as they are, since reading a payload
        // does not check the position against a queue.
        std::optional<std::int64_t> index;
    };
    const std::string prefix = "vistagon-queue|" + payloadDevice + "|";
    // The number must fill its whole piece: one sign and leading zeros are accepted, while a
    // space, a letter, a second sign or a further piece is not. The two long numbers are the
    // largest 64-bit value and the one after it, which must be refused and not wrap round.
    for (const auto& c : std::vector<Case>{
             {{prefix + "2"}, 2},
             {{prefix + "+1"}, 1},
             {{prefix + "-1"}, -1},
             {{prefix + "007"}, 7},
             // Only the first string counts.
             {{prefix + "3", "anything"}, 3},
             {{"anything", prefix + "3"}, std::nullopt},
             // Empty pieces are dropped before the pieces are counted.
             {{"vistagon-queue||" + payloadDevice + "||4"}, std::nullopt},
             {{"|vistagon-queue|" + payloadDevice + "|4"}, 4},
             {{}, std::nullopt},
             {{prefix + "x"}, std::nullopt},
             {{prefix}, std::nullopt},
             {{"vistagon-queue|" + payloadDevice}, std::nullopt},
             {{prefix + "9223372036854775807"}, 9223372036854775807},
             {{prefix + "9223372036854775808"}, std::nullopt},
             {{prefix + "+"}, std::nullopt},
             {{prefix + "+-1"}, std::nullopt},
             {{prefix + " 1"}, std::nullopt},
             {{prefix + "1|2"}, std::nullopt},
             {{"vistagon-queue|http://10.0.0.6:7676/AVTransport|1"}, std::nullopt},
             {{"other-queue|" + payloadDevice + "|1"}, std::nullopt},
         }) {
        // An empty drop has no first string, and calling front() on an empty vector is undefined,
        // so the message needs this check.
        EXPECT_EQ(queuePayloadIndex(c.dropped, payloadDevice), c.index) << (c.dropped.empty() ? "" : c.dropped.front());
    }
}

TEST(UpNextPanelTest, SevenRowsAndMoreScrollInSixAndAHalfRowHeights) {
    // Six rows get no fixed height, so the limit begins with the seventh.
    EXPECT_EQ(queueScrollHeight(6, initialQueueRowHeight), std::nullopt);
    EXPECT_EQ(queueScrollHeight(7, initialQueueRowHeight), 221.0);
    // 260 is six and a half times 40, which is four more than the row height of 36 passed in.
    EXPECT_EQ(queueScrollHeight(1000, 36), 260.0);
}

TEST(UpNextPanelTest, RowsShowTitlesCodesAndTheirActions) {
    // The list holds one file twice on purpose, so the rows must be told apart by position and not
    // by path.
    const auto rows =
        queueRows({"/tv/Show.Name.S01E02.720p.mkv", "/films/Holiday Film.mp4", "/films/Holiday Film.mp4"});
    ASSERT_EQ(rows.size(), 3u);
    EXPECT_EQ(rows[0].title, "Show Name");
    EXPECT_EQ(rows[0].code, "S01E02");
    EXPECT_EQ(rows[0].words, "Show Name S01E02");
    // The row with an episode code is the one that cuts its title at the end; the film without a
    // code below does not.
    EXPECT_TRUE(rows[0].truncatesTail);
    EXPECT_EQ(rows[0].help, "/tv/Show.Name.S01E02.720p.mkv");
    // The spoken number counts from one, while the row's index counts from zero.
    EXPECT_EQ(rows[0].accessibilityLabel, "1. Show Name S01E02");
    EXPECT_EQ(rows[0].removeLabel, "Remove Show Name S01E02 from queue");
    EXPECT_FALSE(rows[0].canMoveUp);
    EXPECT_TRUE(rows[0].canMoveDown);

    EXPECT_EQ(rows[1].title, "Holiday Film");
    EXPECT_EQ(rows[1].code, std::nullopt);
    EXPECT_FALSE(rows[1].truncatesTail);
    EXPECT_EQ(rows[1].accessibilityLabel, "2. Holiday Film");
    EXPECT_TRUE(rows[1].canMoveUp);
    // The same file twice is two rows.
    EXPECT_EQ(rows[2].title, rows[1].title);
    EXPECT_TRUE(rows[2].canMoveUp);
    EXPECT_FALSE(rows[2].canMoveDown);

    // The byte E9 is an accented letter in Latin-1 but not valid UTF-8 at this place. File names
    // on Linux may hold such bytes, so the title shows the replacement character for it.
    EXPECT_EQ(queueRows({"/films/Caf\xE9.mkv"}).front().title, "Caf\uFFFD");
}

class UpNextModelTest : public test::ModelPlaybackTest {
protected:
    // The body may use the device although it is declared further down, because members are
    // initialised before the constructor's body runs.
    UpNextModelTest() {
        model.videoQueues.modify([&](UpNextQueues& queues) {
            queues.setQueue({"/a.mkv", "/b.mkv", "/c.mkv"}, device);
        });
    }

    const UpNextQueues::Files& queue() const { return model.videoQueues->queue(device); }

    const std::string device = tv.controlURL;
};

TEST_F(UpNextModelTest, ARowDroppedOnAnotherEndsAtItsPlace) {
    // The target is the final index, not a gap before a row: taking a from 0 to 2 gives b, c, a.
    // Inserting before c would have given b, a, c.
    EXPECT_TRUE(acceptQueueDrop(model, {queueDragPayload(0, device)}, 2, tv));
    EXPECT_EQ(queue(), (UpNextQueues::Files{"/b.mkv", "/c.mkv", "/a.mkv"}));
    EXPECT_TRUE(acceptQueueDrop(model, {queueDragPayload(2, device)}, 0, tv));
    EXPECT_EQ(queue(), (UpNextQueues::Files{"/a.mkv", "/b.mkv", "/c.mkv"}));
    // Onto itself, or from a position that is gone: taken, and nothing changes.
    EXPECT_TRUE(acceptQueueDrop(model, {queueDragPayload(1, device)}, 1, tv));
    EXPECT_TRUE(acceptQueueDrop(model, {queueDragPayload(7, device)}, 1, tv));
    EXPECT_EQ(queue(), (UpNextQueues::Files{"/a.mkv", "/b.mkv", "/c.mkv"}));
}

TEST_F(UpNextModelTest, AnotherTVsPayloadIsRefusedAndNeitherQueueChanges) {
    const std::string other = "http://127.0.0.9:7676/AVTransport";
    model.videoQueues.modify([&](UpNextQueues& queues) { queues.setQueue({"/x.mkv", "/y.mkv"}, other); });
    const auto before = model.videoQueues.get();
    int changes = 0;
    // The subscription is held in a variable so that the observer stays registered while the
    // refused drops are made. The counter would notice even a change that left the lists equal.
    const auto subscription = model.videoQueues.observe([&] { ++changes; });
    EXPECT_FALSE(acceptQueueDrop(model, {queueDragPayload(0, other)}, 2, tv));
    EXPECT_FALSE(acceptQueueDrop(model, {"x"}, 2, tv));
    EXPECT_FALSE(acceptQueueDrop(model, {"vistagon-queue|" + device}, 2, tv));
    // This number is too large for 64 bits, so the payload fails as a whole.
    EXPECT_FALSE(acceptQueueDrop(model, {"vistagon-queue|" + device + "|99999999999999999999"}, 2, tv));
    EXPECT_EQ(model.videoQueues.get(), before);
    EXPECT_EQ(changes, 0);
    // A drop the queue does accept, made last, shows that the refusals above came from the
    // payloads and not from the model's state.
    EXPECT_TRUE(acceptQueueDrop(model, {"vistagon-queue|" + device + "|+1"}, 0, tv));
    EXPECT_EQ(queue(), (UpNextQueues::Files{"/b.mkv", "/a.mkv", "/c.mkv"}));
}

TEST_F(UpNextModelTest, MoveToTopAndClear) {
    moveQueuedVideo(model, 2, 0, device);
    EXPECT_EQ(queue(), (UpNextQueues::Files{"/c.mkv", "/a.mkv", "/b.mkv"}));
    // Clearing leaves the TV without a queue, as hasQueue reports it.
    clearQueue(model, device);
    EXPECT_FALSE(model.videoQueues->hasQueue(device));
}

TEST_F(UpNextModelTest, AddToQueueTakesVideosAndDiscsButNoPlainFolder) {
    const auto folder = harness.folder / "chosen";
    const auto film = folder / "Film.mkv";
    // The content is no real video, so the file is accepted without its content being one.
    test::writeFile(film, "a file with a video's name");
    test::writeFile(folder / "notes.txt", "words");
    std::filesystem::create_directories(folder / "Plain");
    test::writeFile(folder / "Plain" / "Inside.mkv", "a file with a video's name");
    // A copied DVD: a folder that holds VIDEO_TS.
    const auto disc = folder / "Disc";
    test::authorDisc(disc);
    // A fatal assertion inside a helper returns from the helper alone, so the test has to stop
    // itself if the disc could not be made.
    ASSERT_FALSE(HasFatalFailure());

    model.videoQueues.modify([&](UpNextQueues& queues) { queues.setQueue({}, device); });
    // Of the five paths three remain. VIDEO_TS is replaced by the disc folder that holds it, and
    // since duplicates are kept, the disc is queued twice.
    run(model.addToQueue({film, folder / "notes.txt", folder / "Plain", disc, disc / "VIDEO_TS"}, device));
    EXPECT_EQ(queue(), (UpNextQueues::Files{film, disc, disc}));
    EXPECT_EQ(harness.reports.of("feature"), (std::vector<std::string>{"feature upNext window"}));

    // A plain folder alone queues nothing.
    model.videoQueues.modify([&](UpNextQueues& queues) { queues.setQueue({}, device); });
    run(model.addToQueue({folder / "Plain"}, device));
    // An empty list counts as no queue, also after one was set explicitly.
    EXPECT_FALSE(model.videoQueues->hasQueue(device));
}

}  // namespace
}  // namespace vistagon
