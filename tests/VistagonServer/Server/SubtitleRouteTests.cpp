// The subtitle route behind the real HTTP server, asked by curl with the headers a Samsung TV sends.
#include "VistagonServer/Server/SubtitleRoute.h"

#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "Platform/ThreadPool.h"
#include "VistagonServer/Media/TrackChoices.h"
#include "VistagonServer/Server/TrackServing.h"
#include "tests/support/Commands.h"
#include "tests/support/ExternalTools.h"
#include "tests/support/LoopbackHttp.h"
#include "tests/support/TestSupport.h"

namespace vistagon::server {
namespace {

namespace fs = std::filesystem;

// Number and times shared by the subtitle files below; each adds its own line of text. An expected
// body that starts with this constant therefore also proves that the times were not shifted.
const std::string cue = "1\n00:00:01,000 --> 00:00:02,000\n";

// A Matroska video with one English text subtitle track inside.
fs::path embeddedFixture() {
    const auto srt = test::fixtureFolder() / "subtitle-route-input.srt";
    test::writeFile(srt, cue + "Inside\n");
    // The two maps put the video first and the subtitles second, so the text track is the first
    // and only subtitle track of the result.
    return test::ffmpegFixture("subtitle-route.mkv", {"-f", "lavfi", "-i", "color=black:size=64x48:rate=10:duration=3",
                                                      "-i", srt.string(), "-map", "0", "-map", "1", "-c:v", "mpeg4",
                                                      "-c:s", "srt", "-metadata:s:s:0", "language=eng"});
}

// One HTTP reply taken apart by get(). All parts stay empty if no complete head arrived, so a
// comparison with a status line then fails.
struct Answer {
    std::string status;
    std::vector<std::string> headers;  // "name: value", in the order sent
    std::string body;
};

// Identifiers: 1 a sibling SRT in Latin-1 with a stored delay, 2 the second of two subtitle files chosen by number,
// 3 the embedded track chosen with a negative delay, 4 no subtitles at all, 5 a sibling SRT turned off.
class SubtitleRouteTest : public testing::Test {
protected:
    SubtitleRouteTest() {
        const auto make = [&](const std::string& name) {
            // A thousand letters are no readable video. These entries can thus get subtitles only
            // from files beside them, never from a track inside.
            test::writeFile(folder / name, std::string(1000, 'v'));
            return folder / name;
        };
        const auto sibling = make("Sibling.mp4");
        // The single byte E9 is é in Latin-1 and not valid UTF-8 here, so the expected answer
        // proves a conversion.
        test::writeFile(folder / "Sibling.srt", cue + "Caf\xE9\n");
        const auto chosen = make("Chosen.mp4");
        test::writeFile(folder / "Chosen.en.srt", cue + "First file\n");
        test::writeFile(folder / "Chosen.fr.srt", cue + "Second file\n");
        const auto embedded = folder / "Embedded.mkv";
        fs::copy_file(embeddedFixture(), embedded);
        const auto plain = make("Plain.mp4");
        const auto off = make("Off.mp4");
        test::writeFile(folder / "Off.srt", cue + "Hidden\n");

        TrackChoice delayed;
        delayed.subtitleDelay = 1.5;
        choices.save(delayed, TrackScope::file, sibling);
        TrackChoice second;
        // The subtitle files are all written before this first look at the folder, because a
        // listing is kept until the folder's date changes.
        const auto files = serving.tracks(chosen).subtitles;
        EXPECT_EQ(files.size(), 2U);
        // Index 1 is the French file, which the automatic choice would not be expected to reach;
        // its text "Second file" shows that the stored key decided.
        second.subtitles = TrackKey(files.at(1));
        choices.save(second, TrackScope::file, chosen);
        TrackChoice inside;
        inside.subtitles = TrackKey(serving.header(embedded)->subtitleTracks().at(0));
        // A negative delay moves cues earlier: 1.000 s becomes 0.750 s.
        inside.subtitleDelay = -0.25;
        choices.save(inside, TrackScope::file, embedded);
        TrackChoice hidden;
        hidden.subtitles = TrackChoice::Off{};
        choices.save(hidden, TrackScope::file, off);

        std::vector<Movie> movies;
        std::vector<std::string> paths;
        // The order here sets the numbers in the request paths, counted from 1: sibling is
        // /subtitle/1 and off is /subtitle/5. Reordering the list breaks the expectations of both
        // tests.
        for (const auto& file : {sibling, chosen, embedded, plain, off}) {
            movies.push_back(Movie::make(file).value());
            paths.push_back(file.string());
        }
        const auto context = std::make_shared<VideoRouteContext>(
            VideoRouteContext{ServedVideos(std::move(movies), std::move(paths), "http://192.0.2.7:8200", nullptr,
                                           std::make_shared<VideoStreams>()),
                              serving,
                              std::make_shared<ThreadPool>(2),
                              nullptr,
                              {}});
        auto router = std::make_shared<HttpRouter>();
        registerMediaServerRoutes(*router, subtitleRouteHandlers(context));
        server = std::make_unique<test::LoopbackHttpServer>(std::move(router), HttpServerConfiguration{}, 2);
    }

