// "tools/call" from the client's side: which steps run in which order, and how outcomes become tool results.
#include "Vistagon/MCP/VistagonMCP.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/Vistagon/MCP/MCPPipeSession.h"
#include "tests/Vistagon/MCP/RecordingMCPServices.h"

namespace vistagon {
namespace {

using Json = nlohmann::json;
using test::MCPPipeSession;
using test::RecordingMCPServices;

// One "tools/call" through a whole session; the tool result and the services' calls.
struct CallOutcome {
    Json result;
    std::vector<std::string> calls;
};

// The caller owns the services and can script answers and failures before the call. The calls are
// read only after finish(), because ending the session records two more.
CallOutcome callTool(const Json& params, RecordingMCPServices& services) {
    MCPPipeSession session(services);
    session.send(Json{{"jsonrpc", "2.0"}, {"id", 1}, {"method", "tools/call"}, {"params", params}}.dump() + "\n");
    const auto answers = session.finish();
    CallOutcome outcome;
    // With no answer, or more than one, the result stays null.
    if (answers.size() == 1)
        outcome.result = answers[0]["result"];
    // The recorded list ends with pauseSlideshow and stopMediaServer, so libraryStatus,
    // pauseSlideshow, stopMediaServer shrinks from 3 entries to 1. With fewer than two entries the
    // unsigned size would wrap.
    outcome.calls = services.calls();
    // The session's own shutdown is not part of the call.
    outcome.calls.resize(outcome.calls.size() - 2);
    return outcome;
}

CallOutcome callTool(const Json& params) {
    RecordingMCPServices services;
    return callTool(params, services);
}

// A failed tool call is still a normal result, marked isError and holding one text block. The
// extra braces matter: nlohmann reads a list of key-value pairs as an object, and the list around
// that object keeps content an array of one.
Json toolFailure(const std::string& sentence) {
    return Json{{"isError", true}, {"content", {{{"type", "text"}, {"text", sentence}}}}};
}

// One row of the table below: a tool, its arguments, and the exact service calls expected, in
// order and with nothing left over.
struct StepsCase {
    std::string tool;
    Json arguments;
    std::vector<std::string> calls;
};

TEST(MCPToolDispatch, RunsEachToolsStepsInOrder) {
    const Json tv = {{"television_id", "http://tv/control"}};
    // A dash stands for no television id. Where pauseSlideshow is expected it comes before every
    // other step, even the argument checks. play_episode and queue_videos make no television
    // lookup; the id shows up in their later call instead. from_start counts only as the boolean
    // true, so "yes" ends in resuming.
    const std::vector<StepsCase> cases = {
        {"search_episodes", {{"query", "x"}}, {R"(searchEpisodes({"query":"x"}))"}},
        {"continue_watching", Json::object(), {"continueWatching"}},
        {"list_televisions", Json::object(), {"listTelevisions"}},
        {"play_episode",
         {{"id", 3}, {"television_id", "http://tv/control"}, {"from_start", true}},
         {"pauseSlideshow", R"(episodeFile({"from_start":true,"id":3,"television_id":"http://tv/control"}))",
          "play(/videos/Show.S01E01.mkv http://tv/control from start)"}},
        {"play_episode",
         {{"id", 3}, {"from_start", "yes"}},
         {"pauseSlideshow", R"(episodeFile({"from_start":"yes","id":3}))", "play(/videos/Show.S01E01.mkv - resuming)"}},
        {"play_file", {{"path", "/a.mkv"}}, {"pauseSlideshow", R"(playFile({"path":"/a.mkv"}))"}},
        {"play_stream",
         tv,
         {"pauseSlideshow", R"(streamLink({"television_id":"http://tv/control"}))", "television(http://tv/control)",
          "playStream(https://example.invalid/a.m3u8 Living Room)"}},
        {"playback_status", tv, {"television(http://tv/control)", "playbackStatus(Living Room)"}},
        {"control_playback",
         {{"action", "pause"}},
         {"pauseSlideshow", R"(playbackAction({"action":"pause"}))", "television(-)",
          "controlPlayback(pause Living Room)"}},
        {"video_tracks", Json::object(), {"television(-)", "videoTracks({})"}},
        {"set_volume", {{"level", 10}}, {"television(-)", R"(setVolume({"level":10}))"}},
        {"seek", {{"time", "1:00"}}, {"television(-)", R"(seek({"time":"1:00"}))"}},
        {"queue_videos", {{"ids", {1}}, {"television_id", "t"}}, {R"(queueVideos({"ids":[1],"television_id":"t"} t))"}},
        {"queue_status", Json::object(), {"television(-)", "queueStatus"}},
        {"edit_queue", {{"action", "clear"}}, {"television(-)", R"(editQueue({"action":"clear"}))"}},
        {"play_next_in_queue", Json::object(), {"pauseSlideshow", "television(-)", "playNextInQueue"}},
        {"show_photos", {{"path", "/p"}}, {"pauseSlideshow", R"(showPhotos({"path":"/p"}))"}},
        {"photo_navigation",
         {{"action", "next"}},
         {"pauseSlideshow", "television(-)", R"(photoNavigation({"action":"next"}))"}},
        {"slideshow", {{"action", "start"}}, {"television(-)", R"(slideshow({"action":"start"}))"}},
        {"library_status", Json::object(), {"libraryStatus"}},
        {"set_media_folder", {{"path", "/m"}}, {R"(setMediaFolder({"path":"/m"}))"}},
        {"share_library", Json::object(), {"pauseSlideshow", "shareLibrary"}},
        {"stop_server", Json::object(), {"pauseSlideshow", "stopServer"}},
        // A television id that is not a text counts as none.
        {"queue_status", {{"television_id", 7}}, {"television(-)", "queueStatus"}},
    };
    for (const auto& testCase : cases) {
        const auto outcome = callTool({{"name", testCase.tool}, {"arguments", testCase.arguments}});
        EXPECT_EQ(outcome.calls, testCase.calls) << testCase.tool;
        // Success is told by the missing key, not by isError being false.
        EXPECT_FALSE(outcome.result.contains("isError")) << testCase.tool;
    }
}

TEST(MCPToolDispatch, ArgumentsThatAreNotAnObjectCountAsEmpty) {
    // An array, null, a text and a number all reach the service as {}, so it sees an object
    // whatever the client sent.
    for (const Json& arguments : {Json::array({1, 2}), Json(nullptr), Json("x"), Json(3)}) {
        const auto outcome = callTool({{"name", "search_episodes"}, {"arguments", arguments}});
        EXPECT_EQ(outcome.calls, std::vector<std::string>{"searchEpisodes({})"}) << arguments;
    }
    EXPECT_EQ(callTool({{"name", "search_episodes"}}).calls, std::vector<std::string>{"searchEpisodes({})"});
}

TEST(MCPToolDispatch, UnknownToolsFailWithoutPausingAnything) {
    // Names must match exactly: a capital letter or a trailing space is enough to miss, and a
    // missing, numeric or null name gets the same sentence. The empty call list shows that the
    // name is settled before the slideshow is paused.
    for (const Json& params : {Json::object(), Json{{"name", 5}}, Json{{"name", "Stop_Server"}},
                               Json{{"name", "stop_server "}}, Json{{"name", nullptr}}}) {
        const auto outcome = callTool(params);
        EXPECT_EQ(outcome.result, toolFailure("Unknown Vistagon tool.")) << params;
        EXPECT_TRUE(outcome.calls.empty()) << params;
    }
}

TEST(MCPToolDispatch, ResultTextHasSortedKeys) {
    RecordingMCPServices services;
    Json answer = Json::object();
    // nlohmann objects sort on insertion already; a text object in any order must come out sorted as well.
    answer["b"] = 1;
    answer["a"] = {{"d", "\xE2\x80\x99"}, {"c", 2}};
    services.answers["libraryStatus"] = answer;
    const auto outcome = callTool({{"name", "library_status"}}, services);
    // The answer travels as compact JSON inside one text block, with nested keys sorted too, and
    // the U+2019 quote stays as UTF-8 bytes instead of becoming an escape.
    EXPECT_EQ(outcome.result,
              (Json{{"content", {{{"type", "text"}, {"text", "{\"a\":{\"c\":2,\"d\":\"\xE2\x80\x99\"},\"b\":1}"}}}}}));
}

TEST(MCPToolDispatch, FailuresBecomeErrorResults) {
    {
        // A sentence of the session's own: the known TVs stay trusted.
        RecordingMCPServices services;
        // The lookup is recorded even though it fails, so television(-) is listed, but seek is not
        // reached and forgetKnownTelevisions does not follow.
        services.failWithMCPError["television"] = "No TV with this id is known.";
        const auto outcome = callTool({{"name", "seek"}, {"arguments", {{"time", 5}}}}, services);
        EXPECT_EQ(outcome.result, toolFailure("No TV with this id is known."));
        EXPECT_EQ(outcome.calls, std::vector<std::string>{"television(-)"});
    }
    {
        // Any other failure: the next lookup searches the network again.
        RecordingMCPServices services;
        // Here the television is found and the step after it fails; the client still gets the
        // failure's own sentence.
        services.failWithOtherError["playbackStatus"] = "The TV did not answer.";
        const auto outcome = callTool({{"name", "playback_status"}}, services);
        EXPECT_EQ(outcome.result, toolFailure("The TV did not answer."));
        EXPECT_EQ(outcome.calls,
                  (std::vector<std::string>{"television(-)", "playbackStatus(Living Room)", "forgetKnownTelevisions"}));
    }
    {
        // A failed check still leaves the slideshow paused.
        RecordingMCPServices services;
        // The failure ends the steps at streamLink: no television lookup and no playStream follow.
        services.failWithMCPError["streamLink"] = "Provide an HTTP or HTTPS link.";
        const auto outcome = callTool({{"name", "play_stream"}}, services);
        EXPECT_EQ(outcome.result, toolFailure("Provide an HTTP or HTTPS link."));
        EXPECT_EQ(outcome.calls, (std::vector<std::string>{"pauseSlideshow", "streamLink({})"}));
    }
}

TEST(MCPToolDispatch, ToolsCallWithoutIdRunsNothing) {
    RecordingMCPServices services;
    MCPPipeSession session(services);
    session.send(R"({"method":"tools/call","params":{"name":"stop_server"}})"
                 "\n");
    // Without an id the message is a JSON-RPC notification, which gets no answer.
    EXPECT_TRUE(session.finish().empty());
    // Both entries come from ending the session; running the tool would have added stopServer and
    // a second pauseSlideshow.
    EXPECT_EQ(services.calls(), (std::vector<std::string>{"pauseSlideshow", "stopMediaServer"}));
}

TEST(MCPToolDispatch, UnavailableToolsAnswerWithOneSentence) {
    UnavailableMCPServices services;
    // A tool that needs no television and one that looks it up first must fail with the same
    // sentence.
    MCPPipeSession session(services);
    session.send(R"({"id":1,"method":"tools/call","params":{"name":"library_status"}})"
                 "\n"
                 R"({"id":2,"method":"tools/call","params":{"name":"seek"}})"
                 "\n");
    const auto answers = session.finish();
    // Stops here on a wrong count, since the loop below would pass with no answers at all.
    ASSERT_EQ(answers.size(), 2u);
    for (const auto& answer : answers)
        EXPECT_EQ(answer["result"], toolFailure("This Vistagon tool is not available yet."));
}

}  // namespace
}  // namespace vistagon
