// Steering a real UPnP renderer: gmediarender in a private network, playing a video of our media server into
// GStreamer sinks that keep to the clock.
#include "VistagonServer/Television/Television.h"

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "Platform/XmlText.h"
#include "VistagonServer/Library/LibraryFolders.h"
#include "VistagonServer/Media/TrackChoices.h"
#include "VistagonServer/Server/DidlLite.h"
#include "VistagonServer/Server/MediaServer.h"
#include "VistagonServer/Television/DeviceDescription.h"
#include "VistagonServer/Television/TelevisionError.h"
#include "tests/support/Eventually.h"
#include "tests/support/ExternalTools.h"
#include "tests/support/Gmediarender.h"
#include "tests/support/LoopThread.h"
#include "tests/support/PrivateNetwork.h"
#include "tests/support/TestSupport.h"

namespace vistagon {
namespace {

using namespace std::chrono_literals;

class TelevisionControlRenderer : public test::PrivateVethNetworkTest {};

TEST_F(TelevisionControlRenderer, SteersGmediarenderPlayingAVideoOfOurServer) {
    // Outside the private network there is nothing to steer, so the body ends here.
    if (!inside())
        return;
    const test::TemporaryFolder folder;
    // A subfolder keeps the library apart from the track choices and the renderer's files, which
    // go into the folder above it.
    const auto root = std::filesystem::path(LibraryFolders::canonicalPath(folder.path())) / "Library";
    std::filesystem::create_directories(root);
    // H.264 in 4:2:0 and AAC, which gmediarender's decoders take; long enough to pause and seek in.
    const auto clip =
        test::ffmpegFixture("renderer-clip.mp4", {"-f", "lavfi", "-i", "testsrc=size=160x120:rate=10", "-f", "lavfi",
                                                  "-i", "sine=frequency=440:sample_rate=44100", "-t", "30", "-pix_fmt",
                                                  "yuv420p", "-c:v", "libx264", "-c:a", "aac", "-shortest"});
    // The clip is the library's one file, which the address /video/1 below counts on.
    std::filesystem::copy_file(clip, root / "Clip.mp4");
    TrackChoices choices(folder / "TrackChoices.json");

    test::LoopThread loop;
    const auto mediaServer =
        server::MediaServer::configure(loop.executor(), {root}, PrivateVethNetworkTest::ownAddress, 8200, choices);
    const auto running = mediaServer.start(false);
    // Used three times: as the URI to play, inside the metadata, and as the address the renderer
    // must report back.
    const auto videoURL = mediaServer.url() + "/video/1";

    // Launched on the peer's side of the network, so control requests and the fetching of the
    // video cross the link between the two.
    test::Gmediarender renderer(folder.path(), {.launcher = inPeer({})});
    const auto tv = loop.await(DeviceDescription::lookup(renderer.descriptionURL()));
    // Stops the test here, because the volume and mute calls below are refused without this URL.
    ASSERT_TRUE(tv.renderingControlURL) << renderer.log();

    // Each setting is read back from the renderer, so a command that was answered but had no
    // effect shows up.
    loop.await(tv.setVolume(30));
    EXPECT_EQ(loop.await(tv.volume()).level, 30);
    loop.await(tv.setMuted(true));
    EXPECT_TRUE(loop.await(tv.volume()).muted);
    loop.await(tv.setMuted(false));
    EXPECT_FALSE(loop.await(tv.volume()).muted);

    // The URL is escaped twice: here as text of the res element, and again below when this whole
    // document becomes text of an argument. An "&" travels as "&amp;amp;".
    const auto metadata =
        "<DIDL-Lite xmlns=\"urn:schemas-upnp-org:metadata-1-0/DIDL-Lite/\" "
        "xmlns:dc=\"http://purl.org/dc/elements/1.1/\" xmlns:upnp=\"urn:schemas-upnp-org:metadata-1-0/upnp/\">"
        "<item id=\"1\" parentID=\"0\" restricted=\"1\"><dc:title>Clip</dc:title>"
        "<upnp:class>object.item.videoItem</upnp:class><res protocolInfo=\"http-get:*:video/mp4:*\">"
        + xmlEscaped(videoURL) + "</res></item></DIDL-Lite>";
    loop.await(tv.invoke("SetAVTransportURI",
                         "<CurrentURI>" + xmlEscaped(videoURL) + "</CurrentURI><CurrentURIMetaData>"
                             + xmlEscaped(metadata) + "</CurrentURIMetaData>",
                         tv.controlURL, tv.service));
    // Resume sends Play, so it also starts a video that has just been set. The URI has to be in
    // place first.
    loop.await(tv.control(TelevisionControl::resume));

    // It fetches our video and its position runs with the clock.
    std::optional<std::int64_t> first;
    ASSERT_TRUE(test::eventually([&] {
        const auto sample = loop.await(tv.playback());
        // Both conditions are needed: a renderer can report playing while still at 0. A missing
        // position compares as less than 1, so the wait goes on.
        if (sample.state == TelevisionPlaybackState::playing && sample.positionSeconds >= 1)
            first = sample.positionSeconds;
        return first.has_value();
    })) << renderer.log();
    EXPECT_EQ(loop.await(tv.playback()).mediaURL, videoURL);
    // Two seconds beyond the first sample show that the position moves, not merely that it is set.
    ASSERT_TRUE(test::eventually([&] { return loop.await(tv.playback()).positionSeconds >= *first + 2; }))
        << renderer.log();

    loop.await(tv.control(TelevisionControl::pause));
    // Polled, because the renderer may change state some time after it has answered the command.
    ASSERT_TRUE(test::eventually([&] { return loop.await(tv.playback()).state == TelevisionPlaybackState::paused; }));
    loop.await(tv.control(TelevisionControl::resume));
    ASSERT_TRUE(test::eventually([&] { return loop.await(tv.playback()).state == TelevisionPlaybackState::playing; }));

    // The clip lasts 30 s, so 20 leaves room to go on playing during the checks below.
    loop.await(tv.seek(20));
    ASSERT_TRUE(test::eventually([&] { return loop.await(tv.playback()).positionSeconds >= 20; })) << renderer.log();
    const auto position = loop.await(tv.position());
    ASSERT_TRUE(position.sample);
    EXPECT_GE(position.sample->lower, 20);
    // The renderer reports whole seconds, so a reading of 20 means somewhere from 20 to 21.
    EXPECT_EQ(position.sample->upper, position.sample->lower + 1);
    // The two times enclose the moment at which the renderer read its position.
    EXPECT_LE(position.sample->sent, position.sample->received);

    loop.await(tv.stop());
    // No polling here: stop itself waits until the renderer reports a stopped state.
    EXPECT_EQ(loop.await(tv.playback()).state, TelevisionPlaybackState::stopped);
    // Awaited while the loop is still alive, since stopping the server runs on it.
    loop.await(running->stop());
}

}  // namespace
}  // namespace vistagon
