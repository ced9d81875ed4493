// The listening, photo, slideshow and relay routes of a started media server, and its lookups of those URLs.
#include "VistagonServer/Server/ServedStreamRoutes.h"

#include <dirent.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <fstream>
#include <set>
#include <sstream>

#include <gtest/gtest.h>

#include "Platform/Http/HttpClient.h"
#include "Platform/ThreadPool.h"
#include "VistagonServer/Conversion/ConversionLimiter.h"
#include "VistagonServer/Conversion/FFmpeg.h"
#include "VistagonServer/Conversion/HLSRelays.h"
#include "VistagonServer/Conversion/ServedPhotos.h"
#include "VistagonServer/Conversion/SlideshowStreams.h"
#include "VistagonServer/Library/LibraryFolders.h"
#include "VistagonServer/Media/TrackChoices.h"
#include "VistagonServer/Server/MediaServer.h"
#include "VistagonServer/Server/TrackServing.h"
#include "tests/support/Commands.h"
#include "tests/support/Eventually.h"
#include "tests/support/ExternalTools.h"
#include "tests/support/LoopThread.h"
#include "tests/support/LoopbackHttp.h"
#include "tests/support/StalledHttpClient.h"
#include "tests/support/TestSupport.h"

namespace vistagon::server {
namespace {

namespace fs = std::filesystem;
using test::eventually;
using namespace std::string_literals;

// Control URLs stand for TVs here: photos, slideshows and relays are registered under them, so two
// streams that must exist side by side need two different URLs.
const std::string television = "http://127.0.0.9:1400/control";
const std::string otherTelevision = "http://127.0.0.8:1400/control";

// FFmpeg processes this test process started that still exist, zombies included.
int ffmpegChildren() {
    int count = 0;
    if (DIR* processes = ::opendir("/proc")) {
        // Entries that are no process have no stat file of this form, so the reads below fail and
        // they are passed over. The same happens to a process that vanishes during the walk.
        while (const auto* entry = ::readdir(processes)) {
            std::ifstream stat(std::string("/proc/") + entry->d_name + "/stat");
            std::string pid, name, state;
            long parent = 0;
            // The line begins with the process number, the name in parentheses, the state and the
            // parent. A name containing a blank shifts the fields, but such a process is not the
            // one looked for.
            if (stat >> pid >> name >> state >> parent && parent == ::getpid() && name == "(ffmpeg)")
                ++count;
        }
        ::closedir(processes);
    }
    return count;
}

// Starts one real media server for all tests of the suite, with a library holding a single clip.
// That clip is therefore video 1 in every URL below.
class ServedStreamRoutesTest : public testing::Test {
protected:
    static void SetUpTestSuite() {
        // Static, like the choices below, so that it outlives this function: the server goes on
        // using the files and the choices until the suite is torn down.
        static const test::TemporaryFolder folder;
        const auto library = fs::path(LibraryFolders::canonicalPath(folder.path())) / "Library";
        fs::create_directories(library);
        // Exactly 10 seconds long, which the expected listening lengths rely on: a start offset of
        // 4 leaves 6 seconds.
        const auto clip = test::ffmpegFixture("listening-10s.mkv",
                                              {"-f", "lavfi", "-i", "testsrc=size=160x120:rate=10", "-f", "lavfi", "-i",
                                               "sine=frequency=440", "-t", "10", "-c:v", "mpeg4", "-c:a", "ac3"});
        fs::copy_file(clip, library / "Clip.mkv");
        static TrackChoices choices(folder / "TrackChoices.json");
        loop_ = new test::LoopThread;
        running_ =
            MediaServer::configure(loop_->executor(), {library}, "127.0.0.1", test::unusedLoopbackPort(), choices)
                .start(false);
    }
    static void TearDownTestSuite() {
        // The order matters: stopping runs on the loop and is waited for, then the server is
        // released, and only then may the loop that drives it go.
        loop_->await(running_->stop());
        running_.reset();
        delete loop_;
    }

    static const MediaServer& server() { return running_->server(); }
    // The suite shares one server, whose registries close for good when it stops: a test drops its TVs' streams.
    static void dropStreams() {
        // Replacing with null takes the slideshow out of the registry and hands it back, so
        // closing it is left to the caller. A null result means that this TV had none.
        if (const auto stream = server().slideshows().replace(television, nullptr))
            stream->close();
        server().relays().relay(television, nullptr);
        server().relays().relay(otherTelevision, nullptr);
    }
    static std::string url(const std::string& path) { return server().url() + path; }
    static HttpClientResponse get(const std::string& path) { return test::sendHttp(HttpClientRequest::get(url(path))); }

