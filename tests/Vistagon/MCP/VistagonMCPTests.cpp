// The session over pipes: the transport, the loop and JSON-RPC, with recording services behind it.
#include "Vistagon/MCP/VistagonMCP.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "Platform/Defaults.h"
#include "VistagonServer/Server/LocalNetworkAddress.h"
#include "tests/Vistagon/MCP/MCPPipeSession.h"
#include "tests/Vistagon/MCP/RecordingMCPServices.h"
#include "tests/support/Eventually.h"
#include "tests/support/TestSupport.h"

namespace vistagon {
namespace {

using Json = nlohmann::json;
using test::MCPPipeSession;
using test::RecordingMCPServices;

// The services belong to the caller and outlive the session made here, so a test can read the
// recorded calls afterwards.
std::vector<Json> answersTo(const std::string& input, RecordingMCPServices& services) {
    MCPPipeSession session(services);
    session.send(input);
    return session.finish();
}

// Uses new services for each call, so nothing carries over from one input to the next.
std::vector<Json> answersTo(const std::string& input) {
    RecordingMCPServices services;
    return answersTo(input, services);
}

// The id is taken as JSON because the answer must return whatever type came in. It is null for
// lines from which no id could be read.
Json errorAnswer(Json id, int code, const std::string& message) {
    return Json{{"jsonrpc", "2.0"}, {"id", std::move(id)}, {"error", {{"code", code}, {"message", message}}}};
}

// Compared as a complete object, so a change to the server's name, its version or its capabilities
// has to be repeated here.
Json initializeAnswer(Json id, const std::string& version) {
    return Json{{"jsonrpc", "2.0"},
                {"id", std::move(id)},
                {"result",
                 {{"protocolVersion", version},
                  {"serverInfo", {{"name", "vistagon"}, {"version", "0.1.0"}}},
                  {"capabilities", {{"tools", Json::object()}}}}}};
}

// One input may hold several lines. The expected answers follow their order, and a line that gets
// no answer has no entry.
struct LineCase {
    std::string name;
    std::string input;
    std::vector<Json> expected;
};

TEST(VistagonMCP, AnswersEachKindOfLine) {
    // The brackets balance, so this is well-formed JSON. It is refused for its depth alone, and as
    // a parse error, whereas the shallow array "[1]" is an invalid request.
    const std::string deep = std::string(100000, '[') + std::string(100000, ']');
    // The line feeds stand outside the raw strings, where \n would be two plain characters. An id
    // of null still counts as an id and gets an answer; a missing id makes the line a
    // notification. The blank lines include one with a no-break space, and none of them may cause
    // a parse error.
    const std::vector<LineCase> cases = {
        {"initialize echoes a supported version",
         R"({"jsonrpc":"2.0","id":1,"method":"initialize","params":{"protocolVersion":"2025-06-18"}})"
         "\n",
         {initializeAnswer(1, "2025-06-18")}},
        {"each supported version comes back",
         R"({"id":1,"method":"initialize","params":{"protocolVersion":"2024-11-05"}})"
         "\n"
         R"({"id":2,"method":"initialize","params":{"protocolVersion":"2025-03-26"}})"
         "\n"
         R"({"id":3,"method":"initialize","params":{"protocolVersion":"2025-11-25"}})"
         "\n",
         {initializeAnswer(1, "2024-11-05"), initializeAnswer(2, "2025-03-26"), initializeAnswer(3, "2025-11-25")}},
        {"unsupported, numeric or missing versions get the newest",
         R"({"id":1,"method":"initialize","params":{"protocolVersion":"2024-10-07"}})"
         "\n"
         R"({"id":2,"method":"initialize","params":{"protocolVersion":20250618}})"
         "\n"
         R"({"id":3,"method":"initialize"})"
         "\n"
         R"({"id":4,"method":"initialize","params":["2025-06-18"]})"
         "\n",
         {initializeAnswer(1, "2025-11-25"), initializeAnswer(2, "2025-11-25"), initializeAnswer(3, "2025-11-25"),
          initializeAnswer(4, "2025-11-25")}},
        {"an array is an invalid request", "[1]\n", {errorAnswer(nullptr, -32600, "Invalid Request")}},
        {"a number or text is a parse error",
         "42\nhello\n\"text\"\n",
         {errorAnswer(nullptr, -32700, "Parse error"), errorAnswer(nullptr, -32700, "Parse error"),
          errorAnswer(nullptr, -32700, "Parse error")}},
        {"invalid UTF-8 is replaced, then judged", "\xff\xfe{\n", {errorAnswer(nullptr, -32700, "Parse error")}},
        {"deep nesting is a parse error", deep + "\n", {errorAnswer(nullptr, -32700, "Parse error")}},
        {"unknown or missing methods",
         R"({"id":3,"method":"resources/list"})"
         "\n"
         R"({"id":4})"
         "\n"
         R"({"id":5,"method":7})"
         "\n",
         {errorAnswer(3, -32601, "Method not found"), errorAnswer(4, -32601, "Method not found"),
          errorAnswer(5, -32601, "Method not found")}},
        {"notifications get no answer",
         R"({"jsonrpc":"2.0","method":"notifications/initialized"})"
         "\n"
         R"({"method":"initialize"})"
         "\n",
         {}},
        {"ids of every JSON type come back as they are",
         R"({"id":null,"method":"x"})"
         "\n"
         R"({"id":"a","method":"x"})"
         "\n"
         R"({"id":2.5,"method":"x"})"
         "\n"
         R"({"id":{"k":[1]},"method":"x"})"
         "\n"
         R"({"id":[true],"method":"x"})"
         "\n"
         R"({"id":false,"method":"x"})"
         "\n",
         {errorAnswer(nullptr, -32601, "Method not found"), errorAnswer("a", -32601, "Method not found"),
          errorAnswer(2.5, -32601, "Method not found"), errorAnswer(Json{{"k", {1}}}, -32601, "Method not found"),
          errorAnswer(Json::array({true}), -32601, "Method not found"),
          errorAnswer(false, -32601, "Method not found")}},
        {"blank lines and CRLF",
         "\n   \n\t\r\n\xc2\xa0\n"
         R"({"id":9,"method":"initialize"})"
         "\r\n",
         {initializeAnswer(9, "2025-11-25")}},
        {"the last line needs no line feed", R"({"id":1,"method":"initialize"})", {initializeAnswer(1, "2025-11-25")}},
    };
    for (const auto& testCase : cases)
        EXPECT_EQ(answersTo(testCase.input), testCase.expected) << testCase.name;
}

TEST(VistagonMCP, AnswersPingFromTheReader) {
    EXPECT_EQ(answersTo(R"({"jsonrpc":"2.0","id":7,"method":"ping"})"
                        "\n"),
              std::vector<Json>{Json::parse(R"({"jsonrpc":"2.0","id":7,"result":{}})")});
    EXPECT_EQ(answersTo(R"({"id":"a","method":"ping","params":[1]})"
                        "\n"),
              std::vector<Json>{Json::parse(R"({"jsonrpc":"2.0","id":"a","result":{}})")});
    // Spelled with escapes, it is still a ping.
    EXPECT_EQ(answersTo(R"({"id":8,"method":"p\u0069ng"})"
                        "\n"),
              std::vector<Json>{Json::parse(R"({"jsonrpc":"2.0","id":8,"result":{}})")});
    // A ping without id is a notification like any other.
    EXPECT_EQ(answersTo(R"({"method":"ping"})"
                        "\n"),
              std::vector<Json>{});
}

// The ping is sent last and must be answered first, while the tool call and the list keep their
// order.
TEST(VistagonMCP, PingIsAnsweredWhileAToolCallWaits) {
    RecordingMCPServices services;
    // This is the name of the service method, not of the tool "search_episodes" that the client
    // calls.
    services.holdCall = "searchEpisodes";
    MCPPipeSession session(services);
    session.send(R"({"id":1,"method":"tools/call","params":{"name":"search_episodes","arguments":{"query":"x"}}})"
                 "\n"
                 R"({"id":2,"method":"tools/list"})"
                 "\n"
                 R"({"id":3,"method":"ping"})"
                 "\n");
    const auto ping = session.next();
    ASSERT_TRUE(ping);
    EXPECT_EQ((*ping)["id"], 3);
    // The list waits behind the call it followed.
    EXPECT_FALSE(session.next(std::chrono::milliseconds(200)));
    // Until here the call is held, so both remaining answers depend on this line.
    services.release();
    const auto call = session.next();
    const auto list = session.next();
    ASSERT_TRUE(call && list);
    EXPECT_EQ((*call)["id"], 1);
    // The tool's JSON comes back as text inside the content, in compact form, so it is compared as
    // a string.
    EXPECT_EQ((*call)["result"]["content"][0]["text"], R"({"tool":"searchEpisodes"})");
    EXPECT_EQ((*list)["id"], 2);
    // The total number of tools offered, which must be raised or lowered here when a tool is added
    // or removed.
    EXPECT_EQ((*list)["result"]["tools"].size(), 22u);
}

TEST(VistagonMCP, EndOfInputWhileAToolCallWaitsStillAnswersEverything) {
    RecordingMCPServices services;
    services.holdCall = "libraryStatus";
    MCPPipeSession session(services);
    // The second request has no line feed, so it is complete only once the input is closed.
    session.send(R"({"id":1,"method":"tools/call","params":{"name":"library_status"}})"
                 "\n"
                 R"({"id":2,"method":"initialize"})");
    session.closeInput();
    // Waits until the session has noticed the end of its input. Releasing the call earlier could
    // let it finish first, and the test would no longer cover a call still waiting at that moment.
    ASSERT_TRUE(test::eventually([&] { return session.connection().closed(); }));
    services.release();
    const auto answers = session.finish();
    // Fatal, because both answers are indexed below.
    ASSERT_EQ(answers.size(), 2u);
    EXPECT_EQ(answers[0]["id"], 1);
    EXPECT_EQ(answers[1], initializeAnswer(2, "2025-11-25"));
    EXPECT_TRUE(session.served());
    // The shutdown comes after every answer: the slideshow is paused, then the server stopped.
    const auto calls = services.calls();
    ASSERT_GE(calls.size(), 2u);
    // Only the last two calls are compared, since the tool call itself is recorded before them.
    EXPECT_EQ(std::vector<std::string>(calls.end() - 2, calls.end()),
              (std::vector<std::string>{"pauseSlideshow", "stopMediaServer"}));
}

TEST(VistagonMCP, LongLinesAndClosedOutputDoNotStopTheSession) {
    // A 50 MB line is read whole.
    const std::string big(50 * 1024 * 1024, 'x');
    // The long text stands where the protocol version belongs. It is no supported version, so a
    // line read completely gets the newest one in reply.
    const auto answers = answersTo(R"({"id":1,"method":"initialize","params":{"protocolVersion":")" + big + "\"}}\n");
    EXPECT_EQ(answers, std::vector<Json>{initializeAnswer(1, "2025-11-25")});

