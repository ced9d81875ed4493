// Playing on a Cast device through the running media server, against the npm castv2 package's receiver scripted as
// a Default Media Receiver (tests/peers/cast-receiver.mjs) on loopback.
#include "VistagonServer/Playback/RunningMediaServer.h"

#include <algorithm>

#include <gtest/gtest.h>

#include "Platform/Defaults.h"
#include "VistagonServer/Conversion/ServedPhotos.h"
#include "VistagonServer/Conversion/SlideshowStreams.h"
#include "VistagonServer/Library/LibraryFolders.h"
#include "VistagonServer/Media/TrackChoices.h"
#include "VistagonServer/Playback/PlaybackErrors.h"
#include "VistagonServer/Playback/PlaybackMediaServer.h"
#include "VistagonServer/Playback/PlaybackMonitor.h"
#include "VistagonServer/Playback/PlaybackResumeStore.h"
#include "VistagonServer/Simulator/SimulatedTelevisionXml.h"
#include "tests/VistagonServer/Media/DVDFixture.h"
#include "tests/VistagonServer/Playback/PlaybackTestSupport.h"
#include "tests/VistagonServer/Television/CastTestReceiver.h"
#include "tests/support/ExternalTools.h"
#include "tests/support/TestSupport.h"

namespace vistagon {
namespace {

using Json = nlohmann::json;
namespace fs = std::filesystem;

std::string bluePhoto() {
    return test::readFile(test::ffmpegFixture(
        "cast-playback-photo.jpg", {"-f", "lavfi", "-i", "color=blue:s=64x48", "-frames:v", "1", "-update", "1"}));
}

// A started server over a small library, and a Cast TV whose receiver the test scripts with `flags`.
class CastPlayback : public testing::Test {
protected:
    void start(std::vector<std::string> flags = {}) {
        peer = std::make_unique<test::CastPeerReceiver>(folder / "peer", certificate, std::move(flags));
        ASSERT_TRUE(peer->ready());
        // A Cast id of its own per test: the process's connections pin each receiver's key under its id.
        const auto id = "playback-" + folder.path().filename().string();
        tv = Television::castReceiver({id, "Den", std::nullopt, peer->endpoint()});
        library = fs::path(LibraryFolders::canonicalPath(folder.path())) / "Library";
        fs::create_directories(library);
        const auto clip = test::ffmpegFixture(
            "cast-playback-3s.mp4", {"-f", "lavfi", "-i", "testsrc=size=160x120:rate=10", "-t", "3", "-c:v", "mpeg4"});
        fs::copy_file(clip, library / "Clip.MP4");
        for (const char* name : {"Film.mkv", "Film.srt", "Other.mov"})
            test::writeFile(library / name, "a file with a video's name");
        auto configured =
            PlaybackMediaServer::configure(io.get_executor(), {library}, "127.0.0.1", simulator::freePort("127.0.0.1"),
                                           history, choices, defaults, 5.0, clock);
        running = RunningMediaServer::start(configured, false, clock);
    }
    ~CastPlayback() override {
        if (!running)
            return;
        // The receiver goes with the fixture and its session's channel closes with it; a fresh one is made for
        // the next receiver of the same id.
        run(running->stop());
        // A sample the monitor gave up on may still wait on the Cast thread, holding work on this loop: the loop
        // must outlive it.
        io.restart();
        io.run_for(std::chrono::seconds(10));
    }

    template <typename T>
    T run(boost::asio::awaitable<T> operation) {
        return test::drive(io, clock, std::move(operation));
    }
    std::int64_t idOf(const char* name) const {
        const auto& movies = running->server().movies();
        const auto found = std::find_if(movies.begin(), movies.end(),
                                        [&](const Movie& movie) { return movie.file.filename() == name; });
        return found == movies.end() ? 0 : found - movies.begin() + 1;
    }
    std::vector<Json> loads() const {
        std::vector<Json> heard;
        for (auto& payload : peer->heard("urn:x-cast:com.google.cast.media"))
            if (payload["type"] == "LOAD")
                heard.push_back(std::move(payload));
        return heard;
    }
    void save(const char* name, std::int64_t seconds) {
        history->record(TelevisionPlayback{TelevisionPlaybackState::playing, std::nullopt, seconds, 3600, {}},
                        VideoURL::file(library / name), 0);
    }

