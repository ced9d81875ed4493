/*
 * Holds the tool catalogue to a JSON fixture, both as the accessor returns it and as a tools/list
 * answer carries it, so editing a tool means editing the fixture as well.
 */
#include "Vistagon/MCP/VistagonMCP.h"

#include <gtest/gtest.h>

#include "Vistagon/MCP/MCPServices.h"
#include "tests/Vistagon/MCP/MCPPipeSession.h"
#include "tests/support/TestSupport.h"

namespace vistagon {
namespace {

using Json = nlohmann::json;

std::string goldenText() { return test::readFile(test::sourceFolder() / "tests/fixtures/mcp/tools.json"); }

TEST(MCPToolCatalogue, IsTheGoldenCatalogue) {
    const auto golden = goldenText();
    // The two characters outside ASCII stand in the file as themselves.
    EXPECT_NE(golden.find("level 0\xE2\x80\x93"
                          "100"),
              std::string::npos);
    EXPECT_NE(golden.find("session\xE2\x80\x99s Vistagon server"), std::string::npos);
    EXPECT_EQ(VistagonMCP::tools(), Json::parse(golden));
    // Equal addresses mean both calls return the same object, not a fresh copy.
    EXPECT_EQ(&VistagonMCP::tools(), &VistagonMCP::tools());
}

TEST(MCPToolCatalogue, ToolsListIgnoresItsParamsAndSendsNoCursor) {
    UnavailableMCPServices services;
    test::MCPPipeSession session(services);
    session.send(R"({"id":1,"method":"tools/list"})"
                 "\n"
                 R"({"id":2,"method":"tools/list","params":{"cursor":"x"}})"
                 "\n");
    const auto answers = session.finish();
    ASSERT_EQ(answers.size(), 2u);
    // Comparing the whole result, not just its tools, is what makes an added cursor key fail the
    // test.
    for (const auto& answer : answers)
        EXPECT_EQ(answer["result"], (Json{{"tools", Json::parse(goldenText())}}));
}

}  // namespace
}  // namespace vistagon
