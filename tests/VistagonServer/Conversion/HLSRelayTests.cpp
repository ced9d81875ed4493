// HLS relays: the link check, resolving a link against a loopback origin, and the relay's answers behind the real
// HTTP server with a script standing in for FFmpeg (and the real FFmpeg and origin once).
#include "VistagonServer/Conversion/HLSRelay.h"

#include <sys/stat.h>

#include <atomic>
#include <future>
#include <regex>
#include <thread>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <gtest/gtest.h>

#include "Platform/Http/HttpClient.h"
#include "Platform/Http/HttpRouter.h"
#include "VistagonServer/Conversion/ConversionLimiter.h"
#include "VistagonServer/Conversion/FFmpeg.h"
#include "VistagonServer/Conversion/SleepGuard.h"
#include "VistagonServer/Conversion/TranscodedStream.h"
#include "tests/fakes/RecordingBodyWriter.h"
#include "tests/support/AsyncTestSupport.h"
#include "tests/support/BackgroundProgram.h"
#include "tests/support/Commands.h"
#include "tests/support/Eventually.h"
#include "tests/support/LoopbackHttp.h"
#include "tests/support/TestSupport.h"

namespace vistagon {
namespace {

namespace asio = boost::asio;
namespace fs = std::filesystem;
using test::eventually;

HttpHeaders ranged(std::string_view range) {
    HttpHeaders headers;
    headers.set("Range", range);
    return headers;
}

TEST(HLSRelayTest, OnlyDirectHTTPLinksToM3U8PlaylistsAreRelayed) {
    // Scheme and extension match in any letter case. Query and fragment are left out of the check,
    // and slashes at the end of the path are ignored.
    for (const auto* link : {"http://example.com/live.m3u8", "HTTPS://EXAMPLE.COM/A/B.M3U8?token=1",
                             "https://127.0.0.1:8443/x/index.m3u8#t", "https://example.com/live.m3u8/",
                             "https://example.com/a/live.m3u8//?t=1"})
        EXPECT_NO_THROW(HLSRelay::validate(link)) << link;
    // These fail for different reasons: another scheme, no host, another extension, nothing before
    // ".m3u8", a further path part after it, no scheme at all, or a space in the host.
    for (const auto* link : {"ftp://example.com/live.m3u8", "file:///tmp/live.m3u8", "http:///live.m3u8",
                             "https://example.com/live.m3u", "https://example.com/manifest.mpd",
                             "https://example.com/.m3u8", "https://example.com/.m3u8/", "https://example.com/",
                             "https://example.com/live.m3u8/x", "live.m3u8", "", "https://exa mple.com/live.m3u8"}) {
        // A plain throw check could not look at the error, and both its kind and its text matter
        // here.
        try {
            HLSRelay::validate(link);
            ADD_FAILURE() << link;
        } catch (const HLSRelayError& error) {
            EXPECT_EQ(error.kind(), HLSRelayError::Kind::invalidURL);
            EXPECT_STREQ(error.what(), "Enter a direct HTTP or HTTPS HLS link ending in .m3u8.");
        }
    }
}

TEST(HLSRelayTest, ErrorsSayWhatWentWrong) {
    EXPECT_STREQ(HLSRelayError(HLSRelayError::Kind::missingFFmpeg).what(),
                 "Vistagon needs FFmpeg to play HLS streams. Vistagon\u2019s copy of FFmpeg is missing. Reinstall "
                 "Vistagon.");
    EXPECT_STREQ(HLSRelayError(HLSRelayError::Kind::ended).what(), "The HLS relay ended before playback could start.");

    test::TemporaryFolder folder;
    // This override lasts to the end of the test, so FFmpeg is missing for both relays below. The
    // second one still reports the link, which proves the order of the two checks.
    const FFmpeg::ScopedLocation missing(folder.path() / "no-ffmpeg");
    try {
        HLSRelay("https://example.com/live.m3u8", "Live");
        ADD_FAILURE();
    } catch (const HLSRelayError& error) {
        EXPECT_EQ(error.kind(), HLSRelayError::Kind::missingFFmpeg);
    }
    // The link is checked first.
    try {
        HLSRelay("https://example.com/live.mpd", "Live");
        ADD_FAILURE();
    } catch (const HLSRelayError& error) {
        EXPECT_EQ(error.kind(), HLSRelayError::Kind::invalidURL);
    }
}

TEST(HLSRelayTest, LiveArgumentsReadAtTheStreamsPaceAndRecordedOnesSeek) {
    // The timeout and the protocol list stand before "-i" and so apply to the input. The list has
    // no "file", which keeps a remote playlist from opening local files.
    const std::vector<std::string> head{
        "-nostdin",    "-hide_banner", "-loglevel",           "error",
        "-rw_timeout", "10000000",     "-protocol_whitelist", "http,https,tcp,tls,crypto"};
    // The question mark makes the sound optional, so a stream without audio still plays; a missing
    // video stream is an error.
    const std::vector<std::string> input{"-i", "https://o/a.m3u8", "-map", "0:v:0", "-map", "0:a:0?", "-c", "copy"};
    const std::vector<std::string> tail{"-f", "mpegts", "pipe:1"};
    const auto join = [](std::initializer_list<std::vector<std::string>> parts) {
        std::vector<std::string> all;
        for (const auto& part : parts)
            all.insert(all.end(), part.begin(), part.end());
        return all;
    };
    // The start of 30 is ignored, because a live stream has no position to seek to. "-re" reads
    // the input at its own speed.
    EXPECT_EQ(HLSRelay::arguments("https://o/a.m3u8", 30, true), join({head, {"-re"}, input, tail}));
    // A recorded start of zero adds no "-ss". The timestamp options are there for each recorded
    // run, so a run from the middle keeps its place on the timeline.
    EXPECT_EQ(HLSRelay::arguments("https://o/a.m3u8", 0, false),
              join({head, input, {"-copyts", "-start_at_zero"}, tail}));
    // "-ss" stands before "-i", which makes FFmpeg seek in the input instead of reading and
    // dropping everything before the start.
    EXPECT_EQ(HLSRelay::arguments("https://o/a.m3u8", 12.25, false),
              join({head, {"-ss", "12.250"}, input, {"-copyts", "-start_at_zero"}, tail}));
}

// An origin of playlists on loopback, one route per case.
class PlaylistOrigin {
public:
    // The handler looks answers up when a request arrives, so routes can be added after the server
    // has started. Nothing guards the map, so a test adds its routes before it sends the first
    // request.
    PlaylistOrigin() {
        auto router = std::make_shared<HttpRouter>();
        router->get("/:name", [this](HttpRequest& request) -> asio::awaitable<HttpResponse> {
            const std::string name(request.parameter("name").value_or(""));
            const auto found = answers_.find(name);
            if (found == answers_.end())
                co_return HttpResponse(404);
            // This is a copy. Rewriting the stored answer would put the server's address in front
            // of Location again on each later request, and the redirect loop asks for the same
            // name repeatedly.
            auto response = found->second;
            if (const auto location = response.headers.get("Location"))
                response.headers.set("Location", server_->url("/" + std::string(*location)));
            co_return response;
        });
        server_ = std::make_unique<test::LoopbackHttpServer>(router);
    }
    void playlist(const std::string& name, std::string text, unsigned status = 200) {
        HttpResponse response(status, std::move(text));
        response.headers.set("Content-Type", "application/vnd.apple.mpegurl");
        answers_[name] = std::move(response);
    }
    void redirect(const std::string& name, const std::string& to) {
        HttpResponse response(302);
        response.headers.set("Location", to);
        answers_[name] = std::move(response);
    }
    std::string url(const std::string& name) const { return server_->url("/" + name); }

private:
    std::map<std::string, HttpResponse> answers_;
    // Declared last and so destroyed first, because its handler reads the answers above.
    std::unique_ptr<test::LoopbackHttpServer> server_;
};

// Each call gets a new event loop and blocks until the link is resolved.
std::optional<HLSPlaylist> resolve(const std::string& link) {
    asio::io_context io;
    return test::runAwaitable(io, HLSRelay::resolve(link));
}

constexpr std::string_view vod = "#EXTM3U\n#EXT-X-TARGETDURATION:10\n#EXTINF:10,\na.ts\n#EXTINF:10,\nb.ts\n"
                                 "#EXTINF:4.5,\nc.ts\n#EXT-X-ENDLIST\n";

// Only a complete playlist with an end tag yields a value. Every other outcome, including errors
// on the network, is an empty result rather than an exception, and the relay then treats the link
// as live.
TEST(HLSRelayTest, ResolvesRecordedPlaylistsAndTreatsEverythingElseAsLive) {
    PlaylistOrigin origin;
    origin.playlist("vod.m3u8", std::string(vod));
    origin.playlist("live.m3u8", "#EXTM3U\n#EXTINF:6,\na.ts\n");
    // low.m3u8 has no route on purpose of the check: its address is taken from the master playlist
    // alone, and only the first variant is fetched for the duration.
    origin.playlist("master.m3u8", "#EXTM3U\n#EXT-X-STREAM-INF:BANDWIDTH=5000000\nvod.m3u8\n"
                                   "#EXT-X-STREAM-INF:BANDWIDTH=800000\nlow.m3u8\n");
    // The bandwidth and duration are still found here, but neither address is kept, because the
    // sound lies in a separate rendition.
    origin.playlist("audio-master.m3u8", "#EXTM3U\n#EXT-X-MEDIA:TYPE=AUDIO,GROUP-ID=\"a\",URI=\"sound.m3u8\"\n"
                                         "#EXT-X-STREAM-INF:BANDWIDTH=5000000,AUDIO=\"a\"\nvod.m3u8\n");
    // A master that leads to another master is not followed further, although the chain would end
    // at a recorded playlist.
    origin.playlist("nested.m3u8", "#EXTM3U\n#EXT-X-STREAM-INF:BANDWIDTH=1\nmaster.m3u8\n");
    // This and the next entry carry the full recorded text, so only their status codes can make
    // them fail.
    origin.playlist("partial.m3u8", std::string(vod), 206);
    origin.playlist("unchanged.m3u8", std::string(vod), 304);
    // A lone E9 byte before a line break is not valid UTF-8, and that rejects the whole playlist.
    origin.playlist("latin1.m3u8", std::string(vod) + "#EXT-X-TITLE:Caf\xE9\n");
    origin.playlist("bom.m3u8", "\xEF\xBB\xBF" + std::string(vod));
    // Cutting 8 characters removes the real header line, so the wrong one stands in its place.
    origin.playlist("extm3u8.m3u8", "#EXTM3U8\n" + std::string(vod.substr(8)));
    origin.redirect("moved.m3u8", "vod.m3u8");
    origin.redirect("loop.m3u8", "loop.m3u8");

    // The three segments last 10 + 10 + 4.5 = 24.5 s. A plain media playlist has no bandwidth and
    // no variant addresses.
    const HLSPlaylist plain{24.5, std::nullopt, std::nullopt, std::nullopt};
    const struct {
        const char* name;
        std::optional<HLSPlaylist> expected;
    } cases[] = {
        {"vod.m3u8", plain},
        {"moved.m3u8", plain},
        {"master.m3u8", HLSPlaylist{24.5, 5000000, origin.url("low.m3u8"), origin.url("vod.m3u8")}},
        {"audio-master.m3u8", HLSPlaylist{24.5, 5000000, std::nullopt, std::nullopt}},
        {"live.m3u8", std::nullopt},
        {"nested.m3u8", std::nullopt},
        {"partial.m3u8", std::nullopt},
        {"unchanged.m3u8", std::nullopt},
        {"latin1.m3u8", std::nullopt},
        {"bom.m3u8", std::nullopt},
        {"extm3u8.m3u8", std::nullopt},
        {"loop.m3u8", std::nullopt},
        {"missing.m3u8", std::nullopt},
    };
    for (const auto& test : cases)
        EXPECT_EQ(resolve(origin.url(test.name)), test.expected) << test.name;
    // Nobody listens there any more.
    EXPECT_EQ(resolve("http://127.0.0.1:1/vod.m3u8"), std::nullopt);
}

// Notes its arguments, one run per line, and a SIGTERM; then writes zero bytes until it is ended.
constexpr std::string_view fakeFFmpeg = R"(#!/bin/sh
folder=$(dirname "$0")
echo "$*" >> "$folder/starts"
trap 'echo TERM >> "$folder/terminated"; exit 143' TERM
while :; do
  head -c 4096 /dev/zero || exit 0
  sleep 0.05 & wait $!
done
)";

class HLSRelayServingTest : public testing::Test {
protected:
    // The guard reports through the callback whether it is held, which lets tests see when the
    // machine is kept awake. The script must exist before the location points at it, and the route
    // reads the relay per request, so each test can set its own relay after the server has
    // started.
    HLSRelayServingTest() : guard_([this](bool held) { held_ = held; }) {
        const auto script = folder_.path() / "ffmpeg";
        test::writeFile(script, fakeFFmpeg);
        ::chmod(script.c_str(), 0755);
        location_.emplace(script);
        auto router = std::make_shared<HttpRouter>();
        router->get("/hls", [this](HttpRequest& request) -> asio::awaitable<HttpResponse> {
            co_return relay_->response(request, &limiter_, guard_);
        });
        server_ = std::make_unique<test::LoopbackHttpServer>(router, HttpServerConfiguration{}, 2);
    }

