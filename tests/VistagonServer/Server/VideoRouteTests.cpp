// The video route behind the real HTTP server, asked by our client, raw sockets, ffprobe and mpv.
#include "VistagonServer/Server/VideoRoute.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <future>
#include <memory>
#include <mutex>
#include <set>
#include <thread>
#include <vector>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/use_future.hpp>
#include <gtest/gtest.h>

#include "Platform/Http/HttpClient.h"
#include "Platform/Http/HttpServer.h"
#include "Platform/Log.h"
#include "Platform/ThreadPool.h"
#include "VistagonServer/Conversion/ConversionLimiter.h"
#include "VistagonServer/Conversion/FFmpeg.h"
#include "VistagonServer/Media/TrackChoices.h"
#include "VistagonServer/Server/TrackServing.h"
#include "tests/VistagonServer/Media/DVDFixture.h"
#include "tests/support/Eventually.h"
#include "tests/support/ExternalTools.h"
#include "tests/support/TestSupport.h"

namespace vistagon::server {
namespace {

namespace asio = boost::asio;
namespace fs = std::filesystem;
using namespace std::chrono_literals;

constexpr std::string_view baseURL = "http://192.0.2.7:8200";
// The tests connect over loopback, so this is the key under which the stream registry keeps their
// requests.
constexpr std::string_view client = "127.0.0.1";

using test::eventually;

// Byte n is 'a' + n % 26, so a slice shows where it was cut: bytes 10-19 are "klmnopqrst", and
// byte 490 is 'w' because 490 - 18 * 26 = 22. A body shifted by anything but a multiple of 26
// fails the comparison.
std::string thousandBytes() {
    std::string bytes;
    for (int index = 0; index < 1000; ++index)
        bytes += static_cast<char>('a' + index % 26);
    return bytes;
}

// The catalogue: 1 a plain file, 2 the same with a subtitle file, 3 H.264 with DTS only, 4 two audio tracks with the
// second chosen, 5 a copied DVD.
struct Library {
    fs::path folder = test::fixtureFolder() / "library";
    // The order gives the identifiers: movies[0] is /video/1, so movies[3] is the file behind
    // /video/4.
    std::vector<Movie> movies;
    // Declared before serving because serving is built from *choices. Members are destroyed in
    // reverse, so serving goes first.
    std::unique_ptr<TrackChoices> choices;
    std::unique_ptr<TrackServing> serving;

