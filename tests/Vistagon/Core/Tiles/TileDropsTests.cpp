/*
 * Checks what happens to a URI list dropped on a TV's tile, from its text to the playback it
 * starts. The first tests cover the pure steps: splitting the list, turning a URI into a local
 * path and deciding whether the drop is taken. The model tests send whole lists through
 * `dropFiles`, which answers at once while the work goes on in a task. They therefore drive the
 * fake clock and the I/O until the result shows in the model or on the renderer.
 */
#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "Platform/Paths.h"
#include "Vistagon/Core/Tiles/TileDrops.h"
#include "tests/Vistagon/Core/ModelPlaybackFixture.h"

namespace vistagon {
namespace {

using State = TelevisionPlaybackState;

TEST(TileDropsTest, AURIListGivesOneItemPerURI) {
    // Lines end in CRLF; comments and blank lines give no item, and the last URI counts without a
    // line end.
    EXPECT_EQ(droppedItems("file:///a.mkv\r\n# a comment\r\n\r\nhttps://example.com/b.mkv\r\nfile:///c.mkv"),
              (std::vector<std::string>{"file:///a.mkv", "https://example.com/b.mkv", "file:///c.mkv"}));
    EXPECT_TRUE(droppedItems("").empty());
    EXPECT_TRUE(droppedItems("\r\n# only a comment\r\n").empty());
}

TEST(TileDropsTest, OnlyLocalFileURIsNameFilesDecodedByteForByte) {
    struct Case {
        std::string uri;
        std::optional<std::filesystem::path> file;
    };
    // The host must be empty or localhost. An escaped %23 is a # within the name, while a bare #
    // starts a fragment that is cut off. %E9 stays the single byte E9, as a file name need not be
    // UTF-8. A name with a zero byte is refused, since no path can hold one.
    for (const auto& c : std::vector<Case>{
             {"file:///media/Film.mkv", "/media/Film.mkv"},
             {"file:///media/Caf%E9.mkv", "/media/Caf\xE9.mkv"},
             {"file:///media/Two%20Words%23.mkv", "/media/Two Words#.mkv"},
             {"file://localhost/media/Film.mkv", "/media/Film.mkv"},
             {"file:///media/Film.mkv#fragment", "/media/Film.mkv"},
             {"file://otherhost/media/Film.mkv", std::nullopt},
             {"https://example.com/Film.mkv", std::nullopt},
             {"/media/Film.mkv", std::nullopt},
             {"file:///", std::nullopt},
             {"file:///media/Bad%00Name.mkv", std::nullopt},
         }) {
        EXPECT_EQ(droppedFile(c.uri), c.file) << c.uri;
    }
}

TEST(TileDropsTest, ADropIsRefusedWhileBusyEmptyOrOnAnUnavailableTV) {
    const auto sample = [](State state) { return TelevisionPlayback{state, {}, {}, {}, {}}; };
    // The number is the count of dropped items. A TV that has not been sampled yet takes a drop as
    // an idle one would.
    EXPECT_TRUE(acceptsFileDrop(false, 1, std::nullopt));
    EXPECT_TRUE(acceptsFileDrop(false, 2, sample(State::playing)));
    EXPECT_FALSE(acceptsFileDrop(true, 1, sample(State::idle)));
    EXPECT_FALSE(acceptsFileDrop(false, 0, sample(State::idle)));
    EXPECT_FALSE(acceptsFileDrop(false, 1, sample(State::unavailable)));
}

class TileDropModelTest : public test::ModelPlaybackTest {
protected:
    static std::string uriList(const std::vector<std::string>& uris) {
        std::string list;
        for (const auto& uri : uris)
            list += uri + "\r\n";
        return list;
    }

    static std::string uri(const std::filesystem::path& file) { return Paths::fileURL(file); }

    /// Drops the list on the TV; what the drop starts runs in a task of the model's own.
    bool drop(const std::string& list) {
        // The answer is kept before the task runs, so it tells whether the drop was taken, not
        // whether anything played.
        const bool taken = model.dropFiles(list, tv);
        harness.settle();
        return taken;
    }

