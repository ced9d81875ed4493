#include "VistagonServer/Playback/RunningMediaServer.h"

#include <gtest/gtest.h>

#include "Platform/AsyncChannel.h"
#include "VistagonServer/Conversion/ServedPhotos.h"
#include "VistagonServer/Conversion/SlideshowStream.h"
#include "VistagonServer/Conversion/SlideshowStreams.h"
#include "VistagonServer/Media/TrackChoices.h"
#include "VistagonServer/Playback/PhotosOnTelevision.h"
#include "VistagonServer/Playback/PlaybackErrors.h"
#include "VistagonServer/Playback/PlaybackMediaServer.h"
#include "VistagonServer/Playback/PlaybackMonitor.h"
#include "VistagonServer/Simulator/SimulatedTelevisionXml.h"
#include "tests/VistagonServer/Playback/FakeRenderer.h"
#include "tests/VistagonServer/Playback/PlaybackTestSupport.h"
#include "tests/support/ExternalTools.h"
#include "tests/support/TestSupport.h"

namespace vistagon {
namespace {

using test::FakeRenderer;

std::string jpeg() {
    return test::readFile(test::ffmpegFixture(
        "running-server-photo.jpg", {"-f", "lavfi", "-i", "color=red:s=64x48", "-frames:v", "1", "-update", "1"}));
}

// A started server on loopback over one video, steered through the one object the application and MCP hold.
class RunningMediaServerTest : public testing::Test {
protected:
    RunningMediaServerTest() {
        test::writeFile(folder / "library" / "Film.mkv", "a file with a video's name");
        test::writeFile(folder / "notes.txt", "no video");
        test::writeFile(folder / "animation.gif", "GIF89a");
        auto configured =
            PlaybackMediaServer::configure(io.get_executor(), {folder / "library"}, "127.0.0.1",
                                           simulator::freePort("127.0.0.1"), history, choices, 5.0, clock);
        running = RunningMediaServer::start(configured, false, clock);
        tv = renderer.television();
    }
    ~RunningMediaServerTest() override { run(running->stop()); }

    template <typename T>
    T run(boost::asio::awaitable<T> operation) {
        return test::drive(io, clock, std::move(operation));
    }
    template <typename T>
    bool refusedAsStopped(boost::asio::awaitable<T> operation) {
        try {
            run(std::move(operation));
        } catch (const PlaybackFileError& error) {
            return error.kind() == PlaybackFileError::Kind::serverStopped;
        }
        return false;
    }
    std::string videoURL(std::int64_t id) const { return running->server().url() + "/video/" + std::to_string(id); }