    // The files are written before Movie::make looks at them, and the track choice comes last
    // because its key is read from the header of the finished Two.mkv.
    Library() {
        fs::create_directories(folder);
        test::writeFile(folder / "Plain.mp4", thousandBytes());
        test::writeFile(folder / "Subbed.mp4", thousandBytes());
        test::writeFile(folder / "Subbed.srt", "1\n00:00:00,000 --> 00:00:01,000\nHello\n");
        const std::vector<std::string> picture = {"-f", "lavfi", "-i", "color=black:size=64x48:rate=10:duration=4"};
        // Long enough that a range from the middle starts there rather than at the end margin.
        std::vector<std::string> dts = {"-f", "lavfi", "-i", "color=black:size=64x48:rate=10:duration=24"};
        // At 10 frames a second, "-g 5" puts a keyframe at least every half second, so a stream
        // can begin close to any requested point. FFmpeg's DTS encoder counts as experimental and
        // is refused without "-strict -2".
        dts.insert(dts.end(), {"-f",       "lavfi",   "-i",      "sine=frequency=440:duration=24",
                               "-c:v",     "libx264", "-preset", "ultrafast",
                               "-pix_fmt", "yuv420p", "-g",      "5",
                               "-c:a",     "dca",     "-strict", "-2",
                               "-ar",      "48000",   "-ac",     "2",
                               "-b:a",     "320k"});
        // Copied, so that tests can rename or replace files in the library without touching the
        // fixture itself. Without options copy_file throws if the target exists, so the library
        // folder must not hold these names yet.
        fs::copy_file(test::ffmpegFixture("videoroute-dts-24s.mkv", dts), folder / "Dts.mkv");
        auto two = picture;
        // The three -map options keep the picture and both tones. Left to its defaults FFmpeg
        // would take a single audio stream, and there would be no second track to choose.
        two.insert(two.end(), {"-f",
                               "lavfi",
                               "-i",
                               "sine=frequency=440:duration=4",
                               "-f",
                               "lavfi",
                               "-i",
                               "sine=frequency=880:duration=4",
                               "-map",
                               "0",
                               "-map",
                               "1",
                               "-map",
                               "2",
                               "-c:v",
                               "mpeg4",
                               "-c:a",
                               "ac3",
                               "-metadata:s:a:0",
                               "language=eng",
                               "-metadata:s:a:1",
                               "language=ger"});
        fs::copy_file(test::ffmpegFixture("videoroute-two.mkv", two), folder / "Two.mkv");

        choices = std::make_unique<TrackChoices>(folder / "TrackChoices.json");
        serving = std::make_unique<TrackServing>(*choices);
        // Adding or reordering names here renumbers the videos, and the tests address them by
        // number.
        for (const auto* name : {"Plain.mp4", "Subbed.mp4", "Dts.mkv", "Two.mkv"})
            movies.push_back(Movie::make(folder / name).value());
        movies.push_back(Movie::make(test::dvdFixture().folder).value());

        TrackChoice choice;
        // Index 1 is the 880 Hz track tagged "ger". Choosing it over the first is what makes the
        // plan for /video/4 a reordered file, and the file scope keeps the choice to Two.mkv.
        choice.audio = TrackKey(serving->header(folder / "Two.mkv")->audioTracks().at(1));
        choices->save(choice, TrackScope::file, folder / "Two.mkv");
    }
};

// One library and one server serve the whole suite. The holds and the stream registry therefore
// carry over from test to test, so tests compare against a count taken at their start, and a test
// that changes a library file has to put it back.
class VideoRouteTest : public testing::Test {
protected:
    // Returns with everything still null when tools are missing, which SetUp and TearDownTestSuite
    // both allow for. Otherwise the parts are built in the order they need each other, and the
    // threads start last, once the server is ready to be driven.
    static void SetUpTestSuite() {
        if (!test::dvdFixtureMissingTools().empty())
            return;
        library_ = new Library();
        streams_ = std::make_shared<VideoStreams>();
        // Each change of the guard is appended, true when it is taken and false when it is let go,
        // so one stream that opens and closes adds two entries. The lock is needed because the
        // test thread reads the list while the server's threads work.
        guard_ = new SleepGuard([](bool held) {
            std::lock_guard lock(holdsLock_);
            holds_.push_back(held);
        });
        // Same order as the movies, so that position and identifier stay in step in both lists.
        std::vector<std::string> paths;
        for (const auto& movie : library_->movies)
            paths.push_back(movie.file.string());
        // The registry passed in is the one the tests read through streams_. The pool has two
        // threads, and the busy-pool test relies on being able to occupy them all.
        context_ = std::make_shared<VideoRouteContext>(
            VideoRouteContext{ServedVideos(library_->movies, paths, std::string(baseURL), nullptr, streams_),
                              *library_->serving,
                              std::make_shared<ThreadPool>(2),
                              std::make_shared<ConversionLimiter>(),
                              {},
                              *guard_});
        auto router = std::make_shared<HttpRouter>();
        registerMediaServerRoutes(*router, videoRouteHandlers(context_));
        server_ = new HttpServer(io_.get_executor(), router, HttpServerConfiguration{});
        server_->start();
        // Both threads run the same context, so two requests can be handled at the same time. The
        // guard in work_ keeps run() from returning while no request is pending.
        for (auto& thread : threads_)
            thread = std::thread([] { io_.run(); });
    }