    static inline test::LoopThread* loop_ = nullptr;
    static inline std::shared_ptr<server::StartedMediaServer> running_;
};

TEST_F(ServedStreamRoutesTest, ListeningIsRawPCMFromTheStartOffset) {
    test::TemporaryFolder folder;
    // Only a usable offset shortens the sound: 4 leaves 6.0 and 1.5 leaves 8.5 of the 10 seconds.
    // Text, a negative number and NaN are not refused but play from the start.
    for (const auto& [query, seconds] : std::vector<std::pair<std::string, double>>{
             {"?from=4", 6.0}, {"?from=abc", 10.0}, {"?from=-1", 10.0}, {"?from=NaN", 10.0}, {"?from=1.5", 8.5}}) {
        const auto response = get("/listen/1" + query);
        ASSERT_EQ(response.status, 200) << query;
        EXPECT_EQ(response.headers.get("Content-Type"), "audio/L16;rate=48000;channels=2;endianness=little-endian");
        EXPECT_EQ(response.headers.get("Cache-Control"), "no-store");
        EXPECT_EQ(response.headers.get("Transfer-Encoding"), "chunked");
        // The response is produced while it is sent, so its length is not announced and chunks
        // mark its end.
        EXPECT_FALSE(response.headers.get("Content-Length"));
        const auto raw = folder / "sound.raw";
        test::writeFile(raw, response.body);
        // Raw samples carry no header, so sox has to be told the format that the Content-Type
        // promised. At 48000 frames of 4 bytes, one second is 192000 bytes. The stat effect writes
        // its figures to standard error.
        const auto stat = test::runCommand(
            {"sox", "-t", "raw", "-r", "48000", "-c", "2", "-e", "signed", "-b", "16", raw.string(), "-n", "stat"});
        ASSERT_EQ(stat.exitStatus, 0) << stat.standardError;
        const auto at = stat.standardError.find("Length (seconds):");
        ASSERT_NE(at, std::string::npos) << stat.standardError;
        // The label searched for is 17 characters long, so the number begins after it; std::stod
        // skips the blanks in between.
        EXPECT_NEAR(std::stod(stat.standardError.substr(at + 17)), seconds, 0.05) << query;
    }
}

TEST_F(ServedStreamRoutesTest, AListenerLeavingEndsItsFFmpeg) {
    // Other tests' programs may still be on their way out; none is added for good.
    const int before = ffmpegChildren();
    auto request = HttpClientRequest::get(url("/listen/1"));
    // Returning false at the first piece of the body breaks the transfer off, just as a listener
    // who leaves would, while the sound is still coming.
    request.onBody = [](std::string_view) { return false; };
    EXPECT_EQ(test::sendHttp(std::move(request)).status, 200);
    // Zombies count too, so the program must have been reaped and not merely ended. The comparison
    // is "at most" because leftovers from earlier tests may disappear in the meantime.
    EXPECT_TRUE(eventually([before] { return ffmpegChildren() <= before; }));
}

TEST_F(ServedStreamRoutesTest, ListeningWithoutFFmpegIsUnavailable) {
    test::TemporaryFolder folder;
    // Points FFmpeg at a path where nothing exists, for the length of this test only. The failed
    // start has to show in the status, so it must be noticed before a 200 goes out.
    const FFmpeg::ScopedLocation missing(folder / "no-ffmpeg");
    EXPECT_EQ(get("/listen/1").status, 503);
}

TEST_F(ServedStreamRoutesTest, PhotosSlideshowsAndRelaysAreFoundByTheirUUIDOnly) {
    const ServedPhoto photo{UUID::random(), "Beach", "\xFF\xD8 jpeg bytes"};
    server().photos().show(television, photo);
    const auto id = photo.id.uuidString();
    const auto served = get("/photo/" + id + ".jpg");
    EXPECT_EQ(served.status, 200);
    EXPECT_EQ(served.body, photo.data);
    EXPECT_EQ(served.headers.get("Content-Type"), "image/jpeg");
    EXPECT_EQ(served.headers.get("Cache-Control"), "no-store");

    auto stream = std::make_shared<SlideshowStream>(photo);
    server().slideshows().replace(television, stream);
    // Without a playlist the relay counts as live; the one below has a playlist with a length of
    // 24.5 seconds and counts as recorded. They sit under different TVs so that neither takes the
    // other's place.
    const auto live = server().relays().relay(television, std::make_shared<HLSRelay>("http://127.0.0.1:1/l.m3u8", "L"));
    const auto recorded = server().relays().relay(
        "http://127.0.0.8:1400/control",
        std::make_shared<HLSRelay>("http://127.0.0.1:1/r.m3u8", "R",
                                   HLSPlaylist{24.5, std::nullopt, "http://127.0.0.1:1/sound.m3u8", std::nullopt}));
    const auto slideshowID = stream->id().uuidString();
    // HEAD suffices to prove that the route finds the stream, and it avoids waiting on a body that
    // has no end of its own.
    EXPECT_EQ(test::sendHttp(HttpClientRequest::head(url("/slideshow/" + slideshowID + ".ts"))).status, 200);
    EXPECT_EQ(test::sendHttp(HttpClientRequest::head(url("/hls/" + live->uuidString() + ".ts"))).status, 200);
    EXPECT_EQ(get("/listen/hls/" + recorded->uuidString()).status, 200);

    // Each path misses by one thing: a wrong or absent extension, an unknown or malformed
    // identifier, or a live relay asked for listening, which is offered for recorded ones only.
    for (const auto& path : std::vector<std::string>{
             "/photo/" + id + ".png", "/photo/" + id, "/photo/" + UUID::random().uuidString() + ".jpg",
             "/photo/not-a-uuid.jpg", "/slideshow/" + slideshowID, "/hls/" + live->uuidString() + ".m3u8",
             "/hls/" + UUID::random().uuidString() + ".ts", "/listen/hls/" + live->uuidString(),
             "/listen/hls/" + recorded->uuidString() + ".ts", "/listen/99", std::string("/listen/x")})
        EXPECT_EQ(get(path).status, 404) << path;

    dropStreams();
}

TEST_F(ServedStreamRoutesTest, LookupsNameWhatTheURLsStandFor) {
    const auto base = server().url();
    const ServedPhoto photo{UUID::random(), "Harbour", "jpeg"};
    server().photos().show(television, photo);
    auto stream = std::make_shared<SlideshowStream>(ServedPhoto{UUID::random(), "First", "jpeg"});
    server().slideshows().replace(television, stream);
    const auto live = *server().relays().relay(television, std::make_shared<HLSRelay>("https://o/live.m3u8", "Live"));
    // The playlist names a low and a high variant besides the relay's own link, so that the checks
    // below can tell which of the three links each lookup returns.
    const auto recorded = *server().relays().relay(
        "http://127.0.0.8:1400/control",
        std::make_shared<HLSRelay>("https://o/vod.m3u8", "VOD",
                                   HLSPlaylist{24.5, 800000, "https://o/low.m3u8", "https://o/hd.m3u8"}));
    const auto photoURL = base + "/photo/" + photo.id.uuidString() + ".jpg";
    const auto slideshowURL = base + "/slideshow/" + stream->id().uuidString() + ".ts";
    const auto liveURL = base + "/hls/" + live.uuidString() + ".ts";
    const auto recordedURL = base + "/hls/" + recorded.uuidString() + ".ts";
    const auto goneURL = base + "/photo/" + UUID::random().uuidString() + ".jpg";
    // Carries a UUID that is registered, but under another host. Lookups must therefore compare
    // the server's address and not just the path.
    const auto foreignURL = "http://10.0.0.1:8200/hls/" + recorded.uuidString() + ".ts";

    EXPECT_EQ(server().title(photoURL), "Harbour");
    EXPECT_EQ(server().title(slideshowURL), "First");
    // The URL stays the same while the slideshow moves on, so its title has to come from the photo
    // shown now, not from the one it began with.
    stream->show(ServedPhoto{UUID::random(), "Second", "jpeg"});
    EXPECT_EQ(server().title(slideshowURL), "Second");
    EXPECT_EQ(server().title(liveURL), "Live");
    EXPECT_EQ(server().title(base + "/video/1"), "Clip");
    EXPECT_EQ(server().title(goneURL), std::nullopt);
    EXPECT_EQ(server().title(foreignURL), std::nullopt);
    EXPECT_EQ(server().title(std::nullopt), std::nullopt);

    // A photo URL is recognised by its form, even when no such photo is served any more and its
    // title is gone. A slideshow URL counts as a photo only while the slideshow is registered, as
    // the end of this test shows.
    EXPECT_TRUE(server().isPhoto(goneURL));
    EXPECT_TRUE(server().isPhoto(slideshowURL));
    EXPECT_TRUE(server().isSlideshow(slideshowURL));
    EXPECT_FALSE(server().isSlideshow(photoURL));
    EXPECT_TRUE(server().hasSlideshow(television));
    EXPECT_FALSE(server().hasSlideshow("http://127.0.0.7:1400/control"));

    EXPECT_EQ(server().relayLink(liveURL), "https://o/live.m3u8");
    // Both kinds of relay have a link, but the recorded lookups must refuse a live one instead of
    // returning that link.
    EXPECT_EQ(server().recordedRelayLink(liveURL), std::nullopt);
    EXPECT_FALSE(server().isRecordedRelay(liveURL));
    EXPECT_EQ(server().recordedRelayLink(recordedURL), "https://o/vod.m3u8");
    EXPECT_EQ(server().recordedRelaySoundLink(recordedURL), "https://o/low.m3u8");
    EXPECT_EQ(server().relayLink(foreignURL), std::nullopt);

    // Maps what a TV plays to what can be heard along with it: a library video or a recorded
    // relay. Live relays, photos and other hosts' URLs have no listening URL.
    EXPECT_EQ(server().listeningURL(base + "/video/1"), base + "/listen/1");
    EXPECT_EQ(server().listeningURL(recordedURL), base + "/listen/hls/" + recorded.uuidString());
    EXPECT_EQ(server().listeningURL(liveURL), std::nullopt);
    EXPECT_EQ(server().listeningURL(photoURL), std::nullopt);
    EXPECT_EQ(server().listeningURL(foreignURL), std::nullopt);

    dropStreams();
    EXPECT_EQ(server().title(slideshowURL), std::nullopt);
    EXPECT_FALSE(server().isPhoto(slideshowURL));
}

// Stands in for FFmpeg: notes its process at its start and at its SIGTERM, takes no input and writes zeros until
// it is ended. The shell waits for its writer with `wait`, which a trapped signal interrupts at once.
constexpr std::string_view endlessFFmpeg = R"(#!/bin/sh
folder=$(dirname "$0")
echo $$ >> "$folder/starts"
trap 'echo $$ >> "$folder/ended"; exit 143' TERM
while :; do
  head -c 1048576 /dev/zero & wait $!
  sleep 0.02 & wait $!
done
)";

// Every route that starts FFmpeg, behind a cap of 3 places per address whose writes may wait 0.3 s.
class ConversionCapTest : public testing::Test {
protected:
    // The guard reports here whether it is being held, possibly from another thread, which is why
    // the flag is atomic. The context below receives this guard, so conversions of the server show
    // up in held_.
    ConversionCapTest() : guard_([this](bool held) { held_ = held; }) {
        const auto script = folder_ / "ffmpeg";
        test::writeFile(script, endlessFFmpeg);
        ::chmod(script.c_str(), 0755);
        const auto clip = folder_ / "Clip.mkv";
        fs::copy_file(test::ffmpegFixture("listening-10s.mkv",
                                          {"-f", "lavfi", "-i", "testsrc=size=160x120:rate=10", "-f", "lavfi", "-i",
                                           "sine=frequency=440", "-t", "10", "-c:v", "mpeg4", "-c:a", "ac3"}),
                      clip);
        // From here on, every conversion runs the script. It writes its notes next to itself, so
        // they land in this test's own folder.
        location_.emplace(script);

        live_ = *relays_->relay(television, std::make_shared<HLSRelay>("http://127.0.0.1:1/live.m3u8", "Live"));
        recorded_ = *relays_->relay(
            "http://127.0.0.8:1400/control",
            std::make_shared<HLSRelay>("http://127.0.0.1:1/vod.m3u8", "VOD",
                                       HLSPlaylist{24.5, std::nullopt, "http://127.0.0.1:1/low.m3u8", std::nullopt}));
        slideshow_ = std::make_shared<SlideshowStream>(ServedPhoto{UUID::random(), "Photo", "jpeg"});
        slideshows_->replace(television, slideshow_);

        // Wires up the routes without a whole media server, so that the test keeps its own handle
        // on the limiter, the relays, the slideshows and the guard. The base address is not the
        // one listened on; requests reach the routes by their path alone.
        const auto context = std::make_shared<const ServedStreamsContext>(
            ServedStreamsContext{ServedVideos({Movie::make(clip).value()}, {"Clip.mkv"}, "http://192.0.2.7:8200",
                                              nullptr, std::make_shared<VideoStreams>()),
                                 serving_, std::make_shared<ThreadPool>(2), relays_, std::make_shared<ServedPhotos>(),
                                 slideshows_, limiter_, guard_});
        auto router = std::make_shared<HttpRouter>();
        registerMediaServerRoutes(*router, servedStreamHandlers(context));
        server_ = std::make_unique<test::LoopbackHttpServer>(std::move(router), HttpServerConfiguration{}, 2);
    }
    // Ends the relays and slideshows while the server and the other members still exist, since
    // members are destroyed only after this body has run.
    ~ConversionCapTest() override {
        relays_->closeAll();
        slideshows_->closeAll();
    }