    test::TemporaryFolder folder;
    boost::asio::io_context io;
    ManualClock clock;
    TrackChoices choices{folder / "TrackChoices.json"};
    std::shared_ptr<PlaybackResumeStore> history = std::make_shared<PlaybackResumeStore>(folder / "history", clock);
    std::shared_ptr<RunningMediaServer> running;
    FakeRenderer renderer;
    Television tv;
};

TEST_F(RunningMediaServerTest, AfterStopEveryPlayingOperationIsRefusedAndNothingIsSent) {
    run(running->stop());
    run(running->stop());
    EXPECT_TRUE(running->stopped());
    EXPECT_TRUE(refusedAsStopped(running->play(1, tv, false)));
    EXPECT_TRUE(refusedAsStopped(running->play(folder / "library" / "Film.mkv", tv, false)));
    EXPECT_TRUE(refusedAsStopped(running->showPhoto(jpeg(), "Red", false, tv)));
    EXPECT_TRUE(refusedAsStopped(running->playStream("https://example.invalid/a.m3u8", std::nullopt, tv, false)));
    EXPECT_TRUE(refusedAsStopped(running->control(TelevisionControl::pause, tv)));
    EXPECT_TRUE(refusedAsStopped(running->seek(tv, 10)));
    EXPECT_TRUE(refusedAsStopped(running->applyTracks({}, TrackScope::file, folder / "library" / "Film.mkv", tv)));
    EXPECT_EQ(renderer.requestCount(), 0u);
    // A file that is no photo is refused as such first, stopped or not.
    EXPECT_THROW(run(running->showPhoto(folder / "animation.gif", false, tv)), PhotoError);
    // The stores still answer.
    EXPECT_NO_THROW(running->trackSelection(folder / "library" / "Film.mkv"));
    EXPECT_EQ(run(running->finishedVideos().receive()), std::nullopt);
}

TEST_F(RunningMediaServerTest, FilesAreCheckedAndRegisteredOnce) {
    EXPECT_THROW(run(running->play(folder / "notes.txt", tv, false)), UnsupportedVideo);
    EXPECT_EQ(renderer.requestCount(), 0u);
    test::writeFile(folder / "Dropped.mp4", "a file with a video's name");
    run(running->play(folder / "Dropped.mp4", tv, false));
    const auto first = renderer.state().uri;
    run(running->play(folder / "Dropped.mp4", tv, false));
    EXPECT_EQ(renderer.state().uri, first);
    EXPECT_NE(first, videoURL(1));
}

TEST_F(RunningMediaServerTest, SeekOnlyInTheServersOwnVideos) {
    renderer.change([](auto& state) {
        state.transport = "PLAYING";
        state.uri = "http://elsewhere.invalid/x.mp4";
        state.duration = 3600;
    });
    try {
        run(running->seek(tv, 60));
        ADD_FAILURE() << "sought";
    } catch (const SeekError& error) {
        EXPECT_STREQ(error.what(), "Play or pause a local video from Vistagon before seeking.");
    }
    EXPECT_EQ(renderer.actions(), std::vector<std::string>{});

    run(running->play(1, tv, false));
    EXPECT_EQ(run(running->seek(tv, 1200)), 1200);
    EXPECT_EQ(history->load(VideoURL::file(folder / "library" / "Film.mkv"))->seconds, 1200);
}

TEST_F(RunningMediaServerTest, StopEndsMonitoringAndTheSlideshowAfterTheTelevisionAccepted) {
    run(running->play(1, tv, false));
    ASSERT_TRUE(run(running->monitor().isMonitoring(tv.controlURL)));
    run(running->control(TelevisionControl::stop, tv));
    EXPECT_FALSE(run(running->monitor().isMonitoring(tv.controlURL)));
    EXPECT_EQ(renderer.state().transport, "STOPPED");
}

// A slideshow on a TV that shows its stream only changes the picture: the TV is asked what it plays, never told.
TEST_F(RunningMediaServerTest, SlideshowChangesItsPictureWithoutACommandToTheTelevision) {
    const auto first = run(running->showPhoto(jpeg(), "One", true, tv));
    EXPECT_EQ(first, PlaybackResult::playing());
    const auto stream = running->server().slideshows().stream(tv.controlURL);
    ASSERT_TRUE(stream);
    EXPECT_EQ(renderer.state().uri, running->server().url() + "/slideshow/" + stream->id().uuidString() + ".ts");
    const auto before = renderer.actions();
    EXPECT_EQ(run(running->showPhoto(jpeg(), "Two", true, tv)), PlaybackResult::playing());
    EXPECT_EQ(renderer.actions(), before);
    EXPECT_EQ(running->server().slideshows().stream(tv.controlURL), stream);
    // A TV paused on the stream gets a new one.
    renderer.change([](auto& state) { state.transport = "PAUSED_PLAYBACK"; });
    run(running->showPhoto(jpeg(), "Three", true, tv));
    EXPECT_NE(running->server().slideshows().stream(tv.controlURL), stream);
    EXPECT_TRUE(stream->isClosed());
}

TEST_F(RunningMediaServerTest, LinksThatNoRelayTakesAreRefusedBeforeTheTelevisionIsTouched) {
    for (const auto* link : {"https://example.invalid/video.mp4", "ftp://example.invalid/a.m3u8", "a.m3u8"})
        EXPECT_THROW(run(running->playStream(link, std::nullopt, tv, false)), InvalidStreamLink) << link;
    EXPECT_EQ(renderer.requestCount(), 0u);
}

}  // namespace
}  // namespace vistagon
