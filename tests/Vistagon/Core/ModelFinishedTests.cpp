/*
 * Hands made-up end events to the model's handleFinishedVideo and checks what follows on the fake
 * TV. A slideshow video goes on with the slideshow and leaves an end-of-video timer alone, that
 * timer otherwise comes before Up Next, and the next episode depends on a setting. The last test
 * sends its events through the running server's stream and lets followFinishedVideos read them.
 */
#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "Platform/Defaults.h"
#include "VistagonServer/Playback/FinishedVideo.h"
#include "tests/Vistagon/Core/ModelPlaybackFixture.h"

namespace vistagon {
namespace {

using namespace std::chrono_literals;

/// A TV that has just finished episode 1 of a two-episode library group.
class ModelFinishedTest : public test::ModelPlaybackTest {
protected:
    // The group is set directly, so no library folder has to be read for the model to know the
    // next episode.
    ModelFinishedTest() {
        first = video("Show S01E01.mkv");
        second = video("Show S01E02.mkv");
        model.libraryGroups.set({LibraryGroup(harness.folder / "library", "library", {first, second})});
    }

    // Without a device the event belongs to the fixture's TV.
    void finished(const std::filesystem::path& file, const std::string& device = "") {
        run(model.handleFinishedVideo(FinishedVideo{device.empty() ? tv.controlURL : device, VideoURL::file(file)}));
    }

    void episodesFollow(bool on) { harness.defaults->setBool("playNextEpisode", on); }

    std::filesystem::path first;
    std::filesystem::path second;
};

TEST_F(ModelFinishedTest, TheNextEpisodeFollowsOnlyWithTheSettingOn) {
    episodesFollow(false);
    finished(first);
    EXPECT_TRUE(startedFiles().empty());
    // The end is reported even when nothing follows it.
    EXPECT_EQ(harness.reports.of("finished"), (std::vector<std::string>{"finished Den " + first.string()}));
    episodesFollow(true);
    finished(first);
    EXPECT_EQ(playedFile(), second);
    // Statistics hear it as automatic.
    EXPECT_EQ(harness.reports.of("starting").back(), "starting video " + second.string() + " Den automatic");
}

TEST_F(ModelFinishedTest, UpNextFollowsEvenWithEpisodesOff) {
    episodesFollow(false);
    const auto queued = video("Other.mkv");
    model.videoQueues.modify([&](UpNextQueues& queues) { queues.append({queued}, tv.controlURL); });
    finished(first);
    EXPECT_EQ(playedFile(), queued);
    EXPECT_FALSE(model.videoQueues->hasQueue(tv.controlURL));
}

TEST_F(ModelFinishedTest, AnEndOfVideoTimerWinsAndLeavesTheQueue) {
    const auto queued = video("Other.mkv");
    model.videoQueues.modify([&](UpNextQueues& queues) { queues.append({queued}, tv.controlURL); });
    model.sleepTimers.set({{tv.controlURL, SleepTimer::endOfVideo()}});
    finished(first);
    EXPECT_EQ(model.playbackStatus.get(), "Sleep timer: stopped after the video ended.");
    EXPECT_TRUE(model.sleepTimers->empty());
    EXPECT_EQ(model.videoQueues->queue(tv.controlURL), (UpNextQueues::Files{queued}));
    // The video has already ended, so the timer sends the TV nothing.
    EXPECT_TRUE(renderer.actions().empty());

    // A timer at a moment plays no part.
    model.sleepTimers.set({{tv.controlURL, SleepTimer::at(harness.clock.wallNow() + 1h)}});
    // The same end again, now with the timer one hour away: the queue that was left alone moves on
    // and the timer stays.
    finished(first);
    EXPECT_EQ(playedFile(), queued);
    EXPECT_EQ(model.sleepTimers->size(), 1u);
}

TEST_F(ModelFinishedTest, ASlideshowVideoContinuesTheSlideshowAndKeepsTheTimer) {
    const auto clip = video("clip.mp4");
    model.photoQueues.set(
        {{tv.controlURL, PhotoQueue{{PhotoSelection::file(photo("a.jpg")), PhotoSelection::video(clip)}, 1}}});
    model.sleepTimers.set({{tv.controlURL, SleepTimer::endOfVideo()}});
    // Another form of the same path still matches.
    finished(clip.parent_path() / "." / clip.filename());
    // The handler leaves a mark for the slideshow instead of loading the next item, so the TV has
    // heard nothing yet.
    EXPECT_TRUE(model.finishedSlideshowVideos->contains(tv.controlURL));
    EXPECT_EQ(model.sleepTimers->size(), 1u);
    EXPECT_TRUE(renderer.actions().empty());
}

TEST_F(ModelFinishedTest, AVideoOfAnUnknownTelevisionChangesNothing) {
    model.sleepTimers.set({{"http://elsewhere", SleepTimer::endOfVideo()}});
    // The timer is filed under the unknown address itself, so a handler that looked at timers
    // before the TV would remove it.
    finished(first, "http://elsewhere");
    EXPECT_EQ(model.sleepTimers->size(), 1u);
    EXPECT_EQ(model.playbackStatus.get(), std::nullopt);
    EXPECT_TRUE(harness.reports.calls.empty());
}

// The loop follows the running server's finished videos, one at a time, until the server stops.
TEST_F(ModelFinishedTest, TheLoopFollowsTheRunningServer) {
    episodesFollow(true);
    run(model.playFile(first, tv));
    const auto server = model.running.get();
    ASSERT_NE(server, nullptr);
    server->finishedVideos().send(FinishedVideo{tv.controlURL, VideoURL::file(first)});
    server->finishedVideos().send(FinishedVideo{"http://elsewhere", VideoURL::file(second)});
    // Closed before the loop starts: events already sent are still delivered, and the loop then
    // ends instead of waiting for more. The second event names an unknown TV and must be passed
    // over.
    server->finishedVideos().close();
    // Ends once the server's stream does, after what followed each event has started.
    run(model.followFinishedVideos());
    EXPECT_EQ(playedFile(), second);
}

}  // namespace
}  // namespace vistagon
