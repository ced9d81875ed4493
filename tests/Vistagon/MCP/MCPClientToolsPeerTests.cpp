// The queue, photo and server tools of the real executable, driven by the official MCP SDK's client, with the
// simulated TV on loopback in a private network namespace.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <memory>
#include <thread>

#include <nlohmann/json.hpp>

#include "Platform/Defaults.h"
#include "Platform/Http/HttpRouter.h"
#include "VistagonServer/Library/LibraryFolders.h"
#include "VistagonServer/Simulator/SimulatedTelevision.h"
#include "tests/support/BackgroundProgram.h"
#include "tests/support/Commands.h"
#include "tests/support/ExternalTools.h"
#include "tests/support/LoopThread.h"
#include "tests/support/LoopbackHttp.h"
#include "tests/support/PrivateDisplay.h"
#include "tests/support/PrivateNetwork.h"
#include "tests/support/TestSupport.h"

namespace vistagon {
namespace {

namespace fs = std::filesystem;
using Json = nlohmann::json;

/// Waits, with a generous deadline, until `done` holds.
bool eventually(const std::function<bool()>& done, std::chrono::seconds limit = std::chrono::seconds(90)) {
    const auto end = std::chrono::steady_clock::now() + limit;
    while (!done()) {
        if (std::chrono::steady_clock::now() > end)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    return true;
}

/// A recorded HLS stream of six seconds on loopback, "Lecture_Two.m3u8", as an outside site serves one.
class RecordedStreamOrigin {
public:
    RecordedStreamOrigin() {
        auto router = std::make_shared<HttpRouter>();
        router->get("/Lecture_Two.m3u8", [](HttpRequest&) -> asio::awaitable<HttpResponse> {
            HttpResponse response(200, "#EXTM3U\n#EXT-X-TARGETDURATION:3\n#EXTINF:3,\ns0.ts\n#EXTINF:3,\ns1.ts\n"
                                       "#EXT-X-ENDLIST\n");
            response.headers.set("Content-Type", "application/vnd.apple.mpegurl");
            co_return response;
        });
        server_ = std::make_unique<test::LoopbackHttpServer>(router);
    }
    std::string link() const { return server_->url("/Lecture_Two.m3u8"); }

private:
    std::unique_ptr<test::LoopbackHttpServer> server_;
};

/// The colour that dominates a picture, as FFmpeg decodes it: "red", "green", "blue", or "unreadable".
std::string dominantColour(const std::string& picture, const fs::path& folder) {
    const auto file = folder / "fetched-picture";
    test::writeFile(file, picture);
    const auto pixel = test::runCommand({"ffmpeg", "-v", "error", "-i", file.string(), "-vf", "scale=1:1", "-f",
                                         "rawvideo", "-pix_fmt", "rgb24", "-"})
                           .standardOutput;
    if (pixel.size() != 3)
        return "unreadable";
    const auto channel = [&pixel](std::size_t index) { return static_cast<unsigned char>(pixel[index]); };
    if (channel(0) > channel(1) && channel(0) > channel(2))
        return "red";
    if (channel(1) > channel(0) && channel(1) > channel(2))
        return "green";
    return channel(2) > channel(0) && channel(2) > channel(1) ? "blue" : "grey";
}

class MCPClientTools : public test::PrivateNetworkTest {
protected:
    void SetUp() override {
        PrivateNetworkTest::SetUp();
        if (!inside())
            return;
        ASSERT_TRUE(test::haveProgram("node")) << "node is missing: run scripts/install-dependencies";
        simulator::SimulatedTelevision::Settings settings;
        settings.name = "MCP Tools Room";
        settings.model = "UE55HU7000";
        settings.udn = "uuid:mcp-tools-room";
        settings.host = "127.0.0.2";
        settings.advertises = true;
        // Whole photos, so a test can tell which one the TV fetched.
        settings.keepsMedia = 4 << 20;
        television = simulator::SimulatedTelevision::start(loop.executor(), SystemClock::shared(), settings);
    }
    void TearDown() override {
        if (television)
            loop.await(television->stop());
    }

    /// One SDK client session of `Vistagon --mcp` on `library`, making `calls` in order, running beside the test.
    std::unique_ptr<test::BackgroundProgram> startClient(const Json& calls) {
        Defaults::standard().setString(LibraryFolders::storageKey, LibraryFolders::json({library.path()}));
        return std::make_unique<test::BackgroundProgram>(
            std::vector<std::string>{"node", (test::sourceFolder() / "tests/peers/mcp-client.mjs").string(), "--calls",
                                     calls.dump(), (test::binaryFolder() / "Vistagon").string(), "--mcp",
                                     library.path().string(), "127.0.0.1"},
            output.path());
    }

    /// The result of each call once the client has ended: the parsed object, or {"error": sentence}.
    static std::vector<Json> results(test::BackgroundProgram& client) {
        const auto status = client.waitForExit(std::chrono::seconds(180));
        EXPECT_TRUE(status && WIFEXITED(*status) && WEXITSTATUS(*status) == 0) << client.standardError();
        std::vector<Json> answers;
        if (!status || !WIFEXITED(*status) || WEXITSTATUS(*status) != 0)
            return answers;
        const auto report = Json::parse(client.standardOutput());
        for (const auto& call : report["calls"]) {
            const std::string text = call["content"][0]["text"];
            answers.push_back(call.value("isError", false) ? Json{{"error", text}} : Json::parse(text));
        }
        return answers;
    }

    /// The client's wait at an "--await-file" step of `path`: runs `step` once it is there, then lets it go on.
    static void atStep(const fs::path& path, const std::function<void()>& step) {
        ASSERT_TRUE(eventually([&] { return fs::exists(path.string() + ".ready"); })) << path;
        step();
        test::writeFile(path, "");
    }

    test::LoopThread loop;
    std::shared_ptr<simulator::SimulatedTelevision> television;
    test::TemporaryFolder library;
    test::TemporaryFolder output;
};

TEST_F(MCPClientTools, QueuesMoveAdvanceByThemselvesAndReportAFailedAdvance) {
    if (!inside())
        return;
    // Short enough that each plays to its end within two samples of the playback monitor.
    const auto clip = test::ffmpegFixture(
        "mcp-six-seconds.mkv", {"-f", "lavfi", "-i", "testsrc=size=32x24:rate=1:duration=6", "-c:v", "mpeg4"});
    std::vector<std::string> files;
    for (const char* name : {"A.S01E01.mkv", "B.S01E02.mkv", "C.S01E03.mkv"}) {
        fs::copy_file(clip, library / name);
        files.push_back((library / name).string());
    }
    const auto gate = output / "gate";
    const Json queueOfA = Json::array({{{"position", 1}, {"title", "A.S01E01.mkv"}}});
    const Json calls = Json::array({
        {"queue_videos", {{"paths", files}}},
        {"edit_queue", {{"action", "move"}, {"position", 1}, {"to", 3}}},
        {"edit_queue", {{"action", "Clear"}}},
        {"--await-file", {{"path", gate.string()}, {"seconds", 90}}},
        {"play_next_in_queue", Json::object()},
        {"queue_status", Json::object(), {{"until", {{"queue", queueOfA}}}, {"within", 90000}}},
        {"playback_status", Json::object()},
        {"queue_status", Json::object(), {{"until", {{"queue", Json::array()}}}, {"within", 90000}}},
        {"stop_server", Json::object()},
        {"share_library", Json::object()},
    });
    // No display: every question at this computer is declined without an alert.
    for (const char* name : {"DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM"})
        ::unsetenv(name);
    auto client = startClient(calls);
    // A is gone from the disk by the time its turn comes.
    atStep(gate, [&] { fs::remove(files[0]); });
    const auto answers = results(*client);
    ASSERT_EQ(answers.size(), calls.size());

    EXPECT_EQ(answers[0]["queue"].size(), 3u) << answers[0];
    EXPECT_EQ(answers[1]["queue"], (Json::array({{{"position", 1}, {"title", "B.S01E02.mkv"}},
                                                 {{"position", 2}, {"title", "C.S01E03.mkv"}},
                                                 {{"position", 3}, {"title", "A.S01E01.mkv"}}})));
    EXPECT_EQ(answers[2], (Json{{"error", "Choose move, remove, or clear."}}));
    EXPECT_EQ(answers[4]["title"], "B.S01E02.mkv") << answers[4];
    EXPECT_EQ(answers[4]["queue_remaining"], 2);
    // B played to its end and C started by itself.
    EXPECT_EQ(answers[5]["queue"], queueOfA) << answers[5];
    EXPECT_EQ(answers[6]["title"], "C.S01E03") << answers[6];
    // C played to its end too; A could not be played, and only standard error says so.
    EXPECT_EQ(answers[7]["queue"], Json::array()) << answers[7];
    EXPECT_NE(client->standardError().find("Vistagon could not play the next queued video: "), std::string::npos)
        << client->standardError();
    EXPECT_EQ(answers[9], (Json{{"error", "Library sharing was declined."}}));
}

// A recorded stream is named as the media server names it, and its end starts the TV's next queued video.
TEST_F(MCPClientTools, ARecordedStreamIsNamedAndItsEndMovesTheQueueOn) {
    if (!inside())
        return;
    const RecordedStreamOrigin origin;
    const auto clip = test::ffmpegFixture(
        "mcp-six-seconds.mkv", {"-f", "lavfi", "-i", "testsrc=size=32x24:rate=1:duration=6", "-c:v", "mpeg4"});
    fs::copy_file(clip, library / "A.S01E01.mkv");
    const Json calls = Json::array({
        {"queue_videos", {{"paths", {(library / "A.S01E01.mkv").string()}}}},
        {"play_stream", {{"url", origin.link()}}},
        {"playback_status", Json::object(), {{"until", {{"title", "Lecture Two"}}}, {"within", 20000}}},
        {"queue_status", Json::object(), {{"until", {{"queue", Json::array()}}}, {"within", 90000}}},
        {"playback_status", Json::object(), {{"until", {{"title", "A.S01E01"}}}, {"within", 30000}}},
    });
    auto client = startClient(calls);
    // Not const: a missing member reads as null.
    auto answers = results(*client);
    ASSERT_EQ(answers.size(), calls.size());

    EXPECT_EQ(answers[1]["title"], "Lecture_Two") << answers[1];
    EXPECT_EQ(answers[1]["status"], "playing") << answers[1];
    EXPECT_EQ(answers[2]["title"], "Lecture Two") << answers[2];
    // The stream played to its end, and the queued video started by itself.
    EXPECT_EQ(answers[3]["queue"], Json::array()) << answers[3];
    EXPECT_EQ(answers[4]["title"], "A.S01E01") << answers[4];
}

TEST_F(MCPClientTools, ShowsPhotosWithoutWrappingAndIgnoresAPausedSlideshowsEnd) {
    if (!inside())
        return;
    for (const char* name : {"1.jpg", "2.jpg", "3.jpg"}) {
        const std::string colour = name[0] == '1' ? "red" : name[0] == '2' ? "green" : "blue";
        const auto photo =
            test::ffmpegFixture(std::string("mcp-photo-") + name,
                                {"-f", "lavfi", "-i", "color=c=" + colour + ":size=64x48", "-frames:v", "1"});
        fs::create_directories(library / "Photos");
        fs::copy_file(photo, library / "Photos" / name);
    }
    const std::string photos = (library / "Photos").string();
    const Json calls = Json::array({
        {"show_photos", {{"path", photos}, {"start", 0}}},
        {"show_photos", {{"path", photos}, {"start", 4}}},
        {"show_photos", {{"path", photos}, {"start", 3}}},
        {"playback_status", Json::object(), {{"until", {{"title", "3"}}}, {"within", 20000}}},
        {"photo_navigation", {{"action", "next"}}},
        {"photo_navigation", {{"action", "previous"}}},
        {"photo_navigation", {{"action", "previous"}}},
        {"photo_navigation", {{"action", "previous"}}},
        {"slideshow", {{"action", "start"}, {"interval_seconds", 7}}},
        {"slideshow", {{"action", "start"}, {"interval_seconds", 30}}},
        {"slideshow", {{"action", "pause"}}},
        {"slideshow", {{"action", "start"}, {"interval_seconds", 30}}},
        {"slideshow", {{"action", "status"}}},
        {"playback_status", Json::object(), {{"until", {{"title", "1"}}}, {"within", 20000}}},
    });
    auto client = startClient(calls);
    auto answers = results(*client);
    ASSERT_EQ(answers.size(), calls.size());

    const Json range = {{"error", "Choose a start position from 1 to 3."}};
    EXPECT_EQ(answers[0], range);
    EXPECT_EQ(answers[1], range);
    EXPECT_EQ(answers[2]["title"], "3.jpg") << answers[2];
    EXPECT_EQ(answers[2]["photo"], 3);
    EXPECT_EQ(answers[2]["count"], 3);
    // The TV shows the photo: the session's status names it as the media server does.
    EXPECT_EQ(answers[3]["title"], "3") << answers[3];
    EXPECT_EQ(answers[4], (Json{{"error", "This is the last photo."}}));
    EXPECT_EQ(answers[5]["photo"], 2) << answers[5];
    EXPECT_EQ(answers[6]["photo"], 1) << answers[6];
    EXPECT_EQ(answers[7], (Json{{"error", "This is the first photo."}}));
    EXPECT_EQ(answers[8], (Json{{"error", "Choose an interval of 3, 5, 10, or 30 seconds."}}));
    EXPECT_EQ(answers[9]["slideshow"], "running") << answers[9];
    EXPECT_EQ(answers[10]["slideshow"], "paused") << answers[10];
    EXPECT_EQ(answers[11]["slideshow"], "running") << answers[11];
    // The first slideshow's own end arrived after its pause and changed nothing.
    EXPECT_EQ(answers[12], (Json{{"television", "[TV] MCP Tools Room"},
                                 {"photo", 1},
                                 {"count", 3},
                                 {"title", "1.jpg"},
                                 {"slideshow", "running"},
                                 {"interval_seconds", 30}}));
    // In the slideshow's stream too, the title is that of the photo it shows.
    EXPECT_EQ(answers[13]["title"], "1") << answers[13];

    // The TV fetched each photo it was shown on its own, whole, in the order shown: 3 (blue), 2 (green), 1 (red).
    std::vector<std::string> fetched;
    std::vector<std::string> colours;
    for (const auto& request : television->mediaRequests()) {
        if (request.url.find("/photo/") == std::string::npos || request.status != 200
            || std::find(fetched.begin(), fetched.end(), request.url) != fetched.end())
            continue;
        fetched.push_back(request.url);
        EXPECT_EQ(request.contentType, "image/jpeg") << request.url;
        colours.push_back(dominantColour(request.data.value_or(""), output.path()));
    }
    EXPECT_EQ(colours, (std::vector<std::string>{"blue", "green", "red"}));
}

TEST_F(MCPClientTools, SharesTheLibraryUntilTheServerStops) {
    if (!inside())
        return;
    ASSERT_TRUE(test::haveProgram("gssdp-discover")) << "gssdp-discover (gupnp-tools) is not installed";
    ASSERT_TRUE(test::haveProgram("Xvfb")) << "Xvfb is installed by scripts/install-dependencies.";
    ASSERT_TRUE(test::haveProgram("xdotool")) << "xdotool is installed by scripts/install-dependencies.";
    test::PrivateDisplay display;
    ASSERT_FALSE(display.display().empty()) << "Xvfb did not start.";
    ::setenv("DISPLAY", display.display().c_str(), 1);
    ::setenv("QT_QPA_PLATFORM", "xcb", 1);
    test::writeFile(library / "Film.mkv", "");

    const auto gate = output / "gate";
    const Json calls = Json::array({
        {"library_status", Json::object()},
        {"share_library", Json::object()},
        {"--await-file", {{"path", gate.string()}, {"seconds", 90}}},
        {"library_status", Json::object()},
        {"stop_server", Json::object()},
        {"library_status", Json::object()},
    });
    auto client = startClient(calls);
    // The alert takes the focus by itself (there is no window manager to give it); the person at the computer then
    // moves from Cancel to "Share Library" and presses it.
    const auto focused = [] {
        return test::runCommand({"xdotool", "getwindowfocus", "getwindowname"}).standardOutput == "Vistagon\n";
    };
    ASSERT_TRUE(eventually(focused))
        << "no alert took the focus; windows shown named Vistagon: "
        << test::runCommand({"xdotool", "search", "--onlyvisible", "--name", "^Vistagon$"}).standardOutput
        << client->standardError();
    const auto pressed = test::runCommand({"xdotool", "key", "shift+Tab", "space"});
    EXPECT_EQ(pressed.exitStatus, 0) << pressed.standardError;
    std::string discovered;
    atStep(gate, [&] {
        discovered = test::runCommand({"gssdp-discover", "-i", "lo", "--timeout=3",
                                       "--target=urn:schemas-upnp-org:device:MediaServer:1"})
                         .standardOutput;
    });
    const auto answers = results(*client);
    ASSERT_EQ(answers.size(), calls.size());

    EXPECT_EQ(answers[0], (Json{{"folders", {library.path().string()}},
                                {"source", "Vistagon app library"},
                                {"sharing", false},
                                {"server_running", false}}));
    EXPECT_EQ(answers[1], (Json{{"sharing", true}}));
    EXPECT_NE(discovered.find("Location: http://127.0.0.1:8201/"), std::string::npos) << discovered;
    EXPECT_EQ(answers[3]["sharing"], true);
    EXPECT_EQ(answers[3]["server_running"], true);
    EXPECT_EQ(answers[4], (Json{{"server_running", false}, {"sharing", false}}));
    EXPECT_EQ(answers[5]["sharing"], false);
    EXPECT_EQ(answers[5]["server_running"], false);
}

}  // namespace
}  // namespace vistagon
