// The official MCP SDK's client (npm, pinned in package-lock.json) drives the real executable over its stdio.
#include <gtest/gtest.h>

#include <sys/wait.h>

#include <functional>
#include <map>
#include <optional>
#include <thread>

#include <nlohmann/json.hpp>

#include "Platform/Defaults.h"
#include "VistagonServer/Library/LibraryFolders.h"
#include "VistagonServer/Playback/PlaybackResumeStore.h"
#include "VistagonServer/Simulator/SimulatedTelevision.h"
#include "tests/support/BackgroundProgram.h"
#include "tests/support/Commands.h"
#include "tests/support/ExternalTools.h"
#include "tests/support/Gmediarender.h"
#include "tests/support/LoopThread.h"
#include "tests/support/PrivateDisplay.h"
#include "tests/support/PrivateNetwork.h"
#include "tests/support/TestSupport.h"

namespace vistagon {
namespace {

using Json = nlohmann::json;

// Uses the client's one-call form: a tool name and its JSON arguments come first, and what follows
// is the command that starts the server. The client prints one JSON report with the handshake's
// server name and version, the tool list, the ping answer and the call's result. Each is compared
// as a whole, so an added or renamed field fails here.
TEST(MCPClientPeer, SDKClientConnectsListsCallsAndCloses) {
    ASSERT_TRUE(test::haveProgram("node")) << "node is missing: run scripts/install-dependencies";
    const auto source = test::sourceFolder();
    ASSERT_TRUE(std::filesystem::exists(source / "node_modules/@modelcontextprotocol/sdk"))
        << "the MCP SDK is missing: run scripts/install-dependencies (npm ci)";
    test::TemporaryFolder media;
    // The name has an accent and a capital while the query is plain "amelie", so the match depends
    // on the search ignoring both. The file is empty: searching needs only its name.
    test::writeFile(media.path() / "Am\u00e9lie.mkv", "");
    const auto result = test::runCommand({"node", (source / "tests/peers/mcp-client.mjs").string(), "search_episodes",
                                          R"({"query":"amelie"})", (test::binaryFolder() / "Vistagon").string(),
                                          "--mcp", media.path().string(), "127.0.0.1"});
    // A fatal check, because a failed client may have printed no JSON and the parse of its output
    // below would then throw.
    ASSERT_EQ(result.exitStatus, 0) << result.standardError;
    const auto report = Json::parse(result.standardOutput);
    // The extra parentheses around the braced value are needed: the preprocessor would otherwise
    // split the macro's arguments at the commas inside the braces. The other comparisons with a
    // braced object have them for the same reason.
    EXPECT_EQ(report["server"], (Json{{"name", "vistagon"}, {"version", "0.1.0"}}));
    // The fixture holds the complete tool list. Its order counts, because JSON arrays compare
    // element by element, while the order of keys inside an object does not. A change to a tool's
    // description or schema needs the same change in the fixture.
    EXPECT_EQ(report["tools"], Json::parse(test::readFile(source / "tests/fixtures/mcp/tools.json")));
    EXPECT_EQ(report["ping"], Json::object());
    // The tool's answer is JSON carried as a string inside the result, so here it is compared as
    // text: "id" must come before "title", with no spaces. Parsing this literal turns the escape
    // into the real letter, so the server has to send the letter itself in the text.
    EXPECT_EQ(report["call"], Json::parse(R"({"content":[
        {"type":"text","text":"{\"matches\":[{\"id\":1,\"title\":\"Am\u00e9lie.mkv\"}]}"}]})"));
}

/// The text of each tool result of a report's "calls": the parsed object, or {"error": sentence}.
std::vector<Json> callResults(const Json& report) {
    // Entry N belongs to step N of the session. The client's own steps, such as "--ping" and
    // "--await-file", have an entry too, which is why callers compare the size with that of their
    // calls and then index by position. The report must contain "calls".
    std::vector<Json> results;
    for (const auto& call : report["calls"]) {
        const std::string text = call["content"][0]["text"];
        // A refused call carries a plain sentence, which is not JSON and would make the parse
        // throw, so it is wrapped instead: "Library sharing was declined." becomes {"error":
        // "Library sharing was declined."}. A result without "isError" counts as a success.
        results.push_back(call.value("isError", false) ? Json{{"error", text}} : Json::parse(text));
    }
    return results;
}

/// The client's command line for one session of `Vistagon --mcp` on `folder` making `calls` in order.
std::vector<std::string> clientCommand(const Json& calls, const std::filesystem::path& folder,
                                       const std::string& address) {
    // "--calls" and one JSON argument replace the tool name and arguments of the one-call form.
    // The session runs the steps in a single server process, so file numbers, the playing video
    // and the server carry over from one call to the next.
    return {"node",
            (test::sourceFolder() / "tests/peers/mcp-client.mjs").string(),
            "--calls",
            calls.dump(),
            (test::binaryFolder() / "Vistagon").string(),
            "--mcp",
            folder.string(),
            address};
}

/// The result of each call, made in order in one SDK client session of `Vistagon --mcp` launched on `folder`.
std::vector<Json> callTools(const Json& calls, const std::filesystem::path& folder,
                            const std::string& address = "127.0.0.1") {
    const auto result = test::runCommand(clientCommand(calls, folder, address));
    // A non-fatal check, since the fatal kind returns without a value and works only in void
    // functions. On failure the caller gets an empty list, and its own size check stops the test
    // before it indexes a result.
    EXPECT_EQ(result.exitStatus, 0) << result.standardError;
    return result.exitStatus == 0 ? callResults(Json::parse(result.standardOutput)) : std::vector<Json>{};
}

/// A call the client makes again until its result has `until`'s values (numbers: at least), for up to a minute.
Json repeatedCall(const std::string& tool, const Json& until) {
    // Adds a third element with options to the usual pair of tool and arguments, for example
    // ["playback_status", {}, {"until": {"state": "PLAYING", "position_seconds": 3}}]. However
    // often the call is repeated it yields one result, so the positions of later results do not
    // move.
    return Json::array({tool, Json::object(), {{"until", until}}});
}

/// A clip the TVs can play: H.264 in 4:2:0 and AAC (gmediarender's decoders), two minutes at one frame a second.
std::filesystem::path twoMinuteClip() {
    // Both sources run without end, so "-t 120" sets the length. "-g 10" allows ten frames at most
    // between keyframes, which is ten seconds at this rate, so a seek to 1:00 has a keyframe close
    // by.
    return test::ffmpegFixture("mcp-two-minutes.mp4",
                               {"-f", "lavfi", "-i", "testsrc=size=160x120:rate=1", "-f", "lavfi", "-i",
                                "sine=frequency=440:sample_rate=22050", "-t", "120", "-pix_fmt", "yuv420p", "-c:v",
                                "libx264", "-g", "10", "-c:a", "aac", "-shortest"});
}

/// A clip the simulated TV plays: ten minutes at one frame a second.
std::filesystem::path tenMinuteClip() {
    // The source itself ends after 600 seconds, the duration the resume test writes into its saved
    // position. Tiny frames at one per second keep ten minutes quick to encode and to copy.
    return test::ffmpegFixture("mcp-ten-minutes.mkv",
                               {"-f", "lavfi", "-i", "testsrc=size=32x24:rate=1:duration=600", "-c:v", "mpeg4"});
}

/// The results of one session on `folder` making `calls`, with `environment` added to the test's own; `whileRunning`
/// runs beside the client.
std::vector<Json> callToolsWhile(const Json& calls, const std::filesystem::path& folder,
                                 const std::map<std::string, std::string>& environment,
                                 const std::function<void()>& whileRunning) {
    // Declared before the client that is given its path, so it is destroyed after the client.
    test::TemporaryFolder output;
    test::BackgroundProgram client(clientCommand(calls, folder, "127.0.0.1"), output.path(), environment);
    // Runs on this thread before the wait begins, so the 120 seconds count from its return. It has
    // to end by itself and leave the client able to go on, since nothing here limits its time.
    whileRunning();
    const auto status = client.waitForExit(std::chrono::seconds(120));
    // An empty status means the client did not exit in time. The exit code means something only
    // after a normal exit, so WIFEXITED is tested before WEXITSTATUS. As in callTools, a failure
    // is recorded and an empty list returned.
    EXPECT_TRUE(status && WIFEXITED(*status) && WEXITSTATUS(*status) == 0) << client.standardError();
    if (!status || !WIFEXITED(*status) || WEXITSTATUS(*status) != 0)
        return {};
    return callResults(Json::parse(client.standardOutput()));
}

/// Waits until the client has reached the "--await-file" step of `gate`, runs `step`, then lets the client go on.
void atGate(const std::filesystem::path& gate, const std::function<void()>& step) {
    // 900 waits of 100 ms make 90 seconds, the same limit the test gives the client's
    // "--await-file" step.
    for (int wait = 0; wait < 900 && !std::filesystem::exists(gate.string() + ".ready"); ++wait)
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    // Not fatal, so the step still runs and the gate is still written, and a late client is not
    // left waiting for it.
    EXPECT_TRUE(std::filesystem::exists(gate.string() + ".ready")) << gate;
    step();
    // The file's appearance is the signal and its content does not matter. It must come after the
    // step: written earlier, the client could make its next call before the step had taken effect.
    test::writeFile(gate, "");
}

// A display that is gone before an alert, or goes while it is open, or shows no window to anyone: the question is
// declined with the tool's sentence and the session answers the next requests.
TEST(MCPClientPeer, DeclinesWhenItsDisplayCannotShowTheAlertAndGoesOn) {
    ASSERT_TRUE(test::haveProgram("Xvfb") && test::haveProgram("xdotool"))
        << "Xvfb and xdotool are installed by scripts/install-dependencies.";
    // The sessions started below inherit this process's environment, so without this a Wayland
    // desktop would still be named there beside the private X display.
    const test::ScopedEnvironment noWayland("WAYLAND_DISPLAY", nullptr);
    test::TemporaryFolder folder;
    const auto gate = folder / "gate";
    const Json declined = {{"error", "Library sharing was declined."}};

    // Gone before the first alert, after the session had started on it.
    auto display = std::make_optional<test::PrivateDisplay>();
    ASSERT_FALSE(display->display().empty()) << "Xvfb did not start.";
    // The first library_status proves the session is running on the display, and the gate then
    // holds the client until that display is gone. The ping and the second library_status show the
    // session still answers after the refusal. Json::array is required: a plain braced list of
    // name and value pairs would become an object, which loses their order and the repeated
    // library_status.
    const Json afterLibraryStatus = Json::array({{"library_status", Json::object()},
                                                 {"--await-file", {{"path", gate.string()}, {"seconds", 90}}},
                                                 {"share_library", Json::object()},
                                                 {"--ping", Json::object()},
                                                 {"library_status", Json::object()}});
    // The display's name is copied into the environment map before the lambda runs, so destroying
    // the display inside it does not affect the argument.
    auto results =
        callToolsWhile(afterLibraryStatus, folder.path(), {{"DISPLAY", display->display()}, {"QT_QPA_PLATFORM", "xcb"}},
                       [&] { atGate(gate, [&] { display.reset(); }); });
    ASSERT_EQ(results.size(), afterLibraryStatus.size());
    EXPECT_EQ(results[2], declined);
    EXPECT_EQ(results[3], Json::object());
    EXPECT_EQ(results[4]["sharing"], false) << results[4];

    // Gone while the alert is open.
    display.emplace();
    ASSERT_FALSE(display->display().empty()) << "Xvfb did not start.";
    // Here share_library comes first, so the session is waiting on the open alert when the display
    // goes. The same calls are used again below for the platforms without visible windows.
    const Json shareThenGoOn = Json::array(
        {{"share_library", Json::object()}, {"--ping", Json::object()}, {"library_status", Json::object()}});
    results = callToolsWhile(
        shareThenGoOn, folder.path(), {{"DISPLAY", display->display()}, {"QT_QPA_PLATFORM", "xcb"}}, [&] {
            // The search with --sync blocks until a visible window with exactly this title exists,
            // which shows the alert is open before the display is taken away. "timeout" ends the
            // wait after 90 seconds; the display is then removed all the same, so the client can
            // finish.
            const auto shown = test::runCommand({"env", "DISPLAY=" + display->display(), "timeout", "90", "xdotool",
                                                 "search", "--sync", "--onlyvisible", "--name", "^Vistagon$"});
            EXPECT_EQ(shown.exitStatus, 0) << "no alert was shown: " << shown.standardError;
            display.reset();
        });
    ASSERT_EQ(results.size(), shareThenGoOn.size());
    EXPECT_EQ(results[0], declined);
    EXPECT_EQ(results[1], Json::object());
    EXPECT_EQ(results[2]["sharing"], false) << results[2];

    // Platforms that draw windows nobody sees decline at once rather than wait for an answer that cannot come.
    for (const char* platform : {"offscreen", "minimal"}) {
        // Nothing happens beside the client, so a session that waited for an answer would run into
        // callToolsWhile's 120-second limit, give an empty list and fail the size check.
        results = callToolsWhile(shareThenGoOn, folder.path(), {{"QT_QPA_PLATFORM", platform}}, [] {});
        ASSERT_EQ(results.size(), shareThenGoOn.size()) << platform;
        EXPECT_EQ(results[0], declined) << platform;
        EXPECT_EQ(results[1], Json::object()) << platform;
    }
}

// Runs the tools against a simulated TV in the same process, so a test can compare the session's
// answers with the TV's own state. Each test returns at once unless inside() holds, before it
// changes any defaults or opens a socket. The loop is declared before the television that runs on
// it, so it outlives it, and each test ends by awaiting the television's stop on that loop.
class MCPClientOnTelevision : public test::PrivateNetworkTest {
protected:
    /// The simulated "[TV] MCP Room" on 127.0.0.2, answering searches.
    static std::shared_ptr<simulator::SimulatedTelevision> startTelevision(test::LoopThread& loop) {
        simulator::SimulatedTelevision::Settings settings;
        settings.name = "MCP Room";
        // The track test depends on this model: it expects DTS to be reported as playable.
        settings.model = "UE55HU7000";
        settings.udn = "uuid:mcp-room";
        settings.host = "127.0.0.2";
        settings.advertises = true;
        return simulator::SimulatedTelevision::start(loop.executor(), SystemClock::shared(), settings);
    }
};

// Covers search, discovery, volume and the refusals in one session. Results are read by their
// position in the list of calls, so a call inserted in the middle shifts each index after it.
TEST_F(MCPClientOnTelevision, SearchesFindsTheTelevisionAndSteersIt) {
    if (!inside())
        return;
    test::LoopThread loop;
    const auto television = startTelevision(loop);

    test::TemporaryFolder library;
    // Twenty files per folder exceed the 25 matches one search returns: "show" fits forty files
    // and gives the twenty of First and five of Second. The zero in front of one-digit numbers (2
    // becomes "02") keeps the order by name equal to the order by episode.
    for (int episode = 1; episode <= 20; ++episode) {
        const auto code = std::string(episode < 10 ? "0" : "") + std::to_string(episode);
        test::writeFile(library / "First" / ("Show.S01E" + code + ".mkv"), "");
        test::writeFile(library / "Second" / ("Show.S02E" + code + ".mkv"), "");
    }
    test::writeFile(library / "Second" / "Am\u00e9lie.mkv", "");
    // The session reads the application's library from the defaults this test process and its children share.
    Defaults::standard().setString(LibraryFolders::storageKey,
                                   LibraryFolders::json({library / "First", library / "Second"}));

    // The order matters. The volume requests build on one another, and the status and the seek are
    // asked before anything has been played. The first play comes near the end, and the last two
    // calls look at what it left behind.
    const Json calls = Json::array({
        {"search_episodes", {{"query", "show"}}},
        {"search_episodes", {{"query", "amelie"}}},
        {"search_episodes", {{"query", "Show S01E02"}}},
        {"list_televisions", Json::object()},
        {"set_volume", {{"level", 30}}},
        {"set_volume", {{"level", 80}}},
        {"set_volume", {{"level", 70}}},
        {"set_volume", {{"level", 90}}},
        {"set_volume", {{"change", 25}}},
        {"playback_status", Json::object()},
        {"control_playback", {{"action", "Pause"}}},
        {"seek", {{"time", "1:75"}}},
        {"play_stream", {{"url", "https://example.invalid/list.m3u"}}},
        {"play_episode", Json::object()},
        {"Search_Episodes", {{"query", "show"}}},
        {"play_episode", {{"id", 1}}},
        {"library_status", Json::object()},
        {"video_tracks", Json::object()},
    });
    const auto results = callTools(calls, library.path());
    ASSERT_EQ(results.size(), calls.size());

    const auto& broad = results[0]["matches"];
    ASSERT_EQ(broad.size(), 25u) << results[0];
    // Numbers are handed out from 1 in the order of the matches, and the matches follow the order
    // of the folders in the stored library: indexes 0 to 19 are season one, 20 to 24 season two.
    for (std::size_t index = 0; index < broad.size(); ++index) {
        EXPECT_EQ(broad[index]["id"], index + 1);
        EXPECT_TRUE(broad[index]["title"].get<std::string>().starts_with(index < 20 ? "Show.S01E" : "Show.S02E"))
            << broad[index];
    }
    // The first search used up the numbers 1 to 25, so the next file the session mentions gets 26,
    // although fifteen files that fit "show" were left out of that answer and have no number yet.
    EXPECT_EQ(results[1], (Json{{"matches", {{{"id", 26}, {"title", "Am\u00e9lie.mkv"}}}}}));
    // The query has a space where the file name has a dot and still finds exactly one file. That
    // file was second in the first search, so it must come back with number 2.
    ASSERT_EQ(results[2]["matches"].size(), 1u);
    for (const auto& match : broad)
        if (match["title"] == "Show.S01E02.mkv") {
            EXPECT_EQ(results[2]["matches"][0], match) << "a file keeps its number within the session";
        }

    ASSERT_EQ(results[3]["televisions"].size(), 1u) << results[3];
    EXPECT_EQ(results[3]["televisions"][0]["name"], "[TV] MCP Room");
    const Json note = "Volume rises by at most 20 per call. Ask again to go higher.";
    // Each pair is the expected level and the expected note, with null for no note. Asking for 80
    // at 30 is cut to 50 and noted. 70 and then 90 are exactly 20 higher and pass. A change of 25
    // at 90 would make 115 and ends at 100, only 10 higher, so it has no note.
    const std::vector<std::pair<int, Json>> volumes = {
        {30, nullptr}, {50, note}, {70, nullptr}, {90, nullptr}, {100, nullptr}};
    for (std::size_t index = 0; index < volumes.size(); ++index) {
        const auto& answer = results[4 + index];
        EXPECT_EQ(answer["volume"], volumes[index].first) << answer;
        EXPECT_EQ(answer.contains("note"), !volumes[index].second.is_null()) << answer;
        if (!volumes[index].second.is_null()) {
            EXPECT_EQ(answer["note"], volumes[index].second);
        }
    }
    // Asks the TV itself, so the answers above cannot merely be the session's own arithmetic.
    EXPECT_EQ(television->volumeLevel(), 100);
    EXPECT_EQ(results[9], (Json{{"television", "[TV] MCP Room"},
                                {"state", "NO_MEDIA_PRESENT"},
                                {"position_seconds", 0},
                                {"volume", 100},
                                {"muted", false}}));
    // "Pause" with a capital is refused, as is "Search_Episodes" further down: action and tool
    // names must match exactly in case.
    EXPECT_EQ(results[10], (Json{{"error", "Choose pause, resume, stop, next, or previous."}}));
    // The time "1:75" is invalid too, but with nothing playing the session complains about that
    // first. The seek test sends the same time during playback and gets the sentence about the
    // format.
    EXPECT_EQ(results[11], (Json{{"error", "Play a local video through this MCP session before seeking."}}));
    EXPECT_EQ(results[12], (Json{{"error", "Provide a direct HTTP or HTTPS .m3u8 link."}}));
    EXPECT_EQ(results[13], (Json{{"error", "Provide an ID returned by search_episodes."}}));
    EXPECT_EQ(results[14], (Json{{"error", "Unknown Vistagon tool."}}));
    // The first play starts the session's server on 8201 and the TV fetches the (empty) file from it.
    EXPECT_FALSE(results[15].contains("error")) << results[15];
    EXPECT_EQ(results[15]["title"], broad[0]["title"]);
    EXPECT_EQ(results[15]["television"], "[TV] MCP Room");
    EXPECT_EQ(results[16]["server_running"], true);
    EXPECT_EQ(results[17], (Json{{"error", "This video has no other audio tracks or subtitles to choose. Audio can be "
                                           "switched in MKV files, and subtitles also come from SRT files next to the "
                                           "video."}}));
    // A new session numbers its files from 1 again.
    const auto again = callTools(Json::array({{"search_episodes", {{"query", "amelie"}}}}), library.path());
    ASSERT_EQ(again.size(), 1u);
    EXPECT_EQ(again[0], (Json{{"matches", {{{"id", 1}, {"title", "Am\u00e9lie.mkv"}}}}}));
    loop.await(television->stop());
}

// Follows one position through a whole session: saved at 120 seconds, offered by
// continue_watching, resumed, paused, resumed again and saved once more on stop.
TEST_F(MCPClientOnTelevision, ResumesTheSavedPositionAndPausesAndResumesThroughTheServer) {
    if (!inside())
        return;
    const auto clip = tenMinuteClip();
    test::LoopThread loop;
    const auto television = startTelevision(loop);

    test::TemporaryFolder library;
    const auto file = library / "Clip.S01E01.mkv";
    std::filesystem::copy_file(clip, file);
    Defaults::standard().setString(LibraryFolders::storageKey, LibraryFolders::json({library.path()}));
    // Saved by an earlier session in the store the session's child process shares with this one.
    const auto video = VideoURL::file(file);
    // Taken after the copy, because it records the size and modification time of the file as it
    // lies in the library. Both are stored with the position.
    const auto stamp = PlaybackResumeStore::fileStamp(video);
    ASSERT_TRUE(stamp);
    ResumePosition saved;
    saved.seconds = 120;
    saved.duration = 600;
    saved.size = stamp->size;
    saved.modified = stamp->modified;
    PlaybackResumeStore history(PlaybackResumeStore::standardDirectory());
    history.write(saved, video);

    // No search comes first: continue_watching hands out file numbers as well, so its only video
    // can be played as number 1. The play leaves out "from_start", so it takes up the saved
    // position.
    const Json calls = Json::array({
        {"continue_watching", Json::object()},
        {"play_episode", {{"id", 1}}},
        {"playback_status", Json::object()},
        {"control_playback", {{"action", "pause"}}},
        {"playback_status", Json::object()},
        {"control_playback", {{"action", "resume"}}},
        {"playback_status", Json::object()},
        {"control_playback", {{"action", "stop"}}},
    });
    const auto results = callTools(calls, library.path());
    ASSERT_EQ(results.size(), calls.size());

    ASSERT_EQ(results[0]["videos"].size(), 1u) << results[0];
    EXPECT_EQ(results[0]["videos"][0]["kind"], "resume");
    EXPECT_EQ(results[0]["videos"][0]["position_seconds"], 120);
    EXPECT_EQ(results[1]["status"], "resumed") << results[1];
    EXPECT_EQ(results[1]["position_seconds"], 120);
    EXPECT_EQ(results[2]["state"], "PLAYING") << results[2];
    // The TV keeps playing between the calls, so positions are compared as lower bounds. Each
    // later status must be no less than the one before, which would catch a pause or resume that
    // starts the video over.
    EXPECT_GE(results[2]["position_seconds"], 120);
    EXPECT_FALSE(results[3].contains("error")) << results[3];
    EXPECT_EQ(results[4]["state"], "PAUSED_PLAYBACK") << results[4];
    EXPECT_GE(results[4]["position_seconds"], results[2]["position_seconds"]);
    EXPECT_FALSE(results[5].contains("error")) << results[5];
    EXPECT_EQ(results[6]["state"], "PLAYING") << results[6];
    EXPECT_GE(results[6]["position_seconds"], results[4]["position_seconds"]);
    EXPECT_FALSE(results[7].contains("error")) << results[7];
    EXPECT_EQ(television->transportState(), "STOPPED");
    // Stopping saved the position the TV had reached, in the shared store.
    const auto stopped = history.load(video);
    ASSERT_TRUE(stopped);
    EXPECT_GE(stopped->seconds, 120);
    loop.await(television->stop());
}

TEST_F(MCPClientOnTelevision, SeeksThroughTheServerAndKeepsThePosition) {
    if (!inside())
        return;
    test::LoopThread loop;
    const auto television = startTelevision(loop);
    test::TemporaryFolder library;
    const auto file = library / "Clip.S01E01.mkv";
    std::filesystem::copy_file(tenMinuteClip(), file);
    Defaults::standard().setString(LibraryFolders::storageKey, LibraryFolders::json({library.path()}));

    // The valid seeks go to 300 seconds, then 60 back to about 240, then to 90 given as a number.
    // The three refused times have 75 in the seconds place, four fields, and an empty field. The
    // status after them shows whether the position was left alone.
    const Json calls = Json::array({
        {"search_episodes", {{"query", "clip"}}},
        {"play_episode", {{"id", 1}, {"from_start", true}}},
        {"seek", {{"time", "5:00"}}},
        {"seek", {{"offset_seconds", -60}}},
        {"seek", {{"time", 90}}},
        {"seek", {{"time", "1:75"}}},
        {"seek", {{"time", "0:00:00:10"}}},
        {"seek", {{"time", "1::30"}}},
        {"playback_status", Json::object()},
        {"control_playback", {{"action", "stop"}}},
    });
    const auto results = callTools(calls, library.path());
    ASSERT_EQ(results.size(), calls.size());
    EXPECT_EQ(results[1]["title"], "Clip.S01E01.mkv") << results[1];
    // The TV runs on while the client asks, so each position is the target or a little past it.
    for (const auto& [index, target] : std::vector<std::pair<std::size_t, int>>{{2, 300}, {3, 240}, {4, 90}}) {
        EXPECT_EQ(results[index]["state"], "PLAYING") << results[index];
        EXPECT_NEAR(results[index]["position_seconds"].get<double>(), target, 5) << results[index];
        // While playing, the title has no extension, unlike the answer to play_episode above,
        // which gives the full file name.
        EXPECT_EQ(results[index]["title"], "Clip.S01E01") << results[index];
    }
    for (std::size_t index = 5; index <= 7; ++index)
        EXPECT_EQ(results[index], (Json{{"error", "Provide time as H:MM:SS, MM:SS, or seconds, or provide "
                                                  "offset_seconds."}}))
            << calls[index];
    EXPECT_NEAR(results[8]["position_seconds"].get<double>(), 90, 5) << "a refused time moves nothing";
    EXPECT_EQ(television->transportState(), "STOPPED");
    // Read after the client has exited, so the position must have reached the store's directory on
    // disk. It is where the TV was at the stop, not one of the earlier targets.
    const auto saved = PlaybackResumeStore(PlaybackResumeStore::standardDirectory()).load(VideoURL::file(file));
    ASSERT_TRUE(saved);
    EXPECT_NEAR(static_cast<double>(saved->seconds), 90, 5);
    loop.await(television->stop());
}

// The test plays the person: the session runs in the background, blocked in play_file by an open
// alert, while this thread finds the alert on the private display and answers it.
TEST_F(MCPClientOnTelevision, PlaysAFileThePersonAllowedAtThisComputer) {
    if (!inside())
        return;
    ASSERT_TRUE(test::haveProgram("Xvfb") && test::haveProgram("xdotool"))
        << "Xvfb and xdotool are installed by scripts/install-dependencies.";
    const test::PrivateDisplay display;
    ASSERT_FALSE(display.display().empty()) << "Xvfb did not start.";
    test::LoopThread loop;
    const auto television = startTelevision(loop);
    test::TemporaryFolder folder;
    std::filesystem::create_directories(folder / "Library");
    // The library is an empty folder beside Downloads, so neither film belongs to it and the first
    // play has to ask.
    Defaults::standard().setString(LibraryFolders::storageKey, LibraryFolders::json({folder / "Library"}));
    std::filesystem::create_directories(folder / "Downloads");
    for (const char* name : {"Film.mkv", "Other.mkv"})
        std::filesystem::copy_file(tenMinuteClip(), folder / "Downloads" / name);

    const Json calls = Json::array({
        {"play_file", {{"path", (folder / "Downloads/Film.mkv").string()}, {"from_start", true}}},
        repeatedCall("playback_status", {{"state", "PLAYING"}, {"position_seconds", 1}}),
        // "Allow Folder" was chosen: the folder's other file plays without an alert.
        {"play_file", {{"path", (folder / "Downloads/Other.mkv").string()}, {"from_start", true}}},
        {"control_playback", {{"action", "stop"}}},
    });
    test::BackgroundProgram client(clientCommand(calls, folder / "Library", "127.0.0.1"), folder.path(),
                                   {{"DISPLAY", display.display()}, {"QT_QPA_PLATFORM", "xcb"}});
    // The person gives the alert the focus and picks the button left of "Cancel" ("Allow Folder"), by keyboard
    // (typed into the focused window: sent to the alert's own window, the last key's release would find it gone).
    const auto focused =
        test::runCommand({"env", "DISPLAY=" + display.display(), "timeout", "90", "xdotool", "search", "--sync",
                          "--onlyvisible", "--name", "^Vistagon$", "windowfocus", "--sync", "%1"});
    EXPECT_EQ(focused.exitStatus, 0) << focused.standardError;
    // Shift+Tab moves one button back from the focused one and space presses it, so this relies on
    // the alert opening with "Cancel" focused and "Allow Folder" just before it. Only this one
    // alert is answered: a second one for the other film would hold up the client until the wait
    // below ends.
    const auto pressed =
        test::runCommand({"env", "DISPLAY=" + display.display(), "xdotool", "key", "shift+Tab", "space"});
    EXPECT_EQ(pressed.exitStatus, 0) << pressed.standardError;
    const auto status = client.waitForExit(std::chrono::seconds(120));
    ASSERT_TRUE(status && WIFEXITED(*status) && WEXITSTATUS(*status) == 0) << client.standardError();
    const auto results = callResults(Json::parse(client.standardOutput()));
    ASSERT_EQ(results.size(), calls.size());
    EXPECT_EQ(results[0]["title"], "Film.mkv") << results[0];
    EXPECT_EQ(results[0]["television"], "[TV] MCP Room");
    // The TV fetched the file from the session's server and plays it.
    EXPECT_EQ(results[1]["state"], "PLAYING") << results[1];
    EXPECT_EQ(results[1]["title"], "Film") << results[1];
    EXPECT_EQ(results[2]["title"], "Other.mkv") << results[2];
    EXPECT_EQ(television->transportState(), "STOPPED");
    loop.await(television->stop());
}

TEST_F(MCPClientOnTelevision, WithNobodyToAskOnlyTheLibraryPlaysAndALinkIsRelayed) {
    if (!inside())
        return;
    // No display: every question is declined without an alert.
    const test::ScopedEnvironment noDisplay("DISPLAY", nullptr);
    test::LoopThread loop;
    const auto television = startTelevision(loop);
    test::TemporaryFolder folder;
    const auto library = folder / "Library";
    std::filesystem::create_directories(library);
    std::filesystem::create_directories(folder / "Downloads");
    std::filesystem::copy_file(tenMinuteClip(), folder / "Downloads/Film.mkv");
    std::filesystem::copy_file(tenMinuteClip(), library / "Clip.mkv");
    // The link lies in the library but its target does not. The play is expected to be declined,
    // so a file is judged by where it really is, not by the path it was asked for.
    std::filesystem::create_symlink(folder / "Downloads/Film.mkv", library / "Link.mkv");
    Defaults::standard().setString(LibraryFolders::storageKey, LibraryFolders::json({library}));

    const Json calls = Json::array({
        {"play_file", {{"path", (library / "Link.mkv").string()}}},
        {"play_file", {{"path", "~/Downloads/Film.mkv"}}},
        {"play_file", {{"path", "Downloads/Film.mkv"}}},
        // Refused plays start no server.
        {"library_status", Json::object()},
        {"play_file", {{"path", (library / "Clip.mkv").string()}}},
        {"library_status", Json::object()},
        // A link the relay cannot read counts as live and is relayed to the TV all the same.
        {"play_stream", {{"url", "HTTP://127.0.0.1:9/live/INDEX.M3U8"}}},
        {"control_playback", {{"action", "stop"}}},
    });
    // The session is launched on the parent folder, which contains Downloads as well. The refused
    // link shows that the launch folder does not widen the stored library.
    const auto results = callTools(calls, folder.path());
    ASSERT_EQ(results.size(), calls.size());
    EXPECT_EQ(results[0], (Json{{"error", "Playback was declined. The file was not shared."}}));
    // Paths that start with "~" or are relative are turned down for their form, with a different
    // sentence from a declined question.
    for (std::size_t index : {1, 2})
        EXPECT_EQ(results[index], (Json{{"error", "Provide the full absolute path to an MP4, MOV, MKV, AVI, or TS "
                                                  "file, or a copied DVD."}}));
    EXPECT_EQ(results[3]["server_running"], false) << results[3];
    EXPECT_EQ(results[4]["title"], "Clip.mkv") << results[4];
    EXPECT_EQ(results[5]["server_running"], true) << results[5];
    EXPECT_FALSE(results[6].contains("error")) << results[6];
    // The title is the last part of the link without its extension. The capitals in the scheme and
    // in ".M3U8" show that both are recognised in any case.
    EXPECT_EQ(results[6]["title"], "INDEX") << results[6];
    loop.await(television->stop());
}

TEST_F(MCPClientOnTelevision, ListsAndChoosesTracksOfThePlayingVideo) {
    if (!inside())
        return;
    // German AC3, then DTS and TrueHD without a language; an English subtitle file beside it. The simulated TV's
    // model plays DTS; no TV plays TrueHD.
    const std::string sine = "sine=frequency=440:sample_rate=48000:duration=60";
    std::vector<std::string> arguments = {"-f", "lavfi", "-i", "testsrc=size=32x24:rate=1:duration=60"};
    // Input 0 is the picture and inputs 1 to 3 are the same tone, one for each audio codec.
    for (int input = 0; input < 3; ++input)
        arguments.insert(arguments.end(), {"-f", "lavfi", "-i", sine});
    // Each input is mapped by hand, because ffmpeg by default would pick just one audio stream for
    // the output.
    for (const char* input : {"0", "1", "2", "3"})
        arguments.insert(arguments.end(), {"-map", input});
    // The audio options count output audio streams from 0. "-strict -2" permits experimental
    // encoders, which ffmpeg's DTS and TrueHD encoders are.
    for (const auto& [option, value] : std::vector<std::pair<std::string, std::string>>{
             {"-c:v", "mpeg4"}, {"-c:a:0", "ac3"}, {"-c:a:1", "dca"}, {"-c:a:2", "truehd"}, {"-strict", "-2"}})
        arguments.insert(arguments.end(), {option, value});
    arguments.insert(arguments.end(), {"-metadata:s:a:0", "language=ger"});
    const auto made = test::ffmpegFixture("mcp-three-audio.mkv", arguments);
    test::LoopThread loop;
    const auto television = startTelevision(loop);
    test::TemporaryFolder library;
    std::filesystem::copy_file(made, library / "Movie.mkv");
    // The name is the video's base name plus a language, which ties the subtitle to Movie.mkv. One
    // cue is enough for it to be listed.
    test::writeFile(library / "Movie.en.srt", "1\n00:00:00,000 --> 00:00:01,000\nHello\n");
    Defaults::standard().setString(LibraryFolders::storageKey, LibraryFolders::json({library.path()}));

    // Two calls ask for tracks that do not exist, one by number and one by language. The later
    // ones switch subtitles off and back to automatic, in mixed case.
    const Json calls = Json::array({
        {"search_episodes", {{"query", "movie"}}},
        {"play_episode", {{"id", 1}, {"from_start", true}}},
        {"video_tracks", Json::object()},
        {"video_tracks", {{"audio", 7}}},
        {"video_tracks", {{"audio", "ENG"}, {"subtitles", 99}}},
        {"video_tracks", {{"subtitles", "OFF"}}},
        {"video_tracks", {{"subtitles", "Automatic"}}},
        {"control_playback", {{"action", "stop"}}},
    });
    const auto results = callTools(calls, library.path());
    ASSERT_EQ(results.size(), calls.size());
    EXPECT_EQ(results[1]["title"], "Movie.mkv") << results[1];
    const auto& audio = results[2]["audio_tracks"];
    ASSERT_EQ(audio.size(), 3u) << results[2];
    // Language, codec and whether the TV can play it, in stream order. Only the first stream was
    // tagged, so the other two report "und", the standard code for an undetermined language. The
    // unplayable track is still listed.
    const std::vector<std::tuple<std::string, std::string, bool>> expected = {
        {"ger", "AC3", true}, {"und", "DTS", true}, {"und", "TrueHD", false}};
    for (std::size_t index = 0; index < expected.size(); ++index) {
        const auto& [language, codec, playable] = expected[index];
        EXPECT_EQ(audio[index]["language"], language) << audio[index];
        EXPECT_EQ(audio[index]["codec"], codec) << audio[index];
        EXPECT_EQ(audio[index]["tv_can_play"], playable) << audio[index];
    }
    ASSERT_EQ(results[2]["subtitle_tracks"].size(), 1u) << results[2];
    EXPECT_EQ(results[2]["subtitle_tracks"][0]["codec"], "SRT file");
    EXPECT_EQ(results[2]["subtitles"], "automatic");
    EXPECT_EQ(results[3], (Json{{"error", "No track number 7."}}));
    // The call also asked for subtitle 99, but only the audio is reported. The word comes back in
    // lower case, and the English subtitle file does not count as a match for an audio language.
    EXPECT_EQ(results[4], (Json{{"error", "No track matches \u201ceng\u201d."}}));
    EXPECT_EQ(results[5]["subtitles"], "off") << results[5];
    EXPECT_EQ(results[6]["subtitles"], "automatic") << results[6];
    loop.await(television->stop());
}

// Repeats the main path with a real renderer at the other end of a virtual network link. It is
// started through inPeer and the session is given ownAddress, because a loopback address cannot be
// reached from the other end.
class MCPClientOnRenderer : public test::PrivateVethNetworkTest {};

TEST_F(MCPClientOnRenderer, PlaysOnGmediarenderAndFollowsIt) {
    if (!inside())
        return;
    test::TemporaryFolder folder;
    const auto library = folder / "Library";
    std::filesystem::create_directories(library);
    const auto file = library / "Clip.S01E01.mp4";
    std::filesystem::copy_file(twoMinuteClip(), file);
    Defaults::standard().setString(LibraryFolders::storageKey, LibraryFolders::json({library}));
    test::Gmediarender renderer(folder.path(), {.launcher = inPeer({})});

    // A real renderer needs time to change state, so each state is awaited with a repeated call
    // before the next command. Waiting for 3 seconds, pausing, and then waiting for 6 shows that
    // playback really moves on after the resume. The seek to 1:00 stays well inside the two-minute
    // clip.
    const Json calls = Json::array({
        {"list_televisions", Json::object()},
        {"search_episodes", {{"query", "clip"}}},
        {"play_episode", {{"id", 1}, {"from_start", true}}},
        repeatedCall("playback_status", {{"state", "PLAYING"}, {"position_seconds", 3}}),
        {"control_playback", {{"action", "pause"}}},
        repeatedCall("playback_status", {{"state", "PAUSED_PLAYBACK"}}),
        {"control_playback", {{"action", "resume"}}},
        repeatedCall("playback_status", {{"state", "PLAYING"}, {"position_seconds", 6}}),
        {"seek", {{"time", "1:00"}}},
        {"control_playback", {{"action", "stop"}}},
    });
    const auto results = callTools(calls, library, PrivateVethNetworkTest::ownAddress);
    ASSERT_EQ(results.size(), calls.size()) << renderer.log();
    ASSERT_EQ(results[0]["televisions"].size(), 1u) << results[0];
    const auto name = results[0]["televisions"][0]["name"];
    // The name is the renderer's own friendly name as it stands.
    EXPECT_EQ(name, renderer.options().friendlyName);
    EXPECT_EQ(results[2]["television"], name) << results[2];
    EXPECT_EQ(results[2]["title"], "Clip.S01E01.mp4");
    // The renderer fetched the video from the session's server and plays it at the clock's pace.
    EXPECT_EQ(results[3]["state"], "PLAYING") << results[3] << renderer.log();
    EXPECT_GE(results[3]["position_seconds"], 3);
    EXPECT_EQ(results[3]["title"], "Clip.S01E01");
    EXPECT_EQ(results[5]["state"], "PAUSED_PLAYBACK") << results[5];
    EXPECT_EQ(results[7]["state"], "PLAYING") << results[7];
    EXPECT_GE(results[7]["position_seconds"], results[5]["position_seconds"]);
    EXPECT_NEAR(results[8]["position_seconds"].get<double>(), 60, 5) << results[8];
    EXPECT_FALSE(results[9].contains("error")) << results[9];
    // Stopping saved where the renderer was.
    const auto saved = PlaybackResumeStore(PlaybackResumeStore::standardDirectory()).load(VideoURL::file(file));
    ASSERT_TRUE(saved);
    // The stop follows directly on the seek to 1:00, so the saved position must still be near 60,
    // far from the few seconds played before it.
    EXPECT_NEAR(static_cast<double>(saved->seconds), 60, 5);
}

}  // namespace
}  // namespace vistagon
