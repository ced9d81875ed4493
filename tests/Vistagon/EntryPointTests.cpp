#include "Vistagon/EntryPoint.h"

#include <gtest/gtest.h>

#include <array>
#include <cstdio>
#include <string>
#include <sys/wait.h>
#include <vector>

#include "tests/support/TestSupport.h"

namespace vistagon {
namespace {

using Path = EntryPoint::Path;

struct DecisionCase {
    std::vector<std::string> arguments;
    Path expected;
};

TEST(EntryPoint, DecidesFromTheCommandLineAlone) {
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
        for (const auto& argument : testCase.arguments)
            joined += "[" + argument + "]";
        EXPECT_EQ(EntryPoint::decide(testCase.arguments), testCase.expected) << joined;
    }
}

struct ProcessResult {
    int status = -1;
    std::string standardOutput;
    std::string standardError;
};

// Runs the real executable with its output captured in files.
ProcessResult runVistagon(const std::vector<std::string>& arguments) {
    test::TemporaryFolder folder;
    std::string command = (test::binaryFolder() / "Vistagon").string();
    for (const auto& argument : arguments)
        command += " '" + argument + "'";
    command += " >" + (folder / "out").string() + " 2>" + (folder / "err").string() + " </dev/null";
    const int raw = std::system(command.c_str());
    ProcessResult result;
    result.status = WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
    result.standardOutput = test::readFile(folder / "out");
    result.standardError = test::readFile(folder / "err");
    return result;
}

TEST(EntryPoint, WrongMCPCommandLineWritesUsageAndExits64) {
    for (const auto& arguments : std::vector<std::vector<std::string>>{
             {"--mcp"}, {"--mcp", "/videos"}, {"--mcp", "/videos", "10.0.0.2", "8201"}, {"--mcp", "a", "b", "c", "d"}}) {
        const auto result = runVistagon(arguments);
        EXPECT_EQ(result.status, 64);
        EXPECT_EQ(result.standardError, "Usage: Vistagon --mcp <media-folder> <Mac-IP>\n");
        EXPECT_EQ(result.standardOutput, "");
    }
}

TEST(EntryPoint, ValidCallsSayWhatIsNotBuiltAndWriteNothingToStandardOutput) {
    const auto session = runVistagon({"--mcp", "/videos", "127.0.0.1"});
    EXPECT_NE(session.status, 0);
    EXPECT_NE(session.standardError.find("MCP session"), std::string::npos);
    EXPECT_EQ(session.standardOutput, "");

    const auto application = runVistagon({});
    EXPECT_NE(application.status, 0);
    EXPECT_NE(application.standardError.find("desktop application"), std::string::npos);
}

}  // namespace
}  // namespace vistagon
