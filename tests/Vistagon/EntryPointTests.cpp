/*
 * Checks how the program picks its way of running, first by asking `EntryPoint::decide` directly,
 * then by starting the built executable and comparing its exit status and both output streams. The
 * direct cases start no process, so a wrong choice shows there first. The executable tests go
 * through two helpers: one passes arguments straight to the program, the other feeds a session
 * through a bash pipeline, so that closed and abandoned outputs can be tried as well.
 */
#include "Vistagon/EntryPoint.h"

#include <gtest/gtest.h>

#include <map>
#include <sstream>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "tests/support/ExternalTools.h"
#include "tests/support/TestSupport.h"

namespace vistagon {
namespace {

using Path = EntryPoint::Path;

// One command line, without the program's own name, and the path it must lead to.
struct DecisionCase {
    std::vector<std::string> arguments;
    Path expected;
};

TEST(EntryPoint, DecidesFromTheCommandLineAlone) {
    // `--mcp` counts only as the first word and in this exact spelling; otherwise the application
    // opens. After it come two values and, optionally, a fourth word that must be exactly 8202:
    // 8201, 8203 and 8202 with a leading space are all usage errors.
    const std::vector<DecisionCase> cases = {
        {{}, Path::application},
        {{"--mcp", "/videos", "192.168.1.5"}, Path::mcpSession},
        {{"--mcp", "/videos", "192.168.1.5", "8202"}, Path::mcpSession},
        {{"--mcp", "/videos", "192.168.1.5", "8201"}, Path::usageError},
        {{"--mcp", "/videos", "192.168.1.5", "8203"}, Path::usageError},
        {{"--mcp", "/videos", "192.168.1.5", " 8202"}, Path::usageError},
        {{"--mcp"}, Path::usageError},
        {{"--mcp", "/videos"}, Path::usageError},
        {{"--mcp", "/videos", "192.168.1.5", "8202", "extra"}, Path::usageError},
        {{"--MCP", "/videos", "192.168.1.5"}, Path::application},
        {{"-mcp", "/videos", "192.168.1.5"}, Path::application},
        {{"/videos", "--mcp", "192.168.1.5"}, Path::application},
        // Values are passed on unchecked; the session decides what to do with them.
        {{"--mcp", "", ""}, Path::mcpSession},
    };
    for (const auto& testCase : cases) {
        std::string joined;
        // Brackets around each argument keep empty ones and stray spaces visible in a failure
        // message, as in `[--mcp][][]`.
        for (const auto& argument : testCase.arguments)
            joined += "[" + argument + "]";
        EXPECT_EQ(EntryPoint::decide(testCase.arguments), testCase.expected) << joined;
    }
}

// Runs the real executable with its output captured.
test::CommandResult runVistagon(const std::vector<std::string>& arguments) {
    // The executable's path has to come first, since it is both the program to start and its
    // argument zero.
    std::vector<std::string> argv = {(test::binaryFolder() / "Vistagon").string()};
    argv.insert(argv.end(), arguments.begin(), arguments.end());
    return test::runCommand(argv);
}

TEST(EntryPoint, WrongMCPCommandLineWritesUsageAndExits64) {
    for (const auto& arguments : std::vector<std::vector<std::string>>{{"--mcp"},
                                                                       {"--mcp", "/videos"},
                                                                       {"--mcp", "/videos", "10.0.0.2", "8201"},
                                                                       {"--mcp", "a", "b", "c", "d"}}) {
        const auto result = runVistagon(arguments);
        EXPECT_EQ(result.exitStatus, 64);
        EXPECT_EQ(result.standardError, "Usage: Vistagon --mcp <media-folder> <Mac-IP>\n");
        EXPECT_EQ(result.standardOutput, "");
    }
}

TEST(EntryPoint, TheApplicationWithoutADisplaySaysSoAndWritesNothingToStandardOutput) {
    const auto executable = (test::binaryFolder() / "Vistagon").string();
    // `env -u` takes the variables away from the child only. Without this the result would depend
    // on the desktop the tests run on, and a chosen Qt platform could let the application start
    // without a display.
    const auto application =
        test::runCommand({"env", "-u", "DISPLAY", "-u", "WAYLAND_DISPLAY", "-u", "QT_QPA_PLATFORM", executable});
    EXPECT_EQ(application.exitStatus, 1);
    EXPECT_EQ(application.standardError,
              "Vistagon needs a display: neither a Wayland compositor nor an X display can be reached.\n");
    EXPECT_EQ(application.standardOutput, "");
}

// Runs `Vistagon --mcp` with `input` on standard input through a bash pipeline; `tail` follows the command.
test::CommandResult runSession(const std::string& input, const std::string& tail = "") {
    // After `bash -c SCRIPT` the next words become `$0` and `$1`, so the executable and the JSON
    // reach the script as data and their quotes need no escaping. `printf '%s'` adds no line feed
    // of its own. `tail` is pasted into the script text, so bash does interpret its redirections
    // and pipes.
    const auto executable = (test::binaryFolder() / "Vistagon").string();
    return test::runCommand(
        {"bash", "-c", "printf '%s' \"$1\" | \"$0\" --mcp /videos 127.0.0.1 " + tail, executable, input});
}

TEST(EntryPoint, SessionAnswersUntilItsInputEndsThenExitsZero) {
    // The last line has no line feed; it is still answered.
    const auto result =
        runSession(R"({"jsonrpc":"2.0","id":1,"method":"initialize","params":{"protocolVersion":"2025-06-18"}})"
                   "\n"
                   R"({"jsonrpc":"2.0","id":2,"method":"ping"})"
                   "\n"
                   R"({"jsonrpc":"2.0","id":3,"method":"tools/list"})");
    EXPECT_EQ(result.exitStatus, 0);
    EXPECT_EQ(result.standardError, "");
    std::vector<nlohmann::json> answers;
    std::istringstream lines(result.standardOutput);
    for (std::string line; std::getline(lines, line);)
        answers.push_back(nlohmann::json::parse(line));
    // Stops here on a wrong count, because the lookups below would otherwise add null entries for
    // missing ids and blur the cause.
    ASSERT_EQ(answers.size(), 3u);
    // The ping may overtake the first answer; the others come in order.
    std::map<int, nlohmann::json> byID;
    for (const auto& answer : answers)
        byID[answer["id"].get<int>()] = answer;
    EXPECT_EQ(byID[1]["result"]["protocolVersion"], "2025-06-18");
    EXPECT_EQ(byID[2]["result"], nlohmann::json::object());
    EXPECT_EQ(byID[3]["result"]["tools"].size(), 22u);
}

TEST(EntryPoint, SessionWhoseOutputIsGoneStillExitsZero) {
    const std::string input = R"({"id":1,"method":"tools/list"})"
                              "\n"
                              R"({"id":2,"method":"tools/list"})"
                              "\n";
    // Standard output closed, and a reader that leaves at once.
    EXPECT_EQ(runSession(input, ">&-").exitStatus, 0);
    // The pipeline is printf, Vistagon, true, so `PIPESTATUS[1]` is Vistagon's own status. Without
    // the explicit exit, bash would return the status of `true`, which is 0 whatever the session
    // did.
    const auto piped = runSession(input, "| true; exit ${PIPESTATUS[1]}");
    EXPECT_EQ(piped.exitStatus, 0);
    EXPECT_EQ(piped.standardError, "");
}

}  // namespace
}  // namespace vistagon
