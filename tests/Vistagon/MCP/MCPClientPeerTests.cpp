// The official MCP SDK's client (npm, pinned in package-lock.json) drives the real executable over its stdio.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "tests/support/Commands.h"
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

}  // namespace
}  // namespace vistagon