    // One line per FFmpeg run, in the order the runs began; empty as long as nothing has started.
    std::vector<std::string> starts() const {
        std::vector<std::string> lines;
        std::istringstream text(test::readFile(folder_.path() / "starts"));
        for (std::string line; std::getline(text, line);)
            lines.push_back(line);
        return lines;
    }
    // The script appends one line for each SIGTERM it receives, so counting line breaks counts the
    // processes that were told to stop.
    int terminations() const {
        const auto text = test::readFile(folder_.path() / "terminated");
        return static_cast<int>(std::count(text.begin(), text.end(), '\n'));
    }

    /// A GET that reads `bytes` of body (or all of it) and then leaves.
    HttpClientResponse get(std::size_t bytes = 0, std::optional<std::string> range = std::nullopt,
                           std::atomic<bool>* reading = nullptr) {
        HttpHeaders headers;
        if (range)
            headers.set("Range", *range);
        auto request = HttpClientRequest::get(server_->url("/hls"), headers);
        // Shared, so that copies of the callback go on counting in the same place.
        auto received = std::make_shared<std::size_t>(0);
        request.onBody = [received, bytes, reading](std::string_view chunk) {
            *received += chunk.size();
            if (reading)
                *reading = true;
            // Returning false ends the transfer. The count is checked per chunk, so somewhat more
            // than the requested bytes may arrive; zero means read to the end.
            return bytes == 0 || *received < bytes;
        };
        return test::sendHttp(std::move(request));
    }

