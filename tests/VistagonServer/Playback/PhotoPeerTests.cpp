// Photos and the seamless slideshow as a DLNA TV gets them: the running server tells the simulated TV what to play,
// and the TV fetches the photo and the slideshow stream from it, all on loopback and the real clock.
#include "VistagonServer/Playback/RunningMediaServer.h"

#include <gtest/gtest.h>

#include "Platform/Defaults.h"
#include "Platform/Http/HttpClient.h"
#include "VistagonServer/Conversion/SlideshowStream.h"
#include "VistagonServer/Conversion/SlideshowStreams.h"
#include "VistagonServer/Media/TrackChoices.h"
#include "VistagonServer/Playback/PlaybackMediaServer.h"
#include "VistagonServer/Simulator/SimulatedTelevision.h"
#include "VistagonServer/Simulator/SimulatedTelevisionXml.h"
#include "VistagonServer/Television/DeviceDescription.h"
#include "tests/support/Eventually.h"
#include "tests/support/ExternalTools.h"
#include "tests/support/LoopThread.h"
#include "tests/support/LoopbackHttp.h"
#include "tests/support/TestSupport.h"

namespace vistagon {
namespace {

using Request = simulator::SimulatedTelevision::MediaRequest;

std::string photo(const std::string& colour) {
    return test::readFile(
        test::ffmpegFixture("peer-photo-" + colour + ".jpg",
                            {"-f", "lavfi", "-i", "color=" + colour + ":s=320x240", "-frames:v", "1", "-update", "1"}));
}

class PhotoPeers : public testing::Test {
protected:
    PhotoPeers() {
        std::filesystem::create_directories(folder / "library");
        running = RunningMediaServer::start(
            PlaybackMediaServer::configure(loop.executor(), {folder / "library"}, "127.0.0.1",
                                           simulator::freePort("127.0.0.1"), nullptr, choices, defaults, 5.0),
            false);
        simulator::SimulatedTelevision::Settings settings;
        settings.name = "Photo Room";
        settings.model = "UE55TU7000";
        settings.udn = "uuid:5a6e5f2c-0000-4000-8000-0000000000d4";
        settings.host = "127.0.0.1";
        settings.defaultDuration = 3600;
        // Enough to keep a whole photo and the stream's first transport packets.
        settings.keepsMedia = 65536;
        simulated = simulator::SimulatedTelevision::start(loop.executor(), SystemClock::shared(), settings);
        tv = loop.await(DeviceDescription::lookup(simulated->descriptionURL()));
    }
    ~PhotoPeers() override {
        loop.await(running->stop());
        loop.await(simulated->stop());
    }

    // The TV's finished fetch of `url`, once there is one.
    std::optional<Request> fetched(const std::string& url) {
        std::optional<Request> found;
        test::eventually([&] {
            for (const auto& request : simulated->mediaRequests())
                if (request.url == url)
                    found = request;
            return found.has_value();
        });
        return found;
    }

    test::TemporaryFolder folder;
    TrackChoices choices{folder / "TrackChoices.json"};
    Defaults defaults{folder / "defaults.json"};
    test::LoopThread loop;
    std::shared_ptr<RunningMediaServer> running;
    std::shared_ptr<simulator::SimulatedTelevision> simulated;
    Television tv;
};

bool started(const PlaybackResult& result) {
    return result == PlaybackResult::playing() || result == PlaybackResult::awaitingPlayback();
}

TEST_F(PhotoPeers, TheTelevisionFetchesAPhotoLink) {
    ASSERT_TRUE(started(loop.await(running->showPhoto(photo("red"), "Red", false, tv))));
    const auto url = simulated->currentURI();
    ASSERT_TRUE(url);
    EXPECT_TRUE(url->starts_with(running->server().url() + "/photo/")) << *url;
    EXPECT_TRUE(url->ends_with(".jpg")) << *url;

    const auto request = fetched(*url);
    ASSERT_TRUE(request);
    EXPECT_EQ(request->status, 200);
    EXPECT_EQ(request->contentType, "image/jpeg");
    // What the TV kept is the whole photo the server serves under that link.
    const auto served = test::sendHttp(HttpClientRequest::get(*url));
    ASSERT_EQ(served.status, 200);
    EXPECT_TRUE(served.body.starts_with("\xFF\xD8"));
    EXPECT_EQ(request->bytes, static_cast<std::int64_t>(served.body.size()));
    EXPECT_EQ(request->data, served.body);
    EXPECT_EQ(simulated->transportState(), "PLAYING");
}

TEST_F(PhotoPeers, TheTelevisionPlaysTheSlideshowStreamAndKeepsItForTheNextPhoto) {
    ASSERT_TRUE(started(loop.await(running->showPhoto(photo("red"), "One", true, tv))));
    const auto stream = running->server().slideshows().stream(tv.controlURL);
    ASSERT_TRUE(stream);
    const auto url = running->server().url() + "/slideshow/" + stream->id().uuidString() + ".ts";
    EXPECT_EQ(simulated->currentURI(), url);

    const auto request = fetched(url);
    ASSERT_TRUE(request);
    EXPECT_EQ(request->status, 200);
    EXPECT_EQ(request->contentType, "video/mpeg");
    EXPECT_EQ(request->contentFeatures, "DLNA.ORG_OP=00;DLNA.ORG_CI=0");
    // An MPEG transport stream: a sync byte every 188 bytes.
    ASSERT_TRUE(request->data);
    ASSERT_GE(request->data->size(), 3 * 188u);
    for (std::size_t at = 0; at < 3 * 188; at += 188)
        EXPECT_EQ(request->data->at(at), '\x47') << at;

    // The next photo replaces the picture; the TV is not told to play anything new.
    const auto actions = simulated->actions();
    ASSERT_TRUE(started(loop.await(running->showPhoto(photo("blue"), "Two", true, tv))));
    EXPECT_EQ(simulated->currentURI(), url);
    EXPECT_EQ(running->server().slideshows().stream(tv.controlURL), stream);
    EXPECT_EQ(stream->title(), "Two");
    const auto after = simulated->actions();
    ASSERT_GE(after.size(), actions.size());
    for (auto action = after.begin() + static_cast<std::ptrdiff_t>(actions.size()); action != after.end(); ++action)
        EXPECT_TRUE(action->starts_with("Get")) << *action;
}

}  // namespace
}  // namespace vistagon
