// The disc reader against discs made by dvdauthor and xorriso, checked with lsdvd, ffmpeg and ffprobe.
#include <gtest/gtest.h>

#include <atomic>
#include <map>
#include <regex>
#include <thread>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/use_future.hpp>
#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "Platform/BrokenPipe.h"
#include "Platform/ChildProcess.h"
#include "Platform/Http/HttpRouter.h"
#include "Platform/Http/HttpServer.h"
#include "VistagonServer/Conversion/DVDTitleStream.h"
#include "VistagonServer/Media/DVDVideo.h"
#include "tests/VistagonServer/DevTool.h"
#include "tests/VistagonServer/Media/DVDFixture.h"
#include "tests/fakes/RecordingBodyWriter.h"
#include "tests/support/AsyncTestSupport.h"
#include "tests/support/ExternalTools.h"
#include "tests/support/TestSupport.h"

namespace vistagon {
namespace {

namespace fs = std::filesystem;

// Gives each test the shared disc. It is read-only, so a test that wants to change a file has to
// work on a copy.
class DVDFixtureTests : public ::testing::Test {
protected:
    void SetUp() override {
        // A missing tool fails the test instead of skipping it. A fatal failure in `SetUp` also
        // keeps the test body from running, so the bodies can use `fixture` without a null check.
        if (const auto missing = test::dvdFixtureMissingTools(); !missing.empty())
            FAIL() << missing;
        fixture = &test::dvdFixture();
    }
    const test::DVDFixture* fixture = nullptr;
};

// Reads a title from start to end, asking for up to `step` bytes at a time. The position moves by
// what actually arrived, so a short read is no problem, and an empty read marks the end.
std::string wholeStream(const DVDVideo::Title& title, std::int64_t step = 1 << 20) {
    DVDTitleStream::Reader reader(title);
    std::string bytes;
    for (std::int64_t position = 0;;) {
        const auto data = reader.read(position, step);
        if (data.empty())
            break;
        bytes.append(data.begin(), data.end());
        position += static_cast<std::int64_t>(data.size());
    }
    reader.close();
    return bytes;
}

// The pieces say where a title's bytes are stored, which differs between a folder and an image of
// the same disc. Without them the rest of two titles can be compared as a whole.
DVDVideo::Title withoutPieces(DVDVideo::Title title) {
    title.pieces.clear();
    return title;
}

TEST_F(DVDFixtureTests, FolderAndImageGiveTheSameTitlesAsLsdvd) {
    const auto folderListing = DiscFiles::files(fixture->folder);
    const auto imageListing = DiscFiles::files(fixture->image);
    ASSERT_TRUE(folderListing);
    ASSERT_TRUE(imageListing);
    const auto folder = DVDVideo::parse(*folderListing);
    const auto image = DVDVideo::parse(*imageListing);
    ASSERT_TRUE(folder);
    ASSERT_TRUE(image);
    ASSERT_EQ(folder->titles.size(), 2u);
    ASSERT_EQ(image->titles.size(), 2u);
    for (std::size_t index = 0; index < 2; ++index) {
        EXPECT_EQ(withoutPieces(folder->titles[index]), withoutPieces(image->titles[index]));
        EXPECT_EQ(folder->titles[index].byteLength(), image->titles[index].byteLength());
        // Compares inside `EXPECT_TRUE`, because `EXPECT_EQ` would print megabytes of binary data
        // on a failure.
        EXPECT_TRUE(wholeStream(folder->titles[index]) == wholeStream(image->titles[index]));
        EXPECT_EQ(image->titles[index].pieces.size(), 1u);  // the image's VOB is one stretch of the image
    }

    const auto& title = folder->titles[0];
    EXPECT_TRUE(title.isPAL);
    // 576 lines is the full PAL height, although the clips were encoded with 288.
    EXPECT_EQ(title.videoFormat.height, 576);
    ASSERT_EQ(title.audio.size(), 2u);
    // The tone is mono, hence one channel. The disc's two-letter codes come back with three
    // letters: "en" as "eng" and "de" as "deu".
    EXPECT_EQ(title.audio[0], (MediaTrack{0x80, MediaTrack::Kind::audio, "A_AC3", "eng", std::nullopt, 0, 1}));
    EXPECT_EQ(title.audio[1].number, 0x81);
    EXPECT_EQ(title.audio[1].language, "deu");
    // The two marks of the first clip are all there are: the second clip follows in the same
    // program chain without adding a chapter.
    EXPECT_EQ(title.chapterStarts.size(), 2u);
    EXPECT_EQ(title.chapterStarts.front(), 0);

    // lsdvd's title length is the program chain's own time, which dvdauthor rounds up by a frame; the sum of
    // its cell lengths is what the title's duration must match.
    const auto lsdvd = test::runCommand({"lsdvd", "-x", fixture->folder.string()});
    // The groups are the kind of line, its number, hours, minutes, seconds and, for a title, the
    // chapter count. A length of 00:00:04.000 therefore becomes 0 * 3600 + 0 * 60 + 4 = 4 seconds.
    const std::regex line(R"((Title|Cell): (\d+), Length: (\d+):(\d+):(\d+\.\d+)(?: Chapters: (\d+))?)");
    struct Expected {
        double length = 0;
        double cells = 0;
        std::size_t chapters = 0;
    };
    std::map<std::int64_t, Expected> expected;
    std::int64_t current = 0;
    for (std::sregex_iterator match(lsdvd.standardOutput.begin(), lsdvd.standardOutput.end(), line), end; match != end;
         ++match) {
        const double seconds = std::stod((*match)[3]) * 3600 + std::stod((*match)[4]) * 60 + std::stod((*match)[5]);
        // lsdvd lists the cells after the title they belong to, so `current` says which title a
        // cell length is added to. A title line must show its chapter count, as `stoul` throws on
        // an empty group.
        if ((*match)[1] == "Title") {
            current = std::stoll((*match)[2]);
            expected[current] = {seconds, 0, std::stoul((*match)[6])};
        } else {
            expected[current].cells += seconds;
        }
    }
    ASSERT_EQ(expected.size(), 2u) << lsdvd.standardOutput << lsdvd.standardError;
    for (const auto& parsed : folder->titles) {
        // The sum of the cells has to agree within 2 ms. The title length gets 50 ms, which leaves
        // room for one PAL frame of 40 ms.
        EXPECT_NEAR(parsed.duration, expected.at(parsed.number).cells, 0.002) << parsed.number;
        EXPECT_NEAR(parsed.duration, expected.at(parsed.number).length, 0.05) << parsed.number;
        EXPECT_EQ(parsed.chapterStarts.size(), expected.at(parsed.number).chapters) << parsed.number;
    }
}

// Uses the disc whose video file is cut inside sectors and has no part 3. Reading must join the
// parts without losing or repeating a byte.
TEST_F(DVDFixtureTests, ReadingAcrossPiecesAndVOBFilesGivesTheVOBBytes) {
    const auto listing = DiscFiles::files(fixture->split);
    ASSERT_TRUE(listing);
    EXPECT_FALSE(listing->contains("VTS_01_3.VOB"));
    const auto split = DVDVideo::parse(*listing);
    ASSERT_TRUE(split);
    ASSERT_EQ(split->titles.size(), 2u);
    EXPECT_GE(split->titles[0].pieces.size(), 2u);
    const auto& vob = fixture->vobBytes;
    // The steps are far larger than a part, no multiple of a sector, and exactly one sector. With
    // 2048, the read at 75,776 wants bytes up to 77,823, but the first file has just 100 of them,
    // so the rest must come from the next file.
    for (const std::int64_t step : {std::int64_t{1} << 20, std::int64_t{7777}, std::int64_t{2048}}) {
        EXPECT_TRUE(wholeStream(split->titles[0], step) == vob) << step;
        // Title 2 plays the second clip only, so its bytes are compared with the same number of
        // bytes at the end of the video file.
        const auto tail = wholeStream(split->titles[1], step);
        EXPECT_TRUE(tail == vob.substr(vob.size() - tail.size())) << step;
    }
}

/// Stream identifiers of the packets ffprobe finds in a program stream file, with their packet counts.
std::map<std::string, int> packetsByStream(const fs::path& file) {
    const auto probe =
        test::runCommand({"ffprobe", "-v", "error", "-f", "mpeg", "-show_entries",
                          "stream=index,id,codec_name:packet=stream_index", "-of", "json", file.string()});
    EXPECT_EQ(probe.exitStatus, 0) << probe.standardError;
    const auto json = nlohmann::json::parse(probe.standardOutput);
    std::map<int, std::string> ids;
    // ffprobe's packets carry only a stream index, so the indexes are first mapped to identifiers
    // such as 0x80. Those stay the same between two files even if a stream goes missing and the
    // indexes shift.
    for (const auto& stream : json.at("streams"))
        ids[stream.at("index").get<int>()] = stream.at("id").get<std::string>();
    std::map<std::string, int> counts;
    for (const auto& packet : json.at("packets"))
        ++counts[ids[packet.at("stream_index").get<int>()]];
    return counts;
}

TEST_F(DVDFixtureTests, DirectStreamKeepsOnlyTheChosenAudioAudible) {
    ignoreBrokenPipeSignal();
    const auto video = DVDVideo::load(fixture->folder);
    ASSERT_TRUE(video);
    const auto title = video->titles.at(0);
    // Both ends are inclusive, and no audio number means an unfiltered stream. The completion
    // callback must run exactly once per write, for a part as well as for the whole. The ranges
    // tried at the end of the test include the single byte 0 to 0 and bytes 2047 to 2048, which
    // lie on either side of a sector boundary.
    const auto streamOf = [&](std::int64_t lower, std::int64_t upper, std::optional<std::int64_t> audio) {
        boost::asio::io_context context;
        test::RecordingBodyWriter body;
        int completions = 0;
        test::runAwaitable(context, DVDTitleStream::write(title, lower, upper, audio, body, [&] { ++completions; }));
        EXPECT_EQ(completions, 1);
        return body.body();
    };
    // The upper end is inclusive, so the last position is one less than the length.
    const auto last = title.byteLength() - 1;
    const auto original = streamOf(0, last, std::nullopt);
    EXPECT_TRUE(original == wholeStream(title));
    const auto filtered = streamOf(0, last, 0x81);
    // Filtering must keep the length. A byte position then means the same place with or without a
    // chosen audio stream, and the length announced for a range stays right.
    ASSERT_EQ(filtered.size(), original.size());

    test::TemporaryFolder folder;
    test::writeFile(folder / "original.mpg", original);
    test::writeFile(folder / "filtered.mpg", filtered);
    const auto before = packetsByStream(folder / "original.mpg");
    const auto after = packetsByStream(folder / "filtered.mpg");
    EXPECT_GT(before.at("0x80"), 0);
    EXPECT_GT(before.at("0x81"), 0);
    // The English audio is gone for ffprobe, while the German audio and the video, 0x1e0, keep
    // every packet. Equal counts show that the filter did not damage its neighbours.
    EXPECT_FALSE(after.contains("0x80"));
    EXPECT_EQ(after.at("0x81"), before.at("0x81"));
    EXPECT_EQ(after.at("0x1e0"), before.at("0x1e0"));

    // A range cut anywhere is the same bytes as the whole filtered stream there.
    for (const auto& [lower, upper] : std::vector<std::pair<std::int64_t, std::int64_t>>{
             {3000, 3999}, {0, 0}, {2047, 2048}, {123457, 1500000}, {last - 10, last}})
        EXPECT_TRUE(streamOf(lower, upper, 0x81)
                    == filtered.substr(static_cast<std::size_t>(lower), static_cast<std::size_t>(upper - lower + 1)))
            << lower << "-" << upper;
}

TEST_F(DVDFixtureTests, DirectStreamServedByTheHttpServerAnswersRangeRequests) {
    if (!test::haveProgram("curl"))
        FAIL() << "curl is not installed";
    ignoreBrokenPipeSignal();
    const auto video = DVDVideo::load(fixture->image);
    ASSERT_TRUE(video);
    const auto title = video->titles.at(0);
    const auto whole = wholeStream(title);
    // Atomic because the server's thread counts up while the test runs on its own thread.
    std::atomic<int> completions = 0;

    // The way the video route answers a byte range: 206, the range's length, the title stream as a producer.
    auto router = std::make_shared<HttpRouter>();
    router->get("/title/:lower/:upper", [&](HttpRequest& request) -> boost::asio::awaitable<HttpResponse> {
        const std::int64_t lower = std::stoll(std::string(*request.parameter("lower")));
        const std::int64_t upper = std::stoll(std::string(*request.parameter("upper")));
        HttpResponse response(206);
        response.headers.set("Content-Type", "video/mpeg");
        // The body is produced after this handler has returned, so the two bounds are captured by
        // value. The title and the counter are captured by reference and must outlive the server.
        // The length counts both ends: 3000 to 3999 gives 1000 bytes.
        response.body = HttpProducedBody{[&title, &completions, lower, upper](ResponseBodyWriter& body) {
                                             return DVDTitleStream::write(title, lower, upper, std::nullopt, body,
                                                                          [&completions] { ++completions; });
                                         },
                                         static_cast<std::uint64_t>(upper - lower + 1)};
        co_return response;
    });
    boost::asio::io_context context;
    // Keeps `run()` from returning in moments when the server has nothing pending.
    auto work = boost::asio::make_work_guard(context);
    HttpServer server(context.get_executor(), router, {});
    server.start();
    // The loop needs its own thread, because waiting for curl blocks this one and the server has
    // to answer meanwhile.
    std::thread loop([&] { context.run(); });

    test::TemporaryFolder folder;
    const auto last = title.byteLength() - 1;
    int requests = 0;
    for (const auto& [lower, upper] :
         std::vector<std::pair<std::int64_t, std::int64_t>>{{0, last}, {3000, 3999}, {2047, 700001}}) {
        const auto output = folder / fmt::format("{}-{}", lower, upper);
        // With `-f` curl exits with an error on an HTTP failure instead of saving the error page
        // as if it were video.
        const auto fetched =
            test::runCommand({"curl", "-s", "-f", "-o", output.string(),
                              fmt::format("http://127.0.0.1:{}/title/{}/{}", server.port(), lower, upper)});
        ++requests;
        EXPECT_EQ(fetched.exitStatus, 0) << fetched.standardError;
        EXPECT_TRUE(test::readFile(output)
                    == whole.substr(static_cast<std::size_t>(lower), static_cast<std::size_t>(upper - lower + 1)))
            << lower << "-" << upper;
    }
    // The order matters: the server stops while the loop still runs, and the future waits for it.
    // Only then is the guard released, which lets `run()` return and the thread be joined.
    boost::asio::co_spawn(context, server.stop(), boost::asio::use_future).get();
    work.reset();
    loop.join();
    // Read after the join, when no producer can still be running, so one completion per request is
    // exact.
    EXPECT_EQ(completions, requests);
}

/// Runs ffmpeg with `arguments` as a child process, feeding the title stream into its standard input while its
/// standard output is collected into `output`.
ExitStatus remux(const DVDVideo::Title& title, const std::vector<std::string>& arguments, std::string& output) {
    boost::asio::io_context context;
    // Stops ffmpeg from taking the video data on its standard input for keyboard commands.
    std::vector<std::string> all = {"-nostdin"};
    all.insert(all.end(), arguments.begin(), arguments.end());
    ChildProcessOptions options;
    options.pipeInput = true;
    // The coroutine uses what this lambda captures, so the lambda is kept in a variable that lives
    // until `runAwaitable` returns.
    auto run = [&]() -> boost::asio::awaitable<ExitStatus> {
        ChildProcess ffmpeg(context.get_executor(), SystemClock::shared(), "/usr/bin/ffmpeg", all, options);
        // Feeding runs beside the reading below. If all input were written first, ffmpeg would
        // block on a full output pipe and stop reading, and both sides would wait forever. The
        // input is closed when feeding ends, also after an error, since ffmpeg finishes only at
        // the end of its input.
        boost::asio::co_spawn(
            context, DVDTitleStream::feed(title, 0, [&](std::string_view block) { return ffmpeg.writeInput(block); }),
            [&](std::exception_ptr) { ffmpeg.closeInput(); });
        // Collects at most 1 GiB, and the exit status is awaited once the output has been read.
        co_await ffmpeg.readAllOutput(output, std::size_t{1} << 30);
        co_return co_await ffmpeg.wait();
    };
    return test::runAwaitable(context, run());
}

TEST_F(DVDFixtureTests, RemuxArgumentsGiveAPlayableTransportStream) {
    ignoreBrokenPipeSignal();
    const auto video = DVDVideo::load(fixture->image);
    ASSERT_TRUE(video);
    // Title 2 starts in the middle of the video file, so this also covers a stream that does not
    // begin at the disc's first video byte.
    const auto title = video->titles.at(1);
    test::TemporaryFolder folder;
    for (const bool converts : {false, true}) {
        const auto output = folder / (converts ? "converted.ts" : "copied.ts");
        std::string stream;
        // The second, German audio stream is chosen, once copied and once converted.
        ASSERT_TRUE(remux(title, DVDTitleStream::arguments(title.audio.at(1), converts), stream).succeeded());
        test::writeFile(output, stream);
        const auto probe =
            test::runCommand({"ffprobe", "-v", "error", "-show_entries", "stream=codec_name,codec_type:format=duration",
                              "-of", "json", output.string()});
        const auto json = nlohmann::json::parse(probe.standardOutput);
        // Exactly one video and one audio stream: the English audio must not come along.
        ASSERT_EQ(json.at("streams").size(), 2u) << probe.standardOutput;
        EXPECT_EQ(json["streams"][0]["codec_name"], "mpeg2video");
        // Holds for both rounds, because the source is already AC-3 and the conversion produces
        // AC-3 as well.
        EXPECT_EQ(json["streams"][1]["codec_name"], "ac3");
        EXPECT_NEAR(std::stod(json["format"]["duration"].get<std::string>()), title.duration, 0.3);
    }
}

TEST_F(DVDFixtureTests, DiscCacheParsesAgainOnlyWhenTheVideoManagerChanges) {
    test::TemporaryFolder folder;
    // Works on a copy, as the test damages the manager file and the shared disc must stay whole
    // for the others.
    fs::copy(fixture->folder, folder / "Film", fs::copy_options::recursive);
    const auto manager = folder / "Film/VIDEO_TS/VIDEO_TS.IFO";
    const auto good = test::readFile(manager);
    const auto stamp = fs::last_write_time(manager);
    // Writing changes the file's date, so the wanted date is set afterwards. This lets the test
    // decide whether the cache sees a change, without waiting for the clock.
    const auto rewrite = [&](const std::string& contents, fs::file_time_type time) {
        test::writeFile(manager, contents);
        fs::last_write_time(manager, time);
    };
    auto broken = good;
    // Damages the identifier at the start of the file but keeps the size, so that the date alone
    // can reveal the change.
    broken[0] = 'X';

    ASSERT_TRUE(DVDVideo::load(folder / "Film"));
    rewrite(broken, stamp);  // same path, size and date: still the cached titles
    EXPECT_TRUE(DVDVideo::load(folder / "Film"));
    // The new date makes the cache parse again, and the damaged file yields no titles.
    rewrite(broken, stamp + std::chrono::seconds(10));
    EXPECT_FALSE(DVDVideo::load(folder / "Film"));
    rewrite(good, stamp + std::chrono::seconds(10));  // "no titles" is cached too
    EXPECT_FALSE(DVDVideo::load(folder / "Film"));
    // Another new date ends the cached failure, and the restored file gives its titles again.
    rewrite(good, stamp + std::chrono::seconds(20));
    EXPECT_TRUE(DVDVideo::load(folder / "Film"));
}

TEST_F(DVDFixtureTests, DiscRootAndManagerFile) {
    EXPECT_EQ(DVDVideo::discRoot(fixture->folder), fixture->folder);
    // The VIDEO_TS folder leads back to the folder that holds it, with or without a trailing
    // slash.
    EXPECT_EQ(DVDVideo::discRoot(fixture->folder / "VIDEO_TS"), fixture->folder);
    EXPECT_EQ(DVDVideo::discRoot(fixture->folder / "VIDEO_TS/"), fixture->folder);
    EXPECT_EQ(DVDVideo::discRoot(fixture->image), fixture->image);
    // A single video file inside the disc does not stand for the disc, and neither does the folder
    // above it.
    EXPECT_EQ(DVDVideo::discRoot(fixture->folder / "VIDEO_TS/VTS_01_1.VOB"), std::nullopt);
    EXPECT_EQ(DVDVideo::discRoot(fixture->folder.parent_path()), std::nullopt);
    EXPECT_EQ(DVDVideo::ifoFile(fixture->folder), fixture->folder / "VIDEO_TS/VIDEO_TS.IFO");
    // In an image the manager is no file of its own in the file system, so there is no path to
    // give.
    EXPECT_EQ(DVDVideo::ifoFile(fixture->image), std::nullopt);
}

TEST_F(DVDFixtureTests, ProbeDiscPrintsTheTitles) {
    // Starts the built tool as a separate process, so its exit status and the JSON on its standard
    // output are checked as a script would see them.
    const auto probe =
        test::runCommand({(test::binaryFolder() / "vistagon-dev").string(), "probe-disc", fixture->image.string()});
    ASSERT_EQ(probe.exitStatus, 0) << probe.standardError;
    const auto json = nlohmann::json::parse(probe.standardOutput);
    ASSERT_EQ(json.at("titles").size(), 2u);
    const auto& title = json["titles"][0];
    EXPECT_EQ(title["number"], 1);
    EXPECT_EQ(title["isPAL"], true);
    EXPECT_EQ(title["chapters"].size(), 2u);
    // The stream identifier is printed as hexadecimal text, not as a number.
    EXPECT_EQ(title["audio"][1]["stream"], "0x81");
    EXPECT_EQ(title["audio"][1]["language"], "deu");
    EXPECT_EQ(title["byteLength"], DVDVideo::load(fixture->image)->titles[0].byteLength());

    // A path that doesn't exist must show up in the exit status.
    const auto missing = test::runDevTool({"probe-disc", "/nonexistent"});
    EXPECT_NE(missing.exitStatus, 0);
}

}  // namespace
}  // namespace vistagon