    test::TemporaryFolder folder_;
    // Optional because the script has to be written first. It is destroyed before the folder that
    // holds the script.
    std::optional<FFmpeg::ScopedLocation> location_;
    // Stands before the guard, whose callback writes to it, and so exists for as long as the guard
    // does. It is atomic because the server's side sets it while the test reads it.
    std::atomic<bool> held_{false};
    SleepGuard guard_;
    ConversionLimiter limiter_;
    std::shared_ptr<HLSRelay> relay_;
    // Last, so that it goes first: its handler uses the relay, the limiter and the guard declared
    // above.
    std::unique_ptr<test::LoopbackHttpServer> server_;
};

TEST_F(HLSRelayServingTest, LiveHeadStartsNothingAndEachGetRunsItsOwnFFmpeg) {
    relay_ = std::make_shared<HLSRelay>("https://example.com/live.m3u8", "Live");
    // The DLNA flags tell a player that the stream can neither be sought (OP=00) nor counts as
    // converted (CI=0). A recorded stream has both set.
    EXPECT_EQ(relay_->contentFeatures(), "DLNA.ORG_OP=00;DLNA.ORG_CI=0");
    const auto head = test::sendHttp(HttpClientRequest::head(server_->url("/hls")));
    EXPECT_EQ(head.status, 200);
    EXPECT_EQ(head.headers.get("Content-Type"), "video/mpeg");
    EXPECT_EQ(head.headers.get("transferMode.dlna.org"), "Streaming");
    EXPECT_EQ(head.headers.get("contentFeatures.dlna.org"), "DLNA.ORG_OP=00;DLNA.ORG_CI=0");
    // A live stream has no known length, so none is announced, and the GET below uses chunked
    // transfer instead.
    EXPECT_FALSE(head.headers.get("Content-Length"));
    EXPECT_FALSE(held_);
    EXPECT_TRUE(starts().empty());

    // Two listeners at once: two processes; one leaving ends only its own.
    std::atomic<bool> firstReading = false;
    // This listener reads without limit on another thread and returns only once the relay is
    // closed. Waiting for its first chunk makes sure its FFmpeg runs before the second listener
    // arrives.
    auto first = std::async(std::launch::async, [&] { return get(0, std::nullopt, &firstReading); });
    ASSERT_TRUE(eventually([&] { return firstReading.load(); }));
    // The script writes 4096 bytes at a time, so this reader leaves after about five writes
    // (20,480 bytes).
    const auto second = get(20000);
    EXPECT_EQ(second.status, 200);
    EXPECT_EQ(second.headers.get("Transfer-Encoding"), "chunked");
    // The server notices a client that left only some time later, hence the wait. One termination
    // with one process still running shows that the first listener was not touched.
    ASSERT_TRUE(eventually([&] { return terminations() == 1 && relay_->runningCount() == 1; }));
    EXPECT_TRUE(held_);
    ASSERT_EQ(starts().size(), 2u);
    for (const auto& line : starts()) {
        EXPECT_NE(line.find(" -re -i https://example.com/live.m3u8 "), std::string::npos) << line;
        EXPECT_EQ(line.find("-ss"), std::string::npos) << line;
        EXPECT_EQ(line.find("-copyts"), std::string::npos) << line;
    }

    // Closing ends the rest; the body then ends with FFmpeg, and a later GET fails before any video.
    relay_->close();
    // The closed relay ends this body in the regular way, so the client sees a complete answer and
    // not an error.
    EXPECT_EQ(first.get().status, 200);
    EXPECT_TRUE(eventually([&] { return terminations() == 2 && !held_; }));
    EXPECT_EQ(relay_->runningCount(), 0u);
    EXPECT_THROW(get(), HttpClientError);
    // Still two runs: the GET after closing failed without starting a third.
    EXPECT_EQ(starts().size(), 2u);
    EXPECT_TRUE(eventually([&] { return !held_ && limiter_.activeCount() == 0; }));
}

// A loop destroyed with work still in it destroys each coroutine frame at its suspension point, as the end of a
// server does. Here the body's frame is all that is left of the response and the relay by then.
TEST_F(HLSRelayServingTest, ALiveBodyDestroyedWhileItWaitsEndsItsFFmpegAndGivesItsCountBack) {
    // Notes when it runs, then writes nothing, so the body waits for FFmpeg's output.
    const auto quiet = folder_.path() / "quiet-ffmpeg";
    // The trap is set before the marker is written, so a SIGTERM sent after the marker appears is
    // sure to be noted. Sleeping in the background under wait lets the shell run the trap at once.
    test::writeFile(quiet, "#!/bin/sh\nfolder=$(dirname \"$0\")\n"
                           "trap 'echo TERM >> \"$folder/terminated\"; exit 143' TERM\n"
                           "echo >> \"$folder/running\"\n"
                           "while :; do sleep 0.05 & wait $!; done\n");
    ::chmod(quiet.c_str(), 0755);
    // Replaces the fixture's location for this test, since its script writes bytes all the time
    // and would leave the body little reason to wait.
    const FFmpeg::ScopedLocation location(quiet);
    relay_ = std::make_shared<HLSRelay>("https://example.com/live.m3u8", "Live");
    auto request = HttpRequest::make("GET", "/hls");
    request.remoteAddress = "192.0.2.5";
    std::optional<HttpResponse> response = relay_->response(request, &limiter_, guard_);
    // Declared before the loop, because the body's coroutine refers to it until the loop is
    // destroyed.
    test::RecordingBodyWriter body;
    std::optional<asio::io_context> context(std::in_place);
    // Nobody waits for this coroutine, so the loop alone owns its frame.
    asio::co_spawn(*context, std::get<HttpProducedBody>(response->body).producer(body), asio::detached);
    // All three signs are needed: the guard is held, the relay counts one process, and the script
    // has set its trap.
    ASSERT_TRUE(test::runUntil(
        *context, [&] { return held_ && relay_->runningCount() == 1 && fs::exists(folder_.path() / "running"); }));
    // Dropping both here leaves the suspended frame to keep alive whatever it still needs.
    response.reset();
    relay_.reset();

    context.reset();
    // Checked without waiting, because the guard and the count must be given back while the frame
    // is being destroyed. The signal needs the other process to act, so that check does wait.
    EXPECT_FALSE(held_);
    EXPECT_EQ(limiter_.activeCount(), 0u);
    EXPECT_TRUE(eventually([&] { return terminations() == 1; }));
}

TEST_F(HLSRelayServingTest, RecordedRangesStartWhereTheirFirstByteStands) {
    relay_ = std::make_shared<HLSRelay>("https://example.com/vod.m3u8", "Recorded",
                                        HLSPlaylist{24.5, std::nullopt, std::nullopt, std::nullopt});
    const auto head = test::sendHttp(HttpClientRequest::head(server_->url("/hls")));
    EXPECT_EQ(head.status, 200);
    // The length is the estimate for 24.5 s without a bandwidth, and byte ranges are mapped onto
    // the timeline through it.
    EXPECT_EQ(head.headers.get("Content-Length"), "39653148");
    EXPECT_EQ(head.headers.get("Accept-Ranges"), "bytes");
    EXPECT_EQ(head.headers.get("contentFeatures.dlna.org"), "DLNA.ORG_OP=01;DLNA.ORG_CI=1");
    EXPECT_EQ(head.headers.get("Content-Type"), "video/mpeg");
    EXPECT_TRUE(starts().empty());

    // From byte zero, so no seek is expected in the first run.
    EXPECT_EQ(get(0, "bytes=0-999").status, 206);
    // Exactly half of 39,653,148, so the run must start at half of 24.5 s, which is 12.250.
    EXPECT_EQ(get(4096, "bytes=19826574-").status, 206);
    // The last byte alone. Its share of the duration would be almost 24.5 s, but the start is held
    // at 14.500, ten seconds before the end, so FFmpeg still has something to read.
    EXPECT_EQ(get(100, "bytes=39653147-").status, 206);
    // The first byte lies beyond the announced length, so the range is refused and no process
    // starts, which leaves three runs.
    EXPECT_EQ(test::sendHttp(HttpClientRequest::get(server_->url("/hls"), ranged("bytes=40000000-"))).status, 416);
    const auto runs = starts();
    ASSERT_EQ(runs.size(), 3u);
    EXPECT_EQ(runs[0].find("-ss"), std::string::npos);
    EXPECT_NE(runs[0].find("-copyts -start_at_zero"), std::string::npos);
    EXPECT_NE(runs[1].find("-ss 12.250 -i https://example.com/vod.m3u8"), std::string::npos) << runs[1];
    EXPECT_NE(runs[2].find("-ss 14.500 "), std::string::npos) << runs[2];
    EXPECT_TRUE(eventually([&] { return !held_ && limiter_.activeCount() == 0; }));

    relay_->close();
    // A closed recorded relay answers with a status, whereas the live one above breaks off the
    // transfer.
    EXPECT_EQ(test::sendHttp(HttpClientRequest::get(server_->url("/hls"))).status, 404);
}

// The real thing: FFmpeg cuts a VOD into 10 + 10 + 4.5 s segments (whole frames at 10 fps), Python serves them on
// loopback, and the relay resolves the link and remuxes from the middle.
TEST(HLSRelayOriginTest, ResolvesAndRelaysARealRecordedStream) {
    test::TemporaryFolder folder;
    const auto site = folder.path() / "site";
    fs::create_directories(site);
    // A key frame every 10 frames at 10 fps is one per second, so the segments can be cut exactly
    // at 10 and 20 s. The sound is a tenth of a second shorter than the picture, so it does not
    // lengthen the last segment.
    const auto made = test::runCommand({"ffmpeg",
                                        "-nostdin",
                                        "-v",
                                        "error",
                                        "-f",
                                        "lavfi",
                                        "-i",
                                        "testsrc=size=320x240:rate=10:duration=24.5",
                                        "-f",
                                        "lavfi",
                                        "-i",
                                        "sine=frequency=440:sample_rate=48000:duration=24.4",
                                        "-c:v",
                                        "libx264",
                                        "-preset",
                                        "ultrafast",
                                        "-pix_fmt",
                                        "yuv420p",
                                        "-g",
                                        "10",
                                        "-c:a",
                                        "aac",
                                        "-f",
                                        "hls",
                                        "-hls_time",
                                        "10",
                                        "-hls_playlist_type",
                                        "vod",
                                        "-hls_segment_filename",
                                        (site / "seg%d.ts").string(),
                                        (site / "index.m3u8").string()});
    ASSERT_EQ(made.exitStatus, 0) << made.standardError;
    // Port 0 lets the system choose a free port, and "-u" stops Python from buffering the line
    // that announces it.
    test::BackgroundProgram origin(
        {"python3", "-u", "-m", "http.server", "0", "--bind", "127.0.0.1", "--directory", site.string()},
        folder.path());
    std::smatch match;
    // The match keeps iterators into this string, so it has to live outside the lambda and stay
    // unchanged until the port has been read.
    std::string announced;
    ASSERT_TRUE(eventually([&] {
        announced = origin.standardOutput();
        return std::regex_search(announced, match, std::regex("port ([0-9]+)"));
    })) << origin.standardError();
    const auto link = "http://127.0.0.1:" + match[1].str() + "/index.m3u8";

    const auto playlist = resolve(link);
    ASSERT_TRUE(playlist);
    // The sum of the durations that FFmpeg wrote into the playlist, so the cuts must fall on whole
    // frames.
    EXPECT_DOUBLE_EQ(playlist->duration, 24.5);
    EXPECT_EQ(playlist->estimatedSize(), 39'653'148);

    auto relay = std::make_shared<HLSRelay>(link, "Test", playlist);
    SleepGuard guard([](bool) {});
    auto router = std::make_shared<HttpRouter>();
    router->get("/hls", [&](HttpRequest& request) -> asio::awaitable<HttpResponse> {
        // A null limiter is accepted here, and the relay then runs without counting.
        co_return relay->response(request, nullptr, guard);
    });
    // Declared after the relay, guard and router, so it stops before the objects its handler
    // refers to are gone.
    test::LoopbackHttpServer server(router);
    // The range begins at the halfway byte, so FFmpeg seeks to 12.25 s, and it spans 19,926,573 −
    // 19,826,574 + 1 = 100,000 bytes.
    auto request = HttpClientRequest::get(server.url("/hls"), ranged("bytes=19826574-19926573"));
    request.timeout = std::chrono::seconds(60);
    const auto response = test::sendHttp(std::move(request));
    EXPECT_EQ(response.status, 206);
    ASSERT_EQ(response.body.size(), 100000u);
    // MPEG-TS from FFmpeg, not padding: packets of the video's PIDs.
    EXPECT_EQ(response.body[0], '\x47');
    // Transport stream packets are 188 bytes long and start with 0x47. The requested offset is 94
    // bytes into a packet (105,460 × 188 = 19,826,480), yet the answer starts with a whole one: it
    // opens with the new run's output and does not keep the offset's alignment.
    EXPECT_EQ(response.body[188], '\x47');
    // Null packets start with the same 0x47, so the two checks above would pass on padding too.
    EXPECT_NE(response.body.substr(0, 188), TranscodedStream::nullPacket());
}

}  // namespace
}  // namespace vistagon