    // The processes noted in a file of the script's.
    std::set<std::string> processes(const std::string& name) const {
        std::set<std::string> noted;
        std::istringstream text(test::readFile(folder_ / name));
        for (std::string line; std::getline(text, line);)
            noted.insert(line);
        return noted;
    }

    test::TemporaryFolder folder_;
    std::optional<FFmpeg::ScopedLocation> location_;
    // Must stay above guard_, whose callback writes to it: members are built from top to bottom
    // and destroyed in reverse, so the flag exists for as long as the guard does.
    std::atomic<bool> held_{false};
    SleepGuard guard_;
    TrackChoices choices_{folder_ / "TrackChoices.json"};
    TrackServing serving_{choices_};
    std::shared_ptr<ConversionLimiter> limiter_ =
        std::make_shared<ConversionLimiter>(3, 8, std::chrono::milliseconds(300));
    std::shared_ptr<HLSRelays> relays_ = std::make_shared<HLSRelays>();
    std::shared_ptr<SlideshowStreams> slideshows_ = std::make_shared<SlideshowStreams>();
    UUID live_;
    UUID recorded_;
    std::shared_ptr<SlideshowStream> slideshow_;
    std::unique_ptr<test::LoopbackHttpServer> server_;
};

// Runs the same scenario on each converting route in turn. Every round has to end with all places
// free, or the next route would serve fewer than 3 clients.
TEST_F(ConversionCapTest, SixteenSlowListenersFromOneAddressAreThreeServedAndStalledOnesGiveTheirPlacesBack) {
    // The s suffix makes the first element a std::string like the others; a braced list in a
    // range-for needs a single element type.
    for (const auto& path :
         {"/listen/1"s, "/listen/hls/" + recorded_.uuidString(), "/hls/" + live_.uuidString() + ".ts",
          "/hls/" + recorded_.uuidString() + ".ts", "/slideshow/" + slideshow_->id().uuidString() + ".ts"}) {
        SCOPED_TRACE(path);
        // The notes add up over the rounds, so each round counts from here: with 3 starts per
        // route, the second begins at 3 and the fifth at 12.
        const auto started = processes("starts").size();
        std::vector<std::unique_ptr<test::StalledHttpClient>> clients;
        int served = 0;
        int refused = 0;
        // The clients are kept in the vector, so all 16 connections stay open through the checks.
        // Reading each head before the next client connects settles who gets a place: the first 3
        // are served and the other 13 refused.
        for (int client = 0; client < 16; ++client) {
            clients.push_back(std::make_unique<test::StalledHttpClient>(server_->port(), "GET", path));
            const auto head = clients.back()->head();
            const auto status = test::StalledHttpClient::status(head);
            // Routes may answer with the full or the partial status; both mean that a place was
            // taken.
            if (status == "200" || status == "206") {
                ++served;
            } else {
                EXPECT_EQ(status, "503") << head;
                EXPECT_NE(head.find("\r\nRetry-After: 2\r\n"), std::string::npos) << head;
                ++refused;
            }
        }
        EXPECT_EQ(served, 3);
        EXPECT_EQ(refused, 13);
        // A HEAD starts nothing, so it needs no place.
        EXPECT_EQ(test::sendHttp(HttpClientRequest::head(server_->url(path))).status, 200);
        // Polled, because a response head can arrive before the script has written its note.
        EXPECT_TRUE(eventually([&] { return processes("starts").size() == started + 3; }));

        // Nobody reads: each served response gives its place and its FFmpeg up while its connection stays open.
        EXPECT_TRUE(
            eventually([&] { return limiter_->activeCount() == 0 && processes("ended") == processes("starts"); }));
        // The guard may be let go slightly after the last place, so this is awaited separately.
        EXPECT_TRUE(eventually([&] { return !held_; }));
        // Counted again at the end: neither the 13 refusals, the HEAD nor the places given back
        // may have started another process.
        EXPECT_EQ(processes("starts").size(), started + 3);
    }
}

}  // namespace
}  // namespace vistagon::server