    /// Runs the model's tasks, moving the clock on whenever they wait for it, until `condition` holds.
    bool waitFor(const std::function<bool()>& condition) {
        // The limit is in real time, because the harness clock moves only when this loop advances
        // it and could never run out by itself.
        const auto giveUp = std::chrono::steady_clock::now() + std::chrono::seconds(30);
        while (!condition()) {
            if (std::chrono::steady_clock::now() > giveUp)
                return false;
            harness.settle();
            // With a sleeper waiting, the fake clock jumps 250 ms; otherwise the task may be
            // waiting for real I/O, which gets up to 5 ms to arrive.
            if (harness.clock.pendingSleeps() > 0)
                harness.advance(std::chrono::milliseconds(250));
            else
                harness.io.run_one_for(std::chrono::milliseconds(5));
        }
        return true;
    }

    std::vector<std::string> features() const { return harness.reports.of("feature"); }
};

TEST_F(TileDropModelTest, ThreeVideosPlayTheFirstAndQueueTheOthersInOrder) {
    const auto a = video("a.mkv");
    const auto b = video("b.mkv");
    const auto c = video("c.mkv");
    // No sample yet: the drop is taken.
    ASSERT_FALSE(model.playbackByDevice->contains(tv.controlURL));
    EXPECT_TRUE(drop(uriList({uri(a), uri(b), uri(c)})));
    EXPECT_TRUE(waitFor([&] { return model.videoQueues->hasQueue(tv.controlURL); }));
    EXPECT_EQ(playedFile(), a);
    EXPECT_EQ(model.videoQueues->queue(tv.controlURL), (UpNextQueues::Files{b, c}));
    // Three files in one drop count as one use of the feature.
    EXPECT_EQ(features(), (std::vector<std::string>{"feature dragAndDrop window"}));
}

TEST_F(TileDropModelTest, PhotosWithAVideoPlayTheVideoAndAPhotoAloneIsShown) {
    const auto film = video("Caf\xE9.mkv");
    EXPECT_TRUE(drop(uriList({uri(photo("a.jpg")), uri(film), uri(photo("b.jpg"))})));
    // Waiting for the model to be free matters for the next step, since a drop on a busy model is
    // refused.
    EXPECT_TRUE(waitFor([&] { return playedFile() == film && !model.busy.get(); }));
    // The photos that came with the video are left out: they form no queue.
    EXPECT_FALSE(model.photoQueues->contains(tv.controlURL));

    EXPECT_TRUE(drop(uriList({uri(photo("c.jpg"))})));
    EXPECT_TRUE(
        waitFor([&] { return !model.busy.get() && model.running.get()->server().isPhoto(renderer.state().uri); }));
    EXPECT_EQ(model.photoQueues->at(tv.controlURL).items.size(), 1u);
}

TEST_F(TileDropModelTest, AnUnreadableItemIsSkippedAndAloneSaysSo) {
    const auto film = video("Film.mkv");
    EXPECT_TRUE(drop(uriList({"https://example.com/page.html", uri(film)})));
    EXPECT_TRUE(waitFor([&] { return playedFile() == film && !model.busy.get(); }));
    // A web address names no local file, but with a playable file beside it the skip raises no
    // error.
    EXPECT_EQ(model.error.get(), std::nullopt);

    // The drop is still taken, because the list holds one item; that it cannot be read comes out
    // later, in the task, as the error.
    EXPECT_TRUE(drop(uriList({"https://example.com/page.html"})));
    EXPECT_TRUE(waitFor([&] { return model.error.get().has_value(); }));
    EXPECT_EQ(model.error.get(), "Could not read the dropped file.");
}

TEST_F(TileDropModelTest, ARefusedDropCountsNothing) {
    const auto film = uriList({uri(video("Film.mkv"))});
    model.busy.set(true);
    EXPECT_FALSE(drop(film));
    model.busy.set(false);
    model.playbackByDevice.set({{tv.controlURL, TelevisionPlayback{State::unavailable, {}, {}, {}, {}}}});
    EXPECT_FALSE(drop(film));
    EXPECT_FALSE(drop("# nothing but a comment\r\n"));
    // A refusal leaves no trace: no feature is counted and the TV gets no request.
    EXPECT_TRUE(features().empty());
    EXPECT_EQ(renderer.requestCount(), 0u);
}

}  // namespace
}  // namespace vistagon