    // A null server_ means that setup stopped early and the threads were never started; joining
    // them then would throw.
    static void TearDownTestSuite() {
        if (!server_)
            return;
        // The wait for stop() has to come before the context is stopped: the coroutine runs on the
        // threads of io_, and once they have left run() nothing would complete the future.
        asio::co_spawn(io_, server_->stop(), asio::use_future).get();
        work_.reset();
        io_.stop();
        for (auto& thread : threads_)
            thread.join();
    }

    // A fatal failure in SetUp keeps the test body from running, so no test reaches the null
    // library_ or server_.
    void SetUp() override {
        if (const auto missing = test::dvdFixtureMissingTools(); !missing.empty())
            FAIL() << "The video route's fixtures cannot be made: " << missing << ".";
    }

    static std::string url(const std::string& path) {
        return "http://127.0.0.1:" + std::to_string(server_->port()) + path;
    }

    // Blocks the caller until the response is complete. It uses a context of its own, so it needs
    // none of the server's threads and can be called from any thread. get() rethrows whatever the
    // client's coroutine threw.
    static HttpClientResponse send(HttpClientRequest request) {
        asio::io_context io;
        HttpClient http(io.get_executor());
        auto response = asio::co_spawn(io, http.send(std::move(request)), asio::use_future);
        io.run();
        return response.get();
    }

    static HttpClientResponse get(const std::string& path, std::optional<std::string> range = {}, bool head = false) {
        HttpHeaders headers;
        if (range)
            headers.set("Range", *range);
        return send(head ? HttpClientRequest::head(url(path), headers) : HttpClientRequest::get(url(path), headers));
    }

    /// The route's log lines so far.
    std::vector<std::string> lines() const {
        std::vector<std::string> found;
        // The category also carries other messages, such as the ones about FFmpeg converting, and
        // the filter leaves those out. GoogleTest makes a new fixture object for each test, so
        // capture_ is new each time too.
        for (const auto& record : capture_.records("Serving"))
            if (record.message.find(" video ") != std::string::npos)
                found.push_back(record.message);
        return found;
    }

    // A client without a record counts as 0, just like one whose streams have all ended. Zero
    // alone therefore does not show that a stream was ever opened; the holds show that.
    static int openCount() {
        const auto record = streams_->record(std::string(client));
        return record ? record->open : 0;
    }
    static std::vector<bool> holds() {
        // Returns a copy made under the lock, so callers can compare it at leisure while streams
        // open and close.
        std::lock_guard lock(holdsLock_);
        return holds_;
    }

    logging::LogCapture capture_;

