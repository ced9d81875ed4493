// The official MCP SDK's client (npm, pinned in package-lock.json) drives the real executable over its stdio.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "Platform/Defaults.h"
#include "VistagonServer/Library/LibraryFolders.h"
#include "VistagonServer/Playback/PlaybackResumeStore.h"
#include "VistagonServer/Simulator/SimulatedTelevision.h"
#include "tests/support/Commands.h"
#include "tests/support/ExternalTools.h"
#include "tests/support/LoopThread.h"
#include "tests/support/PrivateNetwork.h"
#include "tests/support/TestSupport.h"

namespace vistagon {
namespace {

using Json = nlohmann::json;

TEST(MCPClientPeer, SDKClientConnectsListsCallsAndCloses) {
    ASSERT_TRUE(test::haveProgram("node")) << "node is missing: run scripts/install-dependencies";
    const auto source = test::sourceFolder();
    ASSERT_TRUE(std::filesystem::exists(source / "node_modules/@modelcontextprotocol/sdk"))
        << "the MCP SDK is missing: run scripts/install-dependencies (npm ci)";
    test::TemporaryFolder media;
    test::writeFile(media.path() / "Am\u00e9lie.mkv", "");
    const auto result = test::runCommand({"node", (source / "tests/peers/mcp-client.mjs").string(), "search_episodes",
                                          R"({"query":"amelie"})", (test::binaryFolder() / "Vistagon").string(),
                                          "--mcp", media.path().string(), "127.0.0.1"});
    ASSERT_EQ(result.exitStatus, 0) << result.standardError;
    const auto report = Json::parse(result.standardOutput);
    EXPECT_EQ(report["server"], (Json{{"name", "vistagon"}, {"version", "0.1.0"}}));
    EXPECT_EQ(report["tools"], Json::parse(test::readFile(source / "tests/fixtures/mcp/tools.json")));
    EXPECT_EQ(report["ping"], Json::object());
    EXPECT_EQ(report["call"], Json::parse(R"({"content":[
        {"type":"text","text":"{\"matches\":[{\"id\":1,\"title\":\"Am\u00e9lie.mkv\"}]}"}]})"));
}

/// The text of each tool result of a report's "calls": the parsed object, or {"error": sentence}.
std::vector<Json> callResults(const Json& report) {
    std::vector<Json> results;
    for (const auto& call : report["calls"]) {
        const std::string text = call["content"][0]["text"];
        results.push_back(call.value("isError", false) ? Json{{"error", text}} : Json::parse(text));
    }
    return results;
}

class MCPClientOnTelevision : public test::PrivateNetworkTest {
protected:
    /// The simulated "[TV] MCP Room" on 127.0.0.2, answering searches.
    static std::shared_ptr<simulator::SimulatedTelevision> startTelevision(test::LoopThread& loop) {
        simulator::SimulatedTelevision::Settings settings;
        settings.name = "MCP Room";
        settings.model = "UE55HU7000";
        settings.udn = "uuid:mcp-room";
        settings.host = "127.0.0.2";
        settings.advertises = true;
        return simulator::SimulatedTelevision::start(loop.executor(), SystemClock::shared(), settings);
    }

    /// The result of each call, made in order in one SDK client session of `Vistagon --mcp` launched on `folder`.
    static std::vector<Json> callTools(const Json& calls, const std::filesystem::path& folder) {
        const auto result = test::runCommand({"node", (test::sourceFolder() / "tests/peers/mcp-client.mjs").string(),
                                              "--calls", calls.dump(), (test::binaryFolder() / "Vistagon").string(),
                                              "--mcp", folder.string(), "127.0.0.1"});
        EXPECT_EQ(result.exitStatus, 0) << result.standardError;
        return result.exitStatus == 0 ? callResults(Json::parse(result.standardOutput)) : std::vector<Json>{};
    }
};

TEST_F(MCPClientOnTelevision, SearchesFindsTheTelevisionAndSteersIt) {
    if (!inside())
        return;
    test::LoopThread loop;
    const auto television = startTelevision(loop);

    test::TemporaryFolder library;
    for (int episode = 1; episode <= 20; ++episode) {
        const auto code = std::string(episode < 10 ? "0" : "") + std::to_string(episode);
        test::writeFile(library / "First" / ("Show.S01E" + code + ".mkv"), "");
        test::writeFile(library / "Second" / ("Show.S02E" + code + ".mkv"), "");
    }
    test::writeFile(library / "Second" / "Am\u00e9lie.mkv", "");
    // The session reads the application's library from the defaults this test process and its children share.
    Defaults::standard().setString(LibraryFolders::storageKey,
                                   LibraryFolders::json({library / "First", library / "Second"}));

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
    for (std::size_t index = 0; index < broad.size(); ++index) {
        EXPECT_EQ(broad[index]["id"], index + 1);
        EXPECT_TRUE(broad[index]["title"].get<std::string>().starts_with(index < 20 ? "Show.S01E" : "Show.S02E"))
            << broad[index];
    }
    EXPECT_EQ(results[1], (Json{{"matches", {{{"id", 26}, {"title", "Am\u00e9lie.mkv"}}}}}));
    ASSERT_EQ(results[2]["matches"].size(), 1u);
    for (const auto& match : broad)
        if (match["title"] == "Show.S01E02.mkv") {
            EXPECT_EQ(results[2]["matches"][0], match) << "a file keeps its number within the session";
        }

    ASSERT_EQ(results[3]["televisions"].size(), 1u) << results[3];
    EXPECT_EQ(results[3]["televisions"][0]["name"], "[TV] MCP Room");
    const Json note = "Volume rises by at most 20 per call. Ask again to go higher.";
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
    EXPECT_EQ(television->volumeLevel(), 100);
    EXPECT_EQ(results[9], (Json{{"television", "[TV] MCP Room"},
                                {"state", "NO_MEDIA_PRESENT"},
                                {"position_seconds", 0},
                                {"volume", 100},
                                {"muted", false}}));
    EXPECT_EQ(results[10], (Json{{"error", "Choose pause, resume, stop, next, or previous."}}));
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
    loop.await(television->stop());
}

TEST_F(MCPClientOnTelevision, ResumesTheSavedPositionAndPausesAndResumesThroughTheServer) {
    if (!inside())
        return;
    const auto clip = test::ffmpegFixture(
        "mcp-ten-minutes.mkv", {"-f", "lavfi", "-i", "testsrc=size=32x24:rate=1:duration=600", "-c:v", "mpeg4"});
    test::LoopThread loop;
    const auto television = startTelevision(loop);

    test::TemporaryFolder library;
    const auto file = library / "Clip.S01E01.mkv";
    std::filesystem::copy_file(clip, file);
    Defaults::standard().setString(LibraryFolders::storageKey, LibraryFolders::json({library.path()}));
    // Saved by an earlier session in the store the session's child process shares with this one.
    const auto video = VideoURL::file(file);
    const auto stamp = PlaybackResumeStore::fileStamp(video);
    ASSERT_TRUE(stamp);
    ResumePosition saved;
    saved.seconds = 120;
    saved.duration = 600;
    saved.size = stamp->size;
    saved.modified = stamp->modified;
    PlaybackResumeStore::shared().write(saved, video);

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
    const auto stopped = PlaybackResumeStore::shared().load(video);
    ASSERT_TRUE(stopped);
    EXPECT_GE(stopped->seconds, 120);
    loop.await(television->stop());
}

}  // namespace
}  // namespace vistagon