    test::TemporaryFolder folder;
    test::CastCertificate certificate = test::makeCastCertificate(folder.path(), "receiver");
    std::unique_ptr<test::CastPeerReceiver> peer;
    boost::asio::io_context io;
    test::ManualClock clock;
    TrackChoices choices{folder / "TrackChoices.json"};
    Defaults defaults{folder / "defaults.json"};
    std::shared_ptr<PlaybackResumeStore> history = std::make_shared<PlaybackResumeStore>(folder / "history", clock);
    fs::path library;
    std::shared_ptr<RunningMediaServer> running;
    Television tv;
};

TEST_F(CastPlayback, TheReceiverLoadsTheFileItPlaysAndAConversionOfTheRest) {
    start();
    struct Case {
        const char* name;
        const char* route;
        const char* contentType;
    };
    const Case cases[] = {{"Clip.MP4", "/file", "video/mp4"},
                          {"Other.mov", "/file", "video/mp4"},
                          {"Film.mkv", "/index.m3u8", "application/x-mpegURL"}};
    for (const auto& [name, route, contentType] : cases) {
        const auto id = idOf(name);
        ASSERT_NE(id, 0) << name;
        EXPECT_EQ(run(running->play(id, tv, false)), PlaybackResult::playing()) << name;
        const auto load = loads().back();
        const auto url = running->server().url() + "/cast/" + std::to_string(id) + route;
        EXPECT_EQ(load["media"]["contentId"], url) << name;
        EXPECT_EQ(load["media"]["contentType"], contentType) << name;
        EXPECT_EQ(load["media"]["metadata"]["title"], fs::path(name).stem().string()) << name;
        EXPECT_EQ(load["currentTime"], 0) << name;
        EXPECT_TRUE(run(running->monitor().isMonitoring(tv.controlURL))) << name;
    }
    const auto all = loads();
    ASSERT_EQ(all.size(), 3u) << peer->log();
    // The clip's length is read from its header; the fake files have none.
    EXPECT_NEAR(all[0]["media"]["duration"].get<double>(), 3, 0.2);
    EXPECT_FALSE(all[1]["media"].contains("duration"));
    EXPECT_FALSE(all[0]["media"].contains("tracks"));
    EXPECT_FALSE(all[0].contains("activeTrackIds"));
    // The subtitle file beside the film becomes its one text track, shown from the start.
    const auto& film = all[2];
    ASSERT_EQ(film["media"]["tracks"].size(), 1u) << film;
    EXPECT_EQ(film["media"]["tracks"][0]["trackId"], 1);
    EXPECT_EQ(film["media"]["tracks"][0]["trackContentId"],
              running->server().url() + "/cast/" + std::to_string(idOf("Film.mkv")) + "/subtitles.vtt");
    EXPECT_FALSE(film["media"]["tracks"][0].contains("language"));
    EXPECT_EQ(film["activeTrackIds"], Json::array({1}));
    // The file played on Cast is one of the server's videos: a seek reaches it through the receiver.
    EXPECT_EQ(run(running->seek(tv, 2)), 2);
}

TEST_F(CastPlayback, ACopiedDiscIsRefusedBeforeAnythingIsSent) {
    if (const auto missing = test::dvdFixtureMissingTools(); !missing.empty())
        GTEST_SKIP() << missing;
    start();
    run(running->stop());
    running.reset();
    fs::copy_file(test::dvdFixture().image, library / "Disc.iso");
    auto configured =
        PlaybackMediaServer::configure(io.get_executor(), {library}, "127.0.0.1", simulator::freePort("127.0.0.1"),
                                       history, choices, defaults, 5.0, clock);
    running = RunningMediaServer::start(configured, false, clock);
    ASSERT_NE(idOf("Disc.iso"), 0);
    EXPECT_THROW(run(running->play(idOf("Disc.iso"), tv, false)), DiscOnCast);
    EXPECT_EQ(peer->heard(), std::vector<Json>{}) << peer->log();
}

// The start position travels in the load; the receiver's answer is the only check.
TEST_F(CastPlayback, ASavedPositionIsLoadedAndCheckedAgainstTheAnswer) {
    struct Case {
        const char* flag;
        PlaybackResult expected;
    };
    const Case cases[] = {
        {"--load-offset=5.9", PlaybackResult::resumed(300)},
        {"--load-offset=11", PlaybackResult::resumeUnavailable(300, "The Cast device started elsewhere.")},
    };
    for (const auto& [flag, expected] : cases) {
        start({flag});
        save("Film.mkv", 300);
        EXPECT_EQ(run(running->play(idOf("Film.mkv"), tv, false)), expected) << flag;
        ASSERT_EQ(loads().size(), 1u) << peer->log();
        EXPECT_EQ(loads()[0]["currentTime"], 300) << flag;
        // The monitor follows from where the receiver started, never below the saved position.
        EXPECT_GE(history->load(VideoURL::file(library / "Film.mkv"))->seconds, 300) << flag;
        run(running->stop());
        running.reset();
        fs::remove_all(library);
    }
}

TEST_F(CastPlayback, FromTheStartLoadsAtZeroAndForgetsTheSavedPosition) {
    start();
    save("Film.mkv", 300);
    EXPECT_EQ(run(running->play(idOf("Film.mkv"), tv, true)), PlaybackResult::playing());
    EXPECT_EQ(loads().back()["currentTime"], 0);
    EXPECT_EQ(history->resumePosition(VideoURL::file(library / "Film.mkv")), std::nullopt);
}

TEST_F(CastPlayback, PhotosAndLinksAreLoadedAsTheyAre) {
    start();
    // A slideshow step is a single photo on Cast: there is no stream to change.
    for (const bool inSlideshow : {false, true}) {
        EXPECT_EQ(run(running->showPhoto(bluePhoto(), "Blue", inSlideshow, tv)), PlaybackResult::playing());
        const auto load = loads().back();
        const auto url = load["media"]["contentId"].get<std::string>();
        const auto prefix = running->server().url() + "/photo/";
        ASSERT_TRUE(url.starts_with(prefix) && url.ends_with(".jpg")) << url;
        const auto id = UUID::parse(url.substr(prefix.size(), url.size() - prefix.size() - 4));
        ASSERT_TRUE(id) << url;
        EXPECT_EQ(id->uuidString(), url.substr(prefix.size(), 36));
        EXPECT_TRUE(running->server().photos().photo(*id)) << url;
        EXPECT_EQ(load["media"]["contentType"], "image/jpeg");
        EXPECT_EQ(load["media"]["metadata"]["title"], "Blue");
        EXPECT_FALSE(running->server().slideshows().stream(tv.controlURL));
    }
    // A link goes to the receiver unchecked, titled after its path when no title is given; nothing is monitored.
    const std::string link = "http://127.0.0.1:9/live/news_channel/index.m3u8?token=1";
    EXPECT_EQ(run(running->playStream(link, std::nullopt, tv, false)), PlaybackResult::playing());
    EXPECT_EQ(loads().back()["media"]["contentId"], link);
    EXPECT_EQ(loads().back()["media"]["contentType"], "application/x-mpegURL");
    EXPECT_EQ(loads().back()["media"]["metadata"]["title"], "news channel");
    EXPECT_EQ(loads().back()["currentTime"], 0);
    run(running->playStream("ftp://example.invalid/clip.mp4", "Elsewhere", tv, false));
    EXPECT_EQ(loads().back()["media"]["contentId"], "ftp://example.invalid/clip.mp4");
    EXPECT_EQ(loads().back()["media"]["metadata"]["title"], "Elsewhere");
    EXPECT_FALSE(run(running->monitor().isMonitoring(tv.controlURL)));
}

TEST_F(CastPlayback, AReceiverThatStaysIdleIsAwaited) {
    start({"--load-state=IDLE"});
    EXPECT_EQ(run(running->showPhoto(bluePhoto(), "Blue", false, tv)), PlaybackResult::awaitingPlayback());
    EXPECT_EQ(run(running->playStream("https://example.invalid/a.m3u8", std::nullopt, tv, false)),
              PlaybackResult::awaitingPlayback());
}

}  // namespace
}  // namespace vistagon