    // The client no longer reads: every write fails, and the session still ends with its input.
    RecordingMCPServices services;
    MCPPipeSession session(services);
    // Closed before anything is sent, so that no answer can slip through first.
    session.closeOutputReader();
    session.send(R"({"id":1,"method":"tools/list"})"
                 "\n"
                 R"({"id":2,"method":"ping"})"
                 "\n");
    EXPECT_TRUE(session.finish().empty());
    // An empty list of answers alone would not show that the session came to its end, so that is
    // checked as well.
    EXPECT_TRUE(session.served());
}

TEST(VistagonMCP, LoopHandsEventsToTheServicesInOrder) {
    RecordingMCPServices services;
    {
        // The inner scope ends the session before the calls are read, so the list is complete and
        // includes the shutdown.
        MCPPipeSession session(services);
        auto& events = session.session().events();
        // One finished video is a file and the next a link, because the two are described
        // differently: a plain path and a full address.
        events.send(MCPEvent{MCPEvent::Finished{"http://10.0.0.9:1400/control", VideoURL::file("/videos/a.mkv")}});
        events.send(MCPEvent{
            MCPEvent::Finished{"http://10.0.0.9:1400/control", VideoURL::link("http://10.0.0.5/lecture.m3u8")}});
        events.send(MCPEvent{MCPEvent::PhotoIndex{"http://10.0.0.9:1400/control", 4}});
        // The end reaches the services as a finished note, not as a kind and a message: "failed"
        // with its sentence becomes "paused: The TV refused."
        events.send(MCPEvent{MCPEvent::SlideshowEnded{"id-1", {SlideshowEnd::Kind::failed, "The TV refused."}}});
        session.finish();
    }
    EXPECT_EQ(services.calls(), (std::vector<std::string>{
                                    "playNextQueued(http://10.0.0.9:1400/control /videos/a.mkv)",
                                    "playNextQueued(http://10.0.0.9:1400/control http://10.0.0.5/lecture.m3u8)",
                                    "setPhotoIndex(http://10.0.0.9:1400/control 4)",
                                    "slideshowEnded(id-1 paused: The TV refused.)",
                                    "pauseSlideshow",
                                    "stopMediaServer",
                                }));
}

// The arguments after "--mcp" are taken by position: folder, address, port. A relative folder is
// resolved against the working directory, an absolute one is kept, and a missing port becomes
// 8201.
TEST(VistagonMCP, LaunchTakesFolderAddressAndPortFromTheCommandLine) {
    test::TemporaryFolder folder;
    // Kept in a temporary folder, so the test neither reads nor changes the settings of the
    // machine it runs on.
    Defaults defaults(folder / "defaults.json");
    const auto launch = VistagonMCP::launch({"--mcp", "Videos", "127.0.0.1"}, defaults);
    EXPECT_EQ(launch.launchFolder, std::filesystem::current_path() / "Videos");
    EXPECT_EQ(launch.address, "127.0.0.1");
    EXPECT_EQ(launch.port, 8201);
    EXPECT_EQ(VistagonMCP::launch({"--mcp", "/media", "127.0.0.1", "8202"}, defaults).port, 8202);
    EXPECT_EQ(VistagonMCP::launch({"--mcp", "/media", "127.0.0.1", "8202"}, defaults).launchFolder, "/media");

    // An address that is not this machine's gives way to the stored one that is.
    defaults.setString("serverAddress", "127.0.0.1");
    // The address given comes from a range reserved for documentation, so no machine running the
    // test should have it. The stored loopback address belongs to every machine and is taken
    // instead.
    EXPECT_EQ(VistagonMCP::launch({"--mcp", "/media", "203.0.113.7"}, defaults).address, "127.0.0.1");
    defaults.remove("serverAddress");
    // With nothing stored, the machine's current address is used. If it has none, for example
    // without a network, the address from the command line stays.
    EXPECT_EQ(VistagonMCP::launch({"--mcp", "/media", "203.0.113.7"}, defaults).address,
              server::LocalNetworkAddress::current().value_or("203.0.113.7"));
}

// The message is used for the failed kind, where it follows "paused: ". A cancelled slideshow
// gives just "paused" with no reason.
TEST(VistagonMCP, SlideshowNotes) {
    const std::vector<std::pair<SlideshowEnd, std::string>> cases = {
        {{SlideshowEnd::Kind::cancelled, ""}, "paused"},
        {{SlideshowEnd::Kind::finished, ""}, "finished"},
        {{SlideshowEnd::Kind::playbackChanged, ""}, "paused because playback changed on the TV"},
        {{SlideshowEnd::Kind::notConfirmed, ""}, "paused because the TV did not confirm a photo"},
        {{SlideshowEnd::Kind::failed, "No photo."}, "paused: No photo."},
    };
    for (const auto& [end, note] : cases)
        EXPECT_EQ(slideshowNote(end), note);
}

}  // namespace
}  // namespace vistagon
