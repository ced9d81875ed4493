// Playing through the running media server on real peers: the simulated TV and gmediarender (playing into
// GStreamer sinks that keep to the clock) in a private network, on the real clock.
#include "VistagonServer/Playback/RunningMediaServer.h"

#include <gtest/gtest.h>

#include "Platform/Defaults.h"
#include "VistagonServer/Library/LibraryFolders.h"
#include "VistagonServer/Media/TrackChoices.h"
#include "VistagonServer/Playback/PlaybackMediaServer.h"
#include "VistagonServer/Playback/PlaybackMonitor.h"
#include "VistagonServer/Playback/PlaybackResumeStore.h"
#include "VistagonServer/Simulator/SimulatedTelevision.h"
#include "VistagonServer/Television/DeviceDescription.h"
#include "tests/VistagonServer/Playback/FakeRenderer.h"
#include "tests/support/Eventually.h"
#include "tests/support/ExternalTools.h"
#include "tests/support/Gmediarender.h"
#include "tests/support/LoopThread.h"
#include "tests/support/PrivateNetwork.h"
#include "tests/support/TestSupport.h"

namespace vistagon {
namespace {

using namespace std::chrono_literals;

class PlaybackPeers : public test::PrivateVethNetworkTest {};

/// gmediarender reports PLAYING well before its pipeline can seek, and drops a seek that comes before then; how soon
/// it gets there depends on the machine's load. The resume step gives up on such a renderer (which is right), so a
/// test of a resume that works holds each Seek back until the renderer reports the video's duration.
class SeekOnceReady final : public SOAPTransport {
public:
    explicit SeekOnceReady(Television renderer) : renderer_(std::move(renderer)) {}

    asio::awaitable<SOAPResponse> send(SOAPRequest request) override {
        if (test::FakeRenderer::actionOf(request) == "Seek") {
            const auto giveUp = std::chrono::steady_clock::now() + 30s;
            while (std::chrono::steady_clock::now() < giveUp) {
                const bool ready = co_await knowsDuration();
                if (ready)
                    break;
                co_await SystemClock::shared().sleep(100ms);
            }
        }
        co_return co_await renderer_.soap->send(std::move(request));
    }

private:
    asio::awaitable<bool> knowsDuration() {
        try {
            const auto sample = co_await renderer_.playback();
            co_return sample.durationSeconds.has_value();
        } catch (const std::exception&) {
            co_return false;
        }
    }

    Television renderer_;
};

std::int64_t resumedSeconds(const PlaybackResult& result) {
    const auto* resumed = std::get_if<PlaybackResult::Resumed>(&result.value);
    return resumed ? resumed->seconds : -1;
}

// A video stopped at 10:00 on the simulated TV resumes at 10:00 on gmediarender.
TEST_F(PlaybackPeers, StoppedOnOneTelevisionResumesOnAnother) {
    if (!inside())
        return;
    const test::TemporaryFolder folder;
    const auto root = std::filesystem::path(LibraryFolders::canonicalPath(folder.path())) / "Library";
    std::filesystem::create_directories(root);
    // H.264 in 4:2:0 and AAC, which gmediarender's decoders take; eleven minutes at one frame a second.
    const auto clip = test::ffmpegFixture("eleven-minutes.mp4",
                                          {"-f", "lavfi", "-i", "testsrc=size=160x120:rate=1", "-f", "lavfi", "-i",
                                           "sine=frequency=440:sample_rate=22050", "-t", "660", "-pix_fmt", "yuv420p",
                                           "-c:v", "libx264", "-g", "10", "-c:a", "aac", "-shortest"});
    std::filesystem::copy_file(clip, root / "Clip.mp4");
    const auto video = VideoURL::file(root / "Clip.mp4");
    TrackChoices choices(folder / "TrackChoices.json");
    Defaults defaults(folder / "defaults.json");
    test::ScopedEnvironment config("XDG_CONFIG_HOME", (folder / "config").string());
    const auto history = std::make_shared<PlaybackResumeStore>(folder / "history");

    test::LoopThread loop;
    const auto configured = PlaybackMediaServer::configure(loop.executor(), {root}, PrivateVethNetworkTest::ownAddress,
                                                           8200, history, choices, defaults, 5.0);
    const auto running = RunningMediaServer::start(configured, false);

    simulator::SimulatedTelevision::Settings settings;
    settings.name = "Simulated";
    settings.model = "SIM-1";
    settings.udn = "uuid:5e0c7a1e-0000-4000-8000-00000000b001";
    settings.host = PrivateVethNetworkTest::ownAddress;
    const auto simulated = simulator::SimulatedTelevision::start(loop.executor(), SystemClock::shared(), settings);
    const auto first = loop.await(DeviceDescription::lookup(simulated->descriptionURL()));

    const auto started = loop.await(running->play(1, first, true));
    EXPECT_TRUE(started == PlaybackResult::playing() || started == PlaybackResult::awaitingPlayback())
        << describe(started);
    EXPECT_NEAR(static_cast<double>(loop.await(running->seek(first, 600))), 600, 10);
    loop.await(running->control(TelevisionControl::stop, first));
    const auto saved = history->load(video);
    ASSERT_TRUE(saved);
    EXPECT_NEAR(static_cast<double>(saved->seconds), 600, 10);

    test::Gmediarender renderer(folder.path(), {.launcher = inPeer({})});
    auto second = loop.await(DeviceDescription::lookup(renderer.descriptionURL()));
    second.soap = std::make_shared<SeekOnceReady>(second);
    const auto resumed = loop.await(running->play(1, second, false));
    EXPECT_EQ(resumedSeconds(resumed), saved->seconds) << describe(resumed) << renderer.log();
    ASSERT_TRUE(test::eventually([&] { return loop.await(second.playback()).positionSeconds >= saved->seconds; }))
        << renderer.log();
    EXPECT_TRUE(loop.await(running->monitor().isMonitoring(second.controlURL)));

    loop.await(running->stop());
    loop.await(simulated->stop());
}

}  // namespace
}  // namespace vistagon