    static inline Library* library_ = nullptr;
    static inline std::shared_ptr<VideoStreams> streams_;
    static inline SleepGuard* guard_ = nullptr;
    static inline std::mutex holdsLock_;
    static inline std::vector<bool> holds_;
    static inline std::shared_ptr<VideoRouteContext> context_;
    static inline asio::io_context io_;
    // Declared after io_ because it is made from it. Resetting it lets run() return once the
    // remaining work is done.
    static inline asio::executor_work_guard<asio::io_context::executor_type> work_ = asio::make_work_guard(io_);
    static inline HttpServer* server_ = nullptr;
    static inline std::thread threads_[2];
};

TEST_F(VideoRouteTest, IdentifiersThatNameNoVideoAnswer404) {
    // The catalogue has five videos, so 0 and 6 lie just outside it on either side, and the others
    // cover a negative number, a word and a number far too large.
    for (const auto* path : {"/video/0", "/video/-3", "/video/abc", "/video/99999", "/cast/0/file", "/cast/6/file"})
        EXPECT_EQ(get(path).status, 404) << path;
    EXPECT_TRUE(lines().empty());
}

TEST_F(VideoRouteTest, APlainFileIsServedByRangeAndRegisteredUntilItsBodyEnds) {
    // Earlier tests have left entries behind, so the expectations count from here: 2 more after
    // the first request, 4 more after the last.
    const auto before = holds().size();
    const auto part = get("/video/1", "bytes=0-");
    EXPECT_EQ(part.status, 206);
    EXPECT_EQ(part.body, thousandBytes());
    EXPECT_EQ(part.headers.get("Content-Range"), "bytes 0-999/1000");
    EXPECT_EQ(part.headers.get("Content-Type"), "video/mp4");
    EXPECT_EQ(part.headers.get("Accept-Ranges"), "bytes");
    EXPECT_EQ(part.headers.get("transferMode.dlna.org"), "Streaming");
    EXPECT_TRUE(part.headers.get("contentFeatures.dlna.org"));
    EXPECT_FALSE(part.headers.get("Access-Control-Allow-Origin"));
    EXPECT_FALSE(part.headers.get("CaptionInfo.sec"));
    // Opened and closed once: the guard held, then let go; the registry remembers the video.
    EXPECT_TRUE(eventually([&] { return holds().size() == before + 2; }));
    const auto all = holds();
    EXPECT_EQ(std::vector<bool>(all.begin() + static_cast<std::ptrdiff_t>(before), all.end()),
              (std::vector<bool>{true, false}));
    EXPECT_EQ(openCount(), 0);
    // The record outlives the stream: nothing is open any more, yet the client's last video is
    // still known.
    EXPECT_EQ(streams_->record(std::string(client))->videoID, 1);

    // Byte 5000 lies beyond the 1000 there are. The refusal names the size and is logged like the
    // other requests.
    const auto refused = get("/video/1", "bytes=5000-");
    EXPECT_EQ(refused.status, 416);
    EXPECT_EQ(refused.headers.get("Content-Range"), "bytes */1000");
    const auto whole = get("/video/1");
    EXPECT_EQ(whole.status, 200);
    EXPECT_EQ(lines(), (std::vector<std::string>{"GET video mp4 range bytes=0-: 206, file",
                                                 "GET video mp4 range bytes=5000-: 416, file",
                                                 "GET video mp4 range none: 200, file"}));
    EXPECT_TRUE(eventually([&] { return holds().size() == before + 4; }));  // the 416 registered nothing
}

TEST_F(VideoRouteTest, HeadAnswersLikeGetAndRegistersNothing) {
    const auto holdsBefore = holds().size();
    const auto recordBefore = streams_->record(std::string(client));
    const auto viaGet = get("/video/2", "bytes=10-19");
    // The client can have its whole response before the server lets the guard go. Without this
    // wait the GET's release could arrive later and be counted against the HEAD.
    ASSERT_TRUE(eventually([&] { return holds().size() == holdsBefore + 2; }));
    const auto afterGet = streams_->record(std::string(client));

    const auto viaHead = get("/video/2", "bytes=10-19", true);
    EXPECT_EQ(viaHead.status, viaGet.status);
    // 10-19 includes both ends, which makes 10 bytes. A HEAD announces this length although no
    // body follows.
    EXPECT_EQ(viaHead.headers.get("Content-Length"), "10");
    for (const auto* name : {"Content-Type", "Accept-Ranges", "Content-Range", "contentFeatures.dlna.org",
                             "transferMode.dlna.org", "CaptionInfo.sec"})
        EXPECT_EQ(viaHead.headers.get(name), viaGet.headers.get(name)) << name;
    EXPECT_EQ(lines().back(), "HEAD video mp4 range bytes=10-19: 206, file");
    // Something that must not happen cannot be waited for, so this pause gives a mistaken
    // registration time to show up before the counts are compared.
    std::this_thread::sleep_for(100ms);
    EXPECT_EQ(holds().size(), holdsBefore + 2);
    EXPECT_EQ(streams_->record(std::string(client)), afterGet);
    (void)recordBefore;
}

TEST_F(VideoRouteTest, CaptionInfoNamesTheSubtitleRouteOnlyWithSubtitles) {
    EXPECT_EQ(get("/video/2").headers.get("CaptionInfo.sec"), std::string(baseURL) + "/subtitle/2");
    EXPECT_FALSE(get("/video/1").headers.get("CaptionInfo.sec"));
}

TEST_F(VideoRouteTest, TheRouteHeadersLeaveInTheirOwnOrderAfterTheRangeHeaders) {
    // Headers outside this set are skipped, so the lists below compare the order of these names
    // among themselves and stay unaffected by whatever else the server sends.
    const std::set<std::string, std::less<>> routeHeaders = {"Content-Type",
                                                             "Accept-Ranges",
                                                             "contentFeatures.dlna.org",
                                                             "transferMode.dlna.org",
                                                             "Access-Control-Allow-Origin",
                                                             "CaptionInfo.sec",
                                                             "Content-Range"};
    const auto names = [&](const HttpClientResponse& response) {
        std::vector<std::string> found;
        for (const auto& [name, value] : response.headers)
            if (routeHeaders.contains(name))
                found.push_back(name);
        return found;
    };
    EXPECT_EQ(names(get("/video/2", "bytes=0-9")),
              (std::vector<std::string>{"Content-Range", "Content-Type", "Accept-Ranges", "contentFeatures.dlna.org",
                                        "transferMode.dlna.org", "CaptionInfo.sec"}));
    // Without a range there is no Content-Range, and the cast route adds
    // Access-Control-Allow-Origin, which the video route leaves out.
    EXPECT_EQ(names(get("/cast/1/file")),
              (std::vector<std::string>{"Content-Type", "Accept-Ranges", "contentFeatures.dlna.org",
                                        "transferMode.dlna.org", "Access-Control-Allow-Origin"}));
}

// A TV's requests for an unchanged video are planned from what is known; each change beside or of the file is
// seen by the very next request.
TEST_F(VideoRouteTest, TheNextRequestSeesAReplacedVideoAndItsSubtitleFiles) {
    // The library is shared with the other tests, so every replacement here is undone: the
    // subtitle file is removed, Plain.mp4 gets its 1000 bytes back and Two.mkv returns from
    // Two.kept.
    const auto plain = library_->folder / "Plain.mp4";
    const auto headLine = [&] { return lines().back(); };
    EXPECT_EQ(get("/video/1", std::nullopt, true).headers.get("Content-Type"), "video/mp4");

    test::writeFile(library_->folder / "Plain.srt", "1\n00:00:00,000 --> 00:00:01,000\nHello\n");
    EXPECT_EQ(get("/video/1", std::nullopt, true).headers.get("CaptionInfo.sec"), std::string(baseURL) + "/subtitle/1");
    fs::remove(library_->folder / "Plain.srt");
    EXPECT_FALSE(get("/video/1", std::nullopt, true).headers.get("CaptionInfo.sec"));

    // Put in place the way an editor saves: a new file renamed over the old one.
    const auto replacement = library_->folder / "Plain.mp4.new";
    test::writeFile(replacement, thousandBytes().substr(0, 500));
    fs::rename(replacement, plain);
    // With the new 500 bytes the range is 490-499, ten bytes. A plan still holding the old size
    // would answer 490-999/1000.
    const auto shorter = get("/video/1", "bytes=490-");
    EXPECT_EQ(shorter.body, thousandBytes().substr(490, 10));
    EXPECT_EQ(shorter.headers.get("Content-Range"), "bytes 490-499/500");
    test::writeFile(replacement, thousandBytes());
    fs::rename(replacement, plain);
    EXPECT_EQ(get("/video/1", "bytes=990-").headers.get("Content-Range"), "bytes 990-999/1000");

    // The Matroska file with its second audio track chosen is reordered; in its place a DTS-only one is converted.
    const auto two = library_->folder / "Two.mkv";
    EXPECT_EQ(get("/video/4", std::nullopt, true).headers.get("Content-Type"), "video/x-matroska");
    EXPECT_EQ(headLine(), "HEAD video mkv range none: 200, reordered");
    // Moved aside rather than deleted, so the very same file can be renamed back over the DTS copy
    // afterwards.
    fs::rename(two, library_->folder / "Two.kept");
    fs::copy_file(library_->folder / "Dts.mkv", two);
    // A conversion changes the Content-Type to that of the converted stream, while the log line
    // still names the kind of the source file, mkv.
    EXPECT_EQ(get("/video/4", std::nullopt, true).headers.get("Content-Type"), "video/mpeg");
    EXPECT_EQ(headLine(), "HEAD video mkv range none: 200, converted");
    fs::rename(library_->folder / "Two.kept", two);
    get("/video/4", std::nullopt, true);
    EXPECT_EQ(headLine(), "HEAD video mkv range none: 200, reordered");
    EXPECT_TRUE(eventually([] { return openCount() == 0; }));
}

// Once a plain file's plan is known, its ranges are answered on the connection alone: a pool busy with probes
// (a slow disk) delays only the requests that need it.
TEST_F(VideoRouteTest, AVideoWhosePlanIsKnownIsAnsweredWhileThePoolIsBusy) {
    // This request makes the plan known before the pool is blocked. Without it the later request
    // might need a pool thread and wait for one.
    ASSERT_EQ(get("/video/1", "bytes=0-9").status, 206);
    std::promise<void> release;
    const auto released = release.get_future().share();
    std::atomic<std::size_t> busy{0};
    asio::io_context side;
    // One job for each pool thread, all waiting on the same shared future, so none is left free
    // until the promise is set.
    for (std::size_t index = 0; index < context_->blocking->threadCount(); ++index)
        asio::co_spawn(side, context_->blocking->run([released, &busy] {
            ++busy;
            released.wait();
            return 0;
        }),
                       asio::detached);
    std::thread sideThread([&side] { side.run(); });
    // Spawning only queues the jobs. The counter reaches the thread count once all of them are
    // running, and from then on the pool is really full.
    ASSERT_TRUE(eventually([&] { return busy == context_->blocking->threadCount(); }));

    // Asked from another thread so that the wait can have a limit; a direct call would hang the
    // test if the route needed the pool.
    auto answer = std::async(std::launch::async, [] { return get("/video/1", "bytes=10-19"); });
    const bool answered = answer.wait_for(20s) == std::future_status::ready;
    // Release and join come before the assertion because a failed ASSERT returns at once.
    // Destroying a thread that is still joinable ends the process, and the future from std::async
    // would wait for a request that is still stuck.
    release.set_value();
    sideThread.join();
    ASSERT_TRUE(answered);
    const auto part = answer.get();
    EXPECT_EQ(part.status, 206);
    EXPECT_EQ(part.body, thousandBytes().substr(10, 10));
    EXPECT_TRUE(eventually([] { return openCount() == 0; }));
}

TEST_F(VideoRouteTest, TheCastFileIsTheFileUnchangedEvenWhenThePlanConverts) {
    const auto file = get("/cast/3/file");
    EXPECT_EQ(file.status, 200);
    EXPECT_EQ(file.body, test::readFile(library_->folder / "Dts.mkv"));
    EXPECT_EQ(file.headers.get("Content-Type"), "video/mp4");
    // OP=01 offers seeking by bytes and CI=0 says that the content is not converted, which fits a
    // file sent unchanged.
    EXPECT_EQ(file.headers.get("contentFeatures.dlna.org"), "DLNA.ORG_OP=01;DLNA.ORG_CI=0");
    EXPECT_EQ(file.headers.get("Access-Control-Allow-Origin"), "*");
    EXPECT_EQ(lines(), (std::vector<std::string>{"GET video mkv range none: 200, original"}));
}

TEST_F(VideoRouteTest, APatchedMatroskaCarriesItsPatch) {
    const auto file = library_->folder / "Two.mkv";
    const auto plan = library_->serving->plan(library_->movies[3], {});
    ASSERT_TRUE(plan.patch);
    auto expected = test::readFile(file);
    // The patch overwrites bytes in place, so the expected body is as long as the file and ranges
    // keep their offsets.
    std::copy(plan.patch->data.begin(), plan.patch->data.end(), expected.begin() + plan.patch->offset);
    // If the patch changed nothing, the comparisons below would also pass for the bare file.
    ASSERT_NE(expected, test::readFile(file));

    const auto whole = get("/video/4");
    EXPECT_EQ(whole.status, 200);
    EXPECT_EQ(whole.body, expected);
    EXPECT_EQ(whole.headers.get("Content-Type"), "video/x-matroska");
    // The range starts exactly at the patch, so its first bytes already have to be patched ones
    // and not those on disk.
    const auto part = get("/video/4", "bytes=" + std::to_string(plan.patch->offset) + "-");
    EXPECT_EQ(part.status, 206);
    EXPECT_EQ(part.body, expected.substr(static_cast<std::size_t>(plan.patch->offset)));
    EXPECT_EQ(get("/video/4", "bytes=99999999-").status, 416);
    EXPECT_EQ(lines().front(), "GET video mkv range none: 200, reordered");
    EXPECT_TRUE(eventually([] { return openCount() == 0; }));
}

TEST_F(VideoRouteTest, ADVDWithoutFFmpegIsItsProgramStreamAndNoCastFile) {
    // Hides FFmpeg until the end of the scope. The server runs in this same process, so its
    // requests see the changed location too.
    const FFmpeg::ScopedLocation missing(test::fixtureFolder() / "no-ffmpeg-here");
    const auto part = get("/video/5", "bytes=0-2047");
    EXPECT_EQ(part.status, 206);
    EXPECT_EQ(part.headers.get("Content-Type"), "video/mpeg");
    EXPECT_EQ(part.body.size(), 2048U);
    EXPECT_EQ(part.body.substr(0, 4), std::string("\x00\x00\x01\xBA", 4));  // a program stream pack
    // A DVD is a folder and has no single file to cast. The refusal leaves no line in the log,
    // which is why one line is expected below.
    EXPECT_EQ(get("/cast/5/file").status, 415);
    EXPECT_EQ(lines(), (std::vector<std::string>{"GET video dvd range bytes=0-2047: 206, dvd"}));
}

// A range past the end is refused with the size the client may ask within, however the video is served.
TEST_F(VideoRouteTest, EveryRefusedRangeNamesTheSize) {
    const FFmpeg::ScopedLocation missing(test::fixtureFolder() / "no-ffmpeg-here");
    // Planned after FFmpeg is hidden, so that the plan is the disc itself and its byte length is
    // the size the route should name.
    const auto disc = library_->serving->plan(library_->movies[4], {}).disc;
    ASSERT_TRUE(disc);
    const struct {
        const char* path;
        std::int64_t size;
    } cases[] = {{"/video/1", 1000},
                 {"/video/4", static_cast<std::int64_t>(std::filesystem::file_size(library_->folder / "Two.mkv"))},
                 {"/video/5", disc->title.byteLength()}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path);
        // The smallest start that must be refused: of 1000 bytes the last is 999, so "bytes=1000-"
        // is just past the end. An off-by-one in the check would let it through.
        const auto refused = get(c.path, "bytes=" + std::to_string(c.size) + "-");
        EXPECT_EQ(refused.status, 416);
        EXPECT_EQ(refused.headers.get("Content-Range"), "bytes */" + std::to_string(c.size));
    }
}

TEST_F(VideoRouteTest, ADTSOnlyVideoIsConvertedForATelevisionWithoutDTS) {
    const auto head = get("/video/3", std::nullopt, true);
    EXPECT_EQ(head.status, 200);
    EXPECT_EQ(head.headers.get("Content-Type"), "video/mpeg");
    EXPECT_EQ(lines(), (std::vector<std::string>{"HEAD video mkv range none: 200, converted"}));

    // A range from the middle is a stream of its own from there, cut to exactly the range.
    const auto size = std::stoll(std::string(head.headers.get("Content-Length").value_or("0")));
    ASSERT_GT(size, 0);
    const auto middle = get("/video/3", "bytes=" + std::to_string(size / 2) + "-");
    EXPECT_EQ(middle.status, 206);
    // Written as a difference so that odd sizes work: of 1001 bytes, a range from 500 holds 501.
    EXPECT_EQ(static_cast<long long>(middle.body.size()), size - size / 2);
    const auto part = library_->folder / "middle.ts";
    test::writeFile(part, middle.body);
    const auto probeMiddle = test::runCommand(
        {"ffprobe", "-v", "error", "-show_entries", "stream=codec_name", "-of", "csv=p=0", part.string()});
    // ffprobe prints one codec name to a line, so this asks for the picture followed by an AC-3
    // track where the source had DTS.
    EXPECT_NE(probeMiddle.standardOutput.find("h264\nac3"), std::string::npos) << probeMiddle.standardError;
    bool fromTheMiddle = false;
    for (const auto& record : capture_.records("Serving"))
        fromTheMiddle =
            fromTheMiddle
            || record.message.starts_with("FFmpeg converting from 12 s for bytes " + std::to_string(size / 2) + "-");
    EXPECT_TRUE(fromTheMiddle);
    EXPECT_TRUE(eventually([] { return openCount() == 0; }));
}

TEST_F(VideoRouteTest, RealClientsReadAndSeekAConvertedStream) {
    // "timeout" ends a client that hangs with a status other than 0, so a stalled stream fails the
    // test instead of blocking it.
    const auto probe = test::runCommand({"timeout", "60", "ffprobe", "-v", "error", "-show_entries",
                                         "stream=codec_name", "-of", "csv=p=0", url("/video/3")});
    EXPECT_EQ(probe.exitStatus, 0) << probe.standardError;
    EXPECT_NE(probe.standardOutput.find("h264"), std::string::npos) << probe.standardOutput;
    EXPECT_EQ(probe.standardOutput.find("dts"), std::string::npos) << probe.standardOutput;

    // "--start=50%" makes the player seek before it plays one second, and the null outputs let it
    // run without a screen or sound device.
    const auto play = test::runCommand({"timeout", "60", "mpv", "--no-config", "--msg-level=all=warn", "--vo=null",
                                        "--ao=null", "--start=50%", "--length=1", url("/video/3")});
    EXPECT_EQ(play.exitStatus, 0) << play.standardOutput << play.standardError;

    EXPECT_TRUE(eventually([] { return openCount() == 0; }));
}

TEST_F(VideoRouteTest, AClientThatLeavesBeforeReadingReleasesOnce) {
    // A plain, a patched and a converted video.
    for (const auto* path : {"/video/1", "/video/4", "/video/3"}) {
        const auto before = holds().size();
        // Close-on-exec matters here: a child process started by the server, in this same process,
        // could otherwise inherit the client's end and hold the connection open after close().
        const int descriptor = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_port = htons(server_->port());
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        ASSERT_EQ(::connect(descriptor, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
        const std::string request = "GET " + std::string(path) + " HTTP/1.1\r\nHost: test\r\nRange: bytes=100-\r\n\r\n";
        // MSG_NOSIGNAL turns a broken connection into an error return; the signal would end the
        // whole test program.
        ASSERT_EQ(::send(descriptor, request.data(), request.size(), MSG_NOSIGNAL),
                  static_cast<ssize_t>(request.size()));
        // Gone as soon as the stream is registered, before any of the body was read.
        ASSERT_TRUE(eventually([&] { return holds().size() > before; })) << path;
        ::close(descriptor);
        // Exactly two entries, one for taking the guard and one for letting it go.
        EXPECT_TRUE(eventually([&] { return holds().size() == before + 2; })) << path;
        EXPECT_TRUE(eventually([] { return openCount() == 0; })) << path;
        // A second release would come after the first one has been seen, so the count is checked
        // again after a short pause.
        std::this_thread::sleep_for(50ms);
        EXPECT_EQ(holds().size(), before + 2) << path;
    }
}

}  // namespace
}  // namespace vistagon::server