    // Runs curl against the loopback server and splits its output at the first blank line. The -i
    // option puts the head in front of the body on standard output, and the time limit turns a
    // hanging route into a failed exit status.
    Answer get(const std::string& path) {
        const auto result = test::runCommand({"curl", "-sS", "-i", "--max-time", "60", "-H",
                                              "User-Agent: DLNADOC/1.50 SEC_HHP_[TV] Living Room/1.0 UPnP/1.0", "-H",
                                              "getcaptionInfo.sec: 1", server->url(path)});
        EXPECT_EQ(result.exitStatus, 0) << result.standardError;
        Answer answer;
        const auto& output = result.standardOutput;
        const auto end = output.find("\r\n\r\n");
        if (end == std::string::npos)
            return answer;
        answer.body = output.substr(end + 4);
        std::size_t at = output.find("\r\n");
        answer.status = output.substr(0, at);
        // Here at stands on the line break before a header and next on the one after it. With
        // "HTTP/1.1 200 OK" and then "A: b", at is 15 and next is 21, so four characters are taken
        // from 17. The last header's line break is where the blank line was found, which ends the
        // loop.
        while (at < end) {
            const auto next = output.find("\r\n", at + 2);
            answer.headers.push_back(output.substr(at + 2, next - at - 2));
            at = next;
        }
        return answer;
    }

    // Declaration order matters: the choices need the folder's path and serving needs the choices.
    // The server comes last so that it is destroyed before the things its routes use.
    test::TemporaryFolder folder;
    TrackChoices choices{folder / "TrackChoices.json"};
    TrackServing serving{choices};
    std::unique_ptr<test::LoopbackHttpServer> server;
};

TEST_F(SubtitleRouteTest, ServesTheSelectedSubtitlesShiftedByTheStoredDelay) {
    ASSERT_TRUE(test::haveProgram("curl"));
    struct Case {
        std::string path;
        std::string body;
    };
    for (const auto& [path, body] : std::vector<Case>{
             // Latin-1 arrives as UTF-8; 1.5 s later.
             {"/subtitle/1", "1\n00:00:02,500 --> 00:00:03,500\nCaf\u00E9\n"},
             // The query the video route appends is not read.
             {"/subtitle/1?delay=0&v=3", "1\n00:00:02,500 --> 00:00:03,500\nCaf\u00E9\n"},
             {"/subtitle/2", cue + "Second file\n"},
             {"/subtitle/3?v=3", "1\n00:00:00,750 --> 00:00:01,750\nInside\n"},
         }) {
        const auto answer = get(path);
        EXPECT_EQ(answer.status, "HTTP/1.1 200 OK") << path;
        EXPECT_EQ(answer.body, body) << path;
        // Comparing the filtered list as a whole also catches a repeated header, a different order
        // or another spelling of the name.
        std::vector<std::string> named;
        for (const auto& header : answer.headers)
            if (header.starts_with("Content-Type") || header.starts_with("Cache-Control"))
                named.push_back(header);
        EXPECT_EQ(named, (std::vector<std::string>{"Content-Type: application/x-subrip", "Cache-Control: no-store"}))
            << path;
    }
}

TEST_F(SubtitleRouteTest, NoVideoOrNoSubtitleTextIsNotFound) {
    ASSERT_TRUE(test::haveProgram("curl"));
    // With five videos, 0 and 6 lie just outside the valid numbers, and abc is no number at all. A
    // video that exists but has no text to serve gets the same status.
    for (const auto* path : {"/subtitle/0", "/subtitle/6", "/subtitle/abc", "/subtitle/4", "/subtitle/5"})
        EXPECT_EQ(get(path).status, "HTTP/1.1 404 Not Found") << path;
}

}  // namespace
}  // namespace vistagon::server
