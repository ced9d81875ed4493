#include "Vistagon/EntryPoint.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/support/ExternalTools.h"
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

// Runs the real executable with its output captured.
test::CommandResult runVistagon(const std::vector<std::string>& arguments) {
    std::vector<std::string> argv = {(test::binaryFolder() / "Vistagon").string()};
    argv.insert(argv.end(), arguments.begin(), arguments.end());
    return test::runCommand(argv);
}

TEST(EntryPoint, WrongMCPCommandLineWritesUsageAndExits64) {
    for (const auto& arguments : std::vector<std::vector<std::string>>{
             {"--mcp"}, {"--mcp", "/videos"}, {"--mcp", "/videos", "10.0.0.2", "8201"}, {"--mcp", "a", "b", "c", "d"}}) {
        const auto result = runVistagon(arguments);
        EXPECT_EQ(result.exitStatus, 64);
        EXPECT_EQ(result.standardError, "Usage: Vistagon --mcp <media-folder> <Mac-IP>\n");
        EXPECT_EQ(result.standardOutput, "");
    }
}

TEST(EntryPoint, ValidCallsSayWhatIsNotBuiltAndWriteNothingToStandardOutput) {
    const auto session = runVistagon({"--mcp", "/videos", "127.0.0.1"});
    EXPECT_NE(session.exitStatus, 0);
    EXPECT_NE(session.standardError.find("MCP session"), std::string::npos);
    EXPECT_EQ(session.standardOutput, "");

    const auto application = runVistagon({});
    EXPECT_NE(application.exitStatus, 0);
    EXPECT_NE(application.standardError.find("desktop application"), std::string::npos);
}

}  // namespace
}  // namespace vistagon
