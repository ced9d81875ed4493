// What follows a finished video, end to end: the model plays real clips on a simulated TV at fifty times speed, the
// running server's monitor sees each end, and the model's "finishedVideos" loop decides what comes next.
#include <algorithm>
#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "Vistagon/Core/ModelTask.h"
#include "tests/Vistagon/Core/ModelPeerFixture.h"
#include "tests/support/Eventually.h"
#include "tests/support/ExternalTools.h"

namespace vistagon {
namespace {

using namespace std::chrono_literals;

// The model's loops run by themselves here, so the tests wait for outcomes with eventually, and
// the helpers reach the model through onMain because it lives on the main executor. One clip under
// three names gives two episodes of a show and an unrelated video.
class ModelFinishedPeers : public test::ModelPeerTest {
protected:
    void SetUp() override {
        ModelPeerTest::SetUp();
        // A fatal assertion in the base SetUp returns only from that function, so the failure has
        // to be asked for here. The tests repeat the inside() check because the members stay unset
        // then.
        if (!inside() || HasFatalFailure())
            return;
        // Ten minutes at 50× end 12 s later. The monitor calls a video finished only when a sample fell in its last
        // 12 s (0.24 s here), so it samples far more often than that.
        makeModel(
            [](TelevisionsModel::Storage& storage, TelevisionsModel::Services&) { storage.monitorInterval = 0.02; });
        // Two small frames a second keep ten minutes of video cheap to make; -g 10 puts a key
        // frame at least every 5 s.
        const auto clip = test::ffmpegFixture("model-finished-clip-600s.mp4",
                                              {"-f", "lavfi", "-i", "testsrc=size=160x120:rate=2", "-t", "600",
                                               "-pix_fmt", "yuv420p", "-c:v", "libx264", "-g", "10"});
        for (const auto* name : {"Show S01E01.mp4", "Show S01E02.mp4", "Other.mp4"})
            std::filesystem::copy_file(clip, library / name);
        first = library / "Show S01E01.mp4";
        second = library / "Show S01E02.mp4";
        other = library / "Other.mp4";

        simulator::SimulatedTelevision::Settings settings;
        settings.name = "Fast";
        settings.model = "UE55TU7000";
        settings.udn = "uuid:5e0c7a1e-0000-4000-8000-00000000f015";
        settings.host = ownAddress;
        settings.speed = 50;
        settings.defaultDuration = 600;
        fast = startSimulated(settings);
        tv = lookUp(fast->descriptionURL());
        // The folder is stored before the loops start, so that the library loop has something to
        // read.
        defaults->setString(std::string(LibraryFolders::storageKey), LibraryFolders::json({library}));
        onMain([this] {
            model->televisions.set({tv});
            model->startLoops();
            // The TV's tile samples it twice a second, as in the main window.
            tile = ModelTask::start(main.executor(), sampleEvery(*model, tv, core->clock()));
            return 0;
        });
        // The "library" loop reads the folder.
        ASSERT_TRUE(test::eventually([this] { return onMain([this] { return model->libraryVideoCount() == 3; }); }));
    }

    // The sampling coroutine holds the model and the clock by reference and does not end by
    // itself, so it is cancelled and waited for before the base class cleans up. The tile is empty
    // when SetUp returned early.
    void TearDown() override {
        if (tile)
            main.await([](ModelTask tile) -> asio::awaitable<void> {
                tile.cancel();
                co_await tile.wait();
            }(*tile));
        ModelPeerTest::TearDown();
    }

    // Loops until it is cancelled. The television is taken by value, so the coroutine owns its
    // copy across each wait; the model and the clock must outlive it.
    static asio::awaitable<void> sampleEvery(TelevisionsModel& model, Television television, Clock& clock) {
        for (;;) {
            co_await model.refreshPlayback(television);
            co_await clock.sleep(500ms);
        }
    }

    /// The library file the TV was last given, through the model's server.
    std::optional<std::filesystem::path> playing() {
        // The address comes from the TV and is turned back into a file by the server that handed
        // it out. Without a server or an address the result is empty and equals no file, so a
        // waiting test simply tries again.
        const auto uri = fast->currentURI();
        return onMain([this, uri]() -> std::optional<std::filesystem::path> {
            const auto server = model->running.get();
            return server && uri ? server->server().videos().fileURL(*uri) : std::nullopt;
        });
    }

    // Counts how often the TV was given an item, which reveals an extra start even after another
    // item has replaced it.
    std::size_t told() const {
        const auto actions = fast->actions();
        return static_cast<std::size_t>(std::count(actions.begin(), actions.end(), "SetAVTransportURI"));
    }

