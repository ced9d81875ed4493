// The frame cache and FFmpeg's part in making frames, with scripts standing in for FFmpeg.
#include "VistagonServer/Conversion/VideoFrames.h"

#include <sys/stat.h>

#include <map>
#include <optional>
#include <string>
#include <vector>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <gtest/gtest.h>

#include "VistagonServer/Conversion/FFmpeg.h"
#include "VistagonServer/Media/TrackChoices.h"
#include "tests/fakes/ManualClock.h"
#include "tests/support/AsyncTestSupport.h"
#include "tests/support/ExternalTools.h"
#include "tests/support/TestSupport.h"

namespace vistagon {
namespace {

namespace asio = boost::asio;
namespace fs = std::filesystem;
using Frame = std::optional<std::string>;

/// Starts `frames.frame(...)` on `context` and keeps its result for the test to look at.
struct Request {
    // The completion handler keeps `this`, so a Request must stay where it is until `done` is set.
    // The constructor only starts the work; the test has to run the context to move it on.
    Request(asio::io_context& context, VideoFrames& frames, std::string source, std::int64_t seconds,
            std::int64_t width) {
        asio::co_spawn(context, frames.frame(std::move(source), seconds, width),
                       [this](std::exception_ptr error, Frame bytes) {
                           // An exception is noted and not thrown on, so a test can check that
                           // none reached the caller.
                           failed = error != nullptr;
                           result = std::move(bytes);
                           done = true;
                       });
    }
    // Tells a request that ended with nothing from one still under way, as `result` is empty in
    // both.
    bool done = false;
    bool failed = false;
    Frame result;
};

// The context lasts for one call while the cache lives in `frames`, so later calls can be answered
// from earlier ones.
Frame fetch(VideoFrames& frames, const std::string& source, std::int64_t seconds, std::int64_t width = 320) {
    asio::io_context context;
    return test::runAwaitable(context, frames.frame(source, seconds, width));
}

// Joins words with single spaces as "$*" does in the shell, so an expected command can be compared
// with a line noted by the script.
std::string joined(const std::vector<std::string>& words) {
    std::string line;
    for (const auto& word : words)
        line += (line.empty() ? "" : " ") + word;
    return line;
}

// A newline at the end adds no empty line: "a\nb\n" gives "a" and "b", so the size of the result
// is the number of runs.
std::vector<std::string> lines(const std::string& text) {
    std::vector<std::string> result;
    std::size_t start = 0;
    while (start < text.size()) {
        const auto end = text.find('\n', start);
        // Without a further newline `end` is npos and the length becomes huge; substr cuts it to
        // what is left of the text.
        result.push_back(text.substr(start, end - start));
        start = end == std::string::npos ? text.size() : end + 1;
    }
    return result;
}

/// A script standing in for FFmpeg: notes its arguments (one line per run) in "runs" beside it, then runs `body`.
class FakeFFmpeg {
public:
    explicit FakeFFmpeg(const std::string& body) {
        const auto script = folder_ / "ffmpeg";
        // The arguments are noted before `body` starts, so a run that fails or hangs counts too.
        // Appending keeps earlier runs, and the quotes let the path contain spaces.
        test::writeFile(script, "#!/bin/sh\necho \"$*\" >> '" + runsFile().string() + "'\n" + body + "\n");
        ::chmod(script.c_str(), 0755);
        // Set last, when the script is complete and may be executed.
        location_.emplace(script);
    }
    fs::path runsFile() const { return folder_ / "runs"; }
    // The file appears with the first run, so its absence means no runs and is not an error.
    std::vector<std::string> runs() const {
        return fs::exists(runsFile()) ? lines(test::readFile(runsFile())) : std::vector<std::string>{};
    }
    const test::TemporaryFolder& folder() const { return folder_; }

private:
    test::TemporaryFolder folder_;
    // Declared after `folder_` and therefore destroyed before it, so the location is given up
    // while the script still exists.
    std::optional<FFmpeg::ScopedLocation> location_;
};

/// A Matroska file that the scripts never read, a test clock and track choices of their own.
struct Media {
    // The body runs after all members are set up, so the folder and the path are ready for the
    // file to be written.
    Media() { test::writeFile(movie, "not read by the scripts"); }
    test::TemporaryFolder folder;
    // The mkv extension keeps the libraries away from the file, so each new frame has to come from
    // the script. The path is built from `folder`, which must be declared first.
    const std::string movie = (folder / "Movie.mkv").string();
    test::ManualClock clock;
    TrackChoices choices{folder / "choices.json"};
};

TEST(VideoFramesTests, RequestsInOneBucketShareOneFFmpegRun) {
    // The picture names the time FFmpeg was asked for: the value after "-ss".
    FakeFFmpeg ffmpeg(R"(while [ "$1" != -ss ]; do shift; done; printf 'frame at %s' "$2")");
    Media media;
    const auto& movie = media.movie;
    VideoFrames frames(media.clock, media.choices);

    asio::io_context context;
    // Both requests start before the context runs. 7 / 5 and 9 / 5 are both 1, so they need the
    // same frame, which starts at 5 seconds, and the later one must wait for the run already under
    // way.
    Request seven(context, frames, movie, 7, 320);
    Request nine(context, frames, movie, 9, 320);
    ASSERT_TRUE(test::runUntil(context, [&] { return seven.done && nine.done; }));
    EXPECT_EQ(seven.result, Frame("frame at 5"));
    EXPECT_EQ(nine.result, seven.result);
    // Comparing the whole list proves that there was one run and that it asked for 5, not for 7 or
    // 9.
    ASSERT_EQ(ffmpeg.runs(), std::vector<std::string>{joined(VideoFrames::arguments(movie, 5, 320))});

    EXPECT_EQ(fetch(frames, movie, 10), Frame("frame at 10"));
    EXPECT_EQ(fetch(frames, movie, 8), Frame("frame at 5"));       // from the cache
    EXPECT_EQ(fetch(frames, movie, 9, 480), Frame("frame at 5"));  // another width is another frame
    // One run for the shared bucket, one for 10 seconds and one for the width of 480; the request
    // for 8 seconds added none.
    EXPECT_EQ(ffmpeg.runs().size(), 3u);
}

TEST(VideoFramesTests, OnlyMP4AndQuickTimeFilesTheLibrariesCannotReadGoToFFmpeg) {
    const auto mp4 =
        test::ffmpegFixture("frames-fallback.mp4", {"-f", "lavfi", "-i", "testsrc2=size=64x36:rate=5:duration=1",
                                                    "-c:v", "libx264", "-pix_fmt", "yuv420p"});
    const auto matroska = test::ffmpegFixture("frames-fallback.mkv", {"-i", mp4.string(), "-c", "copy"});
    // The script prints plain words, so a frame that starts with the JPEG bytes must come from the
    // libraries.
    FakeFFmpeg ffmpeg("printf 'from the program'");
    Media media;
    // The name sends this file to the libraries first; as they find no movie in it, the request
    // goes on to the program.
    test::writeFile(media.folder / "Damaged.mp4", "no movie in here");
    struct Case {
        fs::path file;
        bool decodedHere;
    };
    const std::vector<Case> cases = {{mp4, true}, {matroska, false}, {media.folder / "Damaged.mp4", false}};
    for (const auto& item : cases) {
        VideoFrames frames(media.clock, media.choices);
        // The script's notes grow over all cases, so only the increase belongs to this one.
        const auto runsBefore = ffmpeg.runs().size();
        const auto frame = fetch(frames, item.file.string(), 0);
        ASSERT_TRUE(frame) << item.file;
        EXPECT_EQ(*frame == "from the program", !item.decodedHere) << item.file;
        EXPECT_EQ(frame->substr(0, 2) == "\xFF\xD8", item.decodedHere) << item.file;
        EXPECT_EQ(ffmpeg.runs().size() - runsBefore, item.decodedHere ? 0u : 1u) << item.file;
    }
}

TEST(VideoFramesTests, CommandLines) {
    // The output half is the same for all sources. A height of -2 lets FFmpeg keep the proportions
    // and round to an even number.
    const std::vector<std::string> picture = {"-frames:v",  "1",    "-an",   "-sn",  "-vf", "scale=480:-2", "-f",
                                              "image2pipe", "-c:v", "mjpeg", "-q:v", "5",   "pipe:1"};
    const auto with = [&](std::vector<std::string> input) {
        input.insert(input.end(), picture.begin(), picture.end());
        return input;
    };
    // The list stands before "-i" and so governs what the input may open: local sources reach
    // files and pipes, but nothing on the network.
    const std::vector<std::string> local = {"-nostdin", "-v", "error", "-protocol_whitelist", "file,pipe"};
    // The web list leaves out "file", so a playlist from the network cannot name files on this
    // machine.
    const std::vector<std::string> web = {"-nostdin", "-v", "error", "-protocol_whitelist",
                                          "http,https,tcp,tls,crypto"};
    const auto join = [](std::vector<std::string> first, const std::vector<std::string>& second) {
        first.insert(first.end(), second.begin(), second.end());
        return first;
    };
    struct Case {
        std::string source;
        std::vector<std::string> expected;
    };
    // A format is forced for the mkv and ts names, whatever their case, and left to FFmpeg for the
    // avi, m3u8 and mp4 ones. "%20" in a file URL becomes a space, while web addresses are passed
    // on as they are. The "file:" prefix stops FFmpeg from reading part of a path as a protocol.
    const std::vector<Case> cases = {
        {"/Movies/Film.MKV", with(join(local, {"-f", "matroska", "-ss", "120", "-i", "file:/Movies/Film.MKV"}))},
        {"/Movies/Old.avi", with(join(local, {"-ss", "120", "-i", "file:/Movies/Old.avi"}))},
        // A local playlist may name only local files.
        {"/Movies/list.m3u8", with(join(local, {"-ss", "120", "-i", "file:/Movies/list.m3u8"}))},
        {"file:///Movies/My%20Film.ts",
         with(join(local, {"-f", "mpegts", "-ss", "120", "-i", "file:/Movies/My Film.ts"}))},
        {"https://example.com/live/index.m3u8?token=1",
         with(join(web, {"-ss", "120", "-i", "https://example.com/live/index.m3u8?token=1"}))},
        {"http://example.com/clip.mp4", with(join(web, {"-ss", "120", "-i", "http://example.com/clip.mp4"}))},
    };
    for (const auto& item : cases)
        EXPECT_EQ(VideoFrames::arguments(item.source, 120, 480), item.expected) << item.source;

    // There is no "-ss" here, because a pipe cannot seek; the bytes fed in already begin at the
    // wanted position.
    EXPECT_EQ(VideoFrames::discArguments(480), with({"-nostdin", "-v", "error", "-f", "mpeg", "-i", "pipe:0"}));
    // Seven words for the input and the thirteen shared ones for the output.
    EXPECT_EQ(VideoFrames::discArguments(480).size(), 20u);
}

TEST(VideoFramesTests, SourcesAndExtensions) {
    struct Case {
        std::string source;
        std::optional<fs::path> file;
        std::string extension;
    };
    // The scheme may be in capitals and "localhost" counts as this machine, but another host gives
    // no local file, though its extension is still found. The query is cut off first, so
    // "?x=y.mp4" does not hide the m3u8 before it.
    const std::vector<Case> cases = {
        {"/Movies/Film.MP4", fs::path("/Movies/Film.MP4"), "mp4"},
        {"file:///Movies/A%20B.mov", fs::path("/Movies/A B.mov"), "mov"},
        {"FILE://localhost/Movies/Disc", fs::path("/Movies/Disc"), ""},
        {"file://server/share/Film.mkv", std::nullopt, "mkv"},
        {"https://example.com/path/Stream.M3U8?x=y.mp4", std::nullopt, "m3u8"},
        {"Relative/Film.m4v", fs::path("Relative/Film.m4v"), "m4v"},
        {"", std::nullopt, ""},
    };
    for (const auto& item : cases) {
        EXPECT_EQ(VideoFrames::localFile(item.source), item.file) << item.source;
        EXPECT_EQ(VideoFrames::extension(item.source), item.extension) << item.source;
    }
}

/// A producer that counts its runs per bucket and makes "frame <bucket>", or nothing while `failing`.
struct CountingProducer {
    std::map<std::int64_t, int> runs;
    bool failing = false;