    void play(const std::filesystem::path& file) {
        EXPECT_EQ(run(model->playFile(file, tv)), RunResult::started)
            << onMain([this] { return model->error.get(); }).value_or("");
    }

    void queue(const std::filesystem::path& file) {
        onMain([this, file] {
            model->videoQueues.modify([&](UpNextQueues& queues) { queues.append({file}, tv.controlURL); });
            return 0;
        });
    }

    bool watched(const std::filesystem::path& file) {
        const auto record = core->history()->load(VideoURL::file(file));
        return record && record->watched.value_or(false);
    }

    std::filesystem::path first;
    std::filesystem::path second;
    std::filesystem::path other;
    std::shared_ptr<simulator::SimulatedTelevision> fast;
    Television tv;
    std::optional<ModelTask> tile;
};

TEST_F(ModelFinishedPeers, UpNextFollowsWithEpisodesOffAndTheNextEpisodeWithThemOn) {
    if (!inside())
        return;
    defaults->setBool("playNextEpisode", false);
    queue(first);
    play(other);
    // Other.mp4 has to end before episode 1 can come from the queue. The setting is then turned on
    // while episode 1 is still playing, so it has to be looked up when that video ends.
    ASSERT_TRUE(test::eventually([&] { return playing() == first; }));
    EXPECT_FALSE(onMain([this] { return model->videoQueues->hasQueue(tv.controlURL); }));
    defaults->setBool("playNextEpisode", true);
    EXPECT_TRUE(test::eventually([&] { return playing() == second; }));
    // The last episode ends too, and nothing follows it.
    EXPECT_TRUE(test::eventually([&] { return watched(second); }));
    // Other.mp4, episode 1 and episode 2 make three; a fourth would mean that something followed
    // the last episode.
    EXPECT_EQ(told(), 3u);
    EXPECT_TRUE(watched(other));
    EXPECT_TRUE(watched(first));
}

TEST_F(ModelFinishedPeers, AnEndOfVideoTimerStopsThereAndLeavesTheQueue) {
    if (!inside())
        return;
    queue(other);
    // The timer and the queue are both in place before the start, so they compete when the video
    // ends; the timer must win and is then used up.
    onMain([this] {
        model->sleepTimers.set({{tv.controlURL, SleepTimer::endOfVideo()}});
        return 0;
    });
    play(first);
    ASSERT_TRUE(test::eventually([&] {
        return onMain([this] { return model->playbackStatus.get(); }) == "Sleep timer: stopped after the video ended.";
    }));
    onMain([this] {
        EXPECT_TRUE(model->sleepTimers->empty());
        EXPECT_EQ(model->videoQueues->queue(tv.controlURL), (UpNextQueues::Files{other}));
        return 0;
    });
    EXPECT_EQ(told(), 1u);
    EXPECT_EQ(fast->transportState(), "STOPPED");
}

TEST_F(ModelFinishedPeers, ASlideshowVideoContinuesTheSlideshowAndKeepsTheTimer) {
    if (!inside())
        return;
    const auto photo = folder / "photo.jpg";
    std::filesystem::copy_file(
        test::ffmpegFixture("model-finished-photo.jpg",
                            {"-f", "lavfi", "-i", "color=green:s=160x120", "-frames:v", "1", "-update", "1"}),
        photo);
    const SlideshowConfiguration configuration{tv.controlURL, 1};
    onMain([&] {
        model->sleepTimers.set({{tv.controlURL, SleepTimer::endOfVideo()}});
        // The slideshow stands on its video at index 0, with the photo at index 1. The queue is
        // filled before the slideshow is set, and no play call follows: setting the slideshow is
        // what starts it.
        model->photoQueues.set(
            {{tv.controlURL, PhotoQueue{{PhotoSelection::video(first), PhotoSelection::file(photo)}, 0}}});
        model->slideshow.set(configuration);
        return 0;
    });
    // The video plays to its end, then the photo follows; after it the show ends by itself.
    ASSERT_TRUE(test::eventually([&] { return onMain([this] { return !model->slideshow->device; }); }))
        << onMain([this] { return model->playbackStatus.get(); }).value_or("");
    // The show ended on the photo at index 1. The timer is still there and its sentence is absent,
    // since the end of a slideshow video is not the end it waits for.
    onMain([&] {
        EXPECT_EQ(model->photoQueues->at(tv.controlURL).index, 1);
        EXPECT_EQ(model->sleepTimers->size(), 1u);
        EXPECT_EQ(model->playbackStatus.get(), std::nullopt);
        EXPECT_EQ(model->error.get(), std::nullopt);
        return 0;
    });
    EXPECT_TRUE(watched(first));
}

}  // namespace
}  // namespace vistagon