    VideoFrames::Producer producer() {
        // The producer keeps a pointer to this object, so the counter must be declared before the
        // VideoFrames that uses it.
        return [this](VideoFrames::Key key) -> asio::awaitable<Frame> {
            // Counted before the check for failure, so failed attempts show in `runs` as well.
            ++runs[key.bucket];
            if (failing)
                co_return std::nullopt;
            co_return "frame " + std::to_string(key.bucket);
        };
    }
};

TEST(VideoFramesTests, TheOldestStoredFrameGoesWhenTheHundredAndTwentyFirstArrives) {
    CountingProducer counting;
    VideoFrames frames(counting.producer());
    const std::string movie = "/Movies/Film.mkv";
    // Bucket times five is the first second of each bucket, so the loop fills 120 different
    // entries, from 0 to 595 seconds.
    for (std::int64_t bucket = 0; bucket < 120; ++bucket) {
        EXPECT_EQ(fetch(frames, movie, bucket * 5), Frame("frame " + std::to_string(bucket)));
        // Asking for the first again does not make it younger.
        EXPECT_EQ(fetch(frames, movie, 3), Frame("frame 0"));
    }
    EXPECT_EQ(frames.cachedCount(), 120u);
    // Bucket 0 was asked for again in every round, yet it was made once: all repeats came from the
    // cache.
    EXPECT_EQ(counting.runs[0], 1);

    // 600 / 5 is bucket 120, the 121st frame. It pushes out bucket 0, which was stored first,
    // although bucket 0 was also used most recently.
    EXPECT_EQ(fetch(frames, movie, 600), Frame("frame 120"));
    EXPECT_EQ(frames.cachedCount(), 120u);
    EXPECT_FALSE(frames.isCached(VideoFrames::Key::make(movie, 0, 320)));
    EXPECT_TRUE(frames.isCached(VideoFrames::Key::make(movie, 5, 320)));
    EXPECT_TRUE(frames.isCached(VideoFrames::Key::make(movie, 600, 320)));

    // Bucket 0 has to be made again and is now the newest entry. The oldest is bucket 1, which
    // starts at 5 seconds, so that one goes.
    EXPECT_EQ(fetch(frames, movie, 0), Frame("frame 0"));
    EXPECT_EQ(counting.runs[0], 2);
    EXPECT_FALSE(frames.isCached(VideoFrames::Key::make(movie, 5, 320)));
}

TEST(VideoFramesTests, NegativeSecondsAreTheStartAndFailuresAreTriedAgain) {
    CountingProducer counting;
    VideoFrames frames(counting.producer());
    counting.failing = true;
    // A failure leaves nothing in the cache, so the next request for this bucket runs the producer
    // again.
    EXPECT_EQ(fetch(frames, "/Movies/Film.mkv", -3), std::nullopt);
    EXPECT_EQ(frames.cachedCount(), 0u);
    counting.failing = false;
    EXPECT_EQ(fetch(frames, "/Movies/Film.mkv", 0), Frame("frame 0"));
    EXPECT_EQ(fetch(frames, "/Movies/Film.mkv", -3), Frame("frame 0"));
    // Two runs for bucket 0, the failed one and the good one; the last request came from the
    // cache. No other key appears, so -3 made no bucket of its own.
    EXPECT_EQ(counting.runs, (std::map<std::int64_t, int>{{0, 2}}));
}

TEST(VideoFramesTests, AProducerThatThrowsGivesNothingToEveryWaiter) {
    test::ManualClock clock;
    int runs = 0;
    VideoFrames frames([&runs, &clock](VideoFrames::Key) -> asio::awaitable<Frame> {
        ++runs;
        // The sleep holds the producer open, so both requests are waiting for it when it throws.
        co_await clock.sleep(std::chrono::seconds(1));
        throw std::runtime_error("broken");
    });
    asio::io_context context;
    Request first(context, frames, "/Movies/Film.mkv", 1, 320);
    Request second(context, frames, "/Movies/Film.mkv", 2, 320);
    // The clock may move only once the producer is asleep; a sleep begun after the advance would
    // still have its full second ahead.
    ASSERT_TRUE(test::runUntil(context, [&] { return clock.pendingSleeps() == 1; }));
    clock.advance(std::chrono::seconds(1));
    ASSERT_TRUE(test::runUntil(context, [&] { return first.done && second.done; }));
    // The exception ends in VideoFrames: both requests finish normally, with an empty result.
    EXPECT_FALSE(first.failed || second.failed);
    EXPECT_EQ(first.result, std::nullopt);
    EXPECT_EQ(second.result, std::nullopt);
    EXPECT_EQ(runs, 1);
    EXPECT_EQ(frames.cachedCount(), 0u);
}

TEST(VideoFramesTests, AnFFmpegRunPastEightSecondsOrFailingGivesNothing) {
    // Prints part of a picture and then hangs until it is ended.
    FakeFFmpeg hanging("echo started > \"$(dirname \"$0\")/started\"\nprintf 'half a picture'\n"
                       "trap 'exit 143' TERM\nsleep 600 & wait $!");
    Media media;
    const auto& movie = media.movie;
    VideoFrames frames(media.clock, media.choices);

    asio::io_context context;
    Request request(context, frames, movie, 0, 320);
    // Waits for both sides: the script has really started, and the time limit is already counting
    // on the test clock.
    ASSERT_TRUE(test::runUntil(
        context, [&] { return fs::exists(hanging.folder() / "started") && media.clock.pendingSleeps() > 0; }));
    // Moves the test clock to the limit, so the test need not take eight real seconds.
    media.clock.advance(std::chrono::seconds(8));
    ASSERT_TRUE(test::runUntil(context, [&] { return request.done; }));
    EXPECT_FALSE(request.failed);
    // The half picture printed before the end is thrown away, not returned or stored.
    EXPECT_EQ(request.result, std::nullopt);
    EXPECT_FALSE(frames.isCached(VideoFrames::Key::make(movie, 0, 320)));
}

TEST(VideoFramesTests, FailingRunsAndUnusableRequestsGiveNothing) {
    Media media;
    struct Case {
        std::string script;
        std::int64_t width;
        bool runs;
    };
    // The first two scripts run and give nothing usable. The other three would print a picture,
    // but widths of zero, below zero and one above the maximum are refused before a program is
    // started.
    const std::vector<Case> cases = {
        {"printf 'picture'; exit 1", 320, true},  // a failed run's output is no picture
        {"exit 0", 320, true},                    // nor is an empty one
        {"printf 'picture'", 0, false},
        {"printf 'picture'", -5, false},
        {"printf 'picture'", VideoFrames::maximumWidth + 1, false},
    };
    for (const auto& item : cases) {
        // A new script folder for each case starts the count of runs at zero.
        FakeFFmpeg ffmpeg(item.script);
        VideoFrames frames(media.clock, media.choices);
        EXPECT_EQ(fetch(frames, media.movie, 0, item.width), std::nullopt) << item.script << " " << item.width;
        EXPECT_EQ(ffmpeg.runs().size(), item.runs ? 1u : 0u) << item.script << " " << item.width;
    }
    // Without the program there is no run at all.
    const FFmpeg::ScopedLocation missing(media.folder / "no-ffmpeg-here");
    VideoFrames frames(media.clock, media.choices);
    EXPECT_EQ(fetch(frames, media.movie, 0), std::nullopt);
}

}  // namespace
}  // namespace vistagon
