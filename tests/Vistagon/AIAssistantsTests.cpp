/*
 * Checks how a server entry is merged into the JSON files of two assistant programs, and that a
 * refused merge leaves those files as they were. The fixture points the home and configuration
 * variables into a temporary folder, so a test first puts a file there, then calls the
 * registration, then reads the file back. Files that were rewritten are compared as parsed JSON,
 * refused ones as raw text. The last test drives the same registrations through the settings page
 * and looks at the state it shows.
 */
#include "Vistagon/AIAssistants.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <nlohmann/json.hpp>

#include "Platform/Defaults.h"
#include "Vistagon/Core/Settings/AIAssistantsSettings.h"
#include "Vistagon/MCP/MCPError.h"
#include "VistagonServer/Library/LibraryFolders.h"
#include "tests/support/TestSupport.h"

namespace vistagon {
namespace {

using Json = nlohmann::json;
namespace fs = std::filesystem;

// A private home and configuration folder for one test.
class AIAssistantsTest : public testing::Test {
protected:
    // Declared first because the members below build their paths from it; it is therefore also
    // destroyed last, after the environment variables are restored.
    test::TemporaryFolder root;
    test::ScopedEnvironment home{"HOME", (root / "home").string()};
    test::ScopedEnvironment config{"XDG_CONFIG_HOME", (root / "config").string()};
    // No test creates or runs this program. The path is only text that has to come back as the
    // command of an entry.
    const fs::path executable = "/opt/vistagon/bin/Vistagon";
    const fs::path claudeFile = root / "config" / "Claude" / "claude_desktop_config.json";
    const fs::path marketplaceFile = root / "home" / ".agents" / "plugins" / "marketplace.json";
    // The marketplace entry names this same folder relative to the home folder, as
    // ./.codex/plugins/vistagon-local.
    const fs::path pluginFolder = root / "home" / ".codex" / "plugins" / "vistagon-local";

    Json read(const fs::path& file) { return Json::parse(test::readFile(file)); }

    // The inner list becomes a JSON array because its elements are plain strings, the outer one an
    // object because each element is a pair that starts with a string. The Codex entry has a
    // fourth argument and a type, so this helper does not describe it.
    Json ourServer(const std::string& folder = "/media/videos", const std::string& address = "192.168.1.5") {
        return Json{{"args", {"--mcp", folder, address}}, {"command", executable.string()}};
    }

    // Compares the whole sentence, since users read it as it stands. An exception of another type
    // is not caught here and fails the test through GoogleTest.
    template <typename Operation>
    void expectRefusal(Operation operation, const std::string& sentence) {
        try {
            operation();
            // Reached only when the operation returned normally; ADD_FAILURE records the failure
            // without throwing, so the catch below does not see it.
            ADD_FAILURE() << "no error, expected: " << sentence;
        } catch (const MCPError& error) {
            EXPECT_EQ(std::string(error.what()), sentence);
        }
    }
};

// The test creates neither the file nor its folder, so the registration has to make both.
TEST_F(AIAssistantsTest, ClaudeConfigurationIsCreatedWhenMissing) {
    EXPECT_EQ(AIAssistants::claudeDesktopConfiguration(), claudeFile);
    AIAssistants::addToClaudeDesktop("/media/videos", "192.168.1.5", executable);
    EXPECT_EQ(read(claudeFile), (Json{{"mcpServers", {{"vistagon", ourServer()}}}}));
}

TEST_F(AIAssistantsTest, ClaudeConfigurationKeepsEverythingElse) {
    const Json other = {{"command", "/usr/bin/other"}, {"env", {{"TOKEN", "secret"}}}};
    test::writeFile(claudeFile, Json{{"globalShortcut", "Ctrl+Space"}, {"mcpServers", {{"other", other}}}}.dump());
    ::chmod(claudeFile.c_str(), 0600);
    // The mode 0600 set just before has to survive this call. A file written afresh under the
    // usual umask would be readable by others.
    AIAssistants::addToClaudeDesktop("/media/videos", "192.168.1.5", executable);
    // Parsed JSON objects compare without regard to key order or spacing, so only lost, added or
    // changed values fail here.
    EXPECT_EQ(read(claudeFile),
              (Json{{"globalShortcut", "Ctrl+Space"}, {"mcpServers", {{"other", other}, {"vistagon", ourServer()}}}}));
    // A file holding other servers' tokens stays private.
    EXPECT_EQ(fs::status(claudeFile).permissions() & fs::perms::all, fs::perms::owner_read | fs::perms::owner_write);

    // Again from the same place with another folder: replaced, extra keys of the old entry dropped.
    Json withExtra = read(claudeFile);
    // A key the registration does not write itself: it would survive a merge into the old entry,
    // but not a replacement of it.
    withExtra["mcpServers"]["vistagon"]["env"] = {{"A", "1"}};
    test::writeFile(claudeFile, withExtra.dump());
    AIAssistants::addToClaudeDesktop("/other", "10.0.0.2", executable);
    EXPECT_EQ(read(claudeFile)["mcpServers"]["vistagon"], ourServer("/other", "10.0.0.2"));
}

// Renaming a new file over the configuration path would leave a plain file there and the linked
// file unchanged. Both halves are checked: the link is still a link, and its target has the entry.
TEST_F(AIAssistantsTest, ClaudeConfigurationIsWrittenThroughALink) {
    const auto real = root / "dotfiles" / "claude.json";
    test::writeFile(real, R"({"mcpServers":{}})");
    // create_symlink does not make missing parent folders.
    fs::create_directories(claudeFile.parent_path());
    fs::create_symlink(real, claudeFile);
    AIAssistants::addToClaudeDesktop("/media/videos", "192.168.1.5", executable);
    EXPECT_TRUE(fs::is_symlink(claudeFile));
    EXPECT_EQ(read(real), (Json{{"mcpServers", {{"vistagon", ourServer()}}}}));
}

TEST_F(AIAssistantsTest, ClaudeRefusalsWriteNothing) {
    // The first three contents have the wrong shape. The others already use the name vistagon,
    // with another command, with no command, or with a plain string in place of an object; even a
    // string equal to our executable does not count as our entry.
    const std::vector<std::pair<std::string, std::string>> cases = {
        {R"([1,2])", "Claude configuration is not a JSON object."},
        {R"({"mcpServers":[]})", "Claude configuration has an invalid mcpServers entry."},
        {R"({"mcpServers":"x"})", "Claude configuration has an invalid mcpServers entry."},
        {R"({"mcpServers":{"vistagon":{"command":"/Applications/Vistagon"}}})",
         "Claude already has a different server named vistagon. Remove that entry first."},
        {R"({"mcpServers":{"vistagon":{"args":[]}}})",
         "Claude already has a different server named vistagon. Remove that entry first."},
        {R"({"mcpServers":{"vistagon":"/opt/vistagon/bin/Vistagon"}})",
         "Claude already has a different server named vistagon. Remove that entry first."},
    };
    for (const auto& [content, sentence] : cases) {
        test::writeFile(claudeFile, content);
        expectRefusal([&] { AIAssistants::addToClaudeDesktop("/media/videos", "192.168.1.5", executable); }, sentence);
        // Raw text is compared, so even a rewrite with the same values in another layout would
        // fail.
        EXPECT_EQ(test::readFile(claudeFile), content);
    }
    // Not JSON at all: the reader's own error, and the file stays.
    test::writeFile(claudeFile, "{");
    // Only the type is checked, because the sentence comes from the JSON reader and not from the
    // registration.
    EXPECT_THROW(AIAssistants::addToClaudeDesktop("/media/videos", "192.168.1.5", executable), UserError);
    EXPECT_EQ(test::readFile(claudeFile), "{");
}

// Starts from an empty home folder, so this pins the full content of the three files, including
// the name and display name a new marketplace gets.
TEST_F(AIAssistantsTest, CodexPluginIsInstalledExactly) {
    AIAssistants::addToCodex("/media/videos", "192.168.1.5", executable, root / "home");
    EXPECT_EQ(read(pluginFolder / "plugin.json"), Json::parse(R"({
        "description": "Find local episodes and play videos on your TV.",
        "extensions": {"com.openai": {"requires_local_executor": true}},
        "interface": {"displayName": "Vistagon", "shortDescription": "Play local videos on your TV."},
        "name": "vistagon-local",
        "version": "0.1.0"})"));
    EXPECT_EQ(read(pluginFolder / "mcp.json"), Json::parse(R"({"mcpServers": {"vistagon": {
        "args": ["--mcp", "/media/videos", "192.168.1.5", "8202"],
        "command": "/opt/vistagon/bin/Vistagon",
        "type": "stdio"}}})"));
    // The source path starts at the home folder passed above, not at the folder of
    // marketplace.json.
    EXPECT_EQ(read(marketplaceFile), Json::parse(R"({
        "interface": {"displayName": "Local Plugins"},
        "name": "local-personal",
        "plugins": [{"category": "Productivity", "name": "vistagon-local",
                     "policy": {"authentication": "ON_INSTALL", "installation": "AVAILABLE"},
                     "source": {"path": "./.codex/plugins/vistagon-local", "source": "local"}}]})"));
}

// The old entry counts as ours because both its name and its source path match. It keeps its
// position, index 1 of 3, while its content is replaced as a whole and the neighbours stay.
TEST_F(AIAssistantsTest, CodexMarketplaceEntryIsReplacedInPlace) {
    test::writeFile(marketplaceFile, R"({"name":"mine","owner":"me","plugins":[{"name":"a"},
        {"name":"vistagon-local","source":{"path":"./.codex/plugins/vistagon-local"},"old":true},{"name":"b"}]})");
    AIAssistants::addToCodex("/v", "10.0.0.2", executable, root / "home");
    const auto marketplace = read(marketplaceFile);
    EXPECT_EQ(marketplace["name"], "mine");
    EXPECT_EQ(marketplace["owner"], "me");
    // Must stop the test on a mismatch: the JSON is const, and indexing a const array past its end
    // is undefined.
    ASSERT_EQ(marketplace["plugins"].size(), 3u);
    EXPECT_EQ(marketplace["plugins"][0], (Json{{"name", "a"}}));
    EXPECT_EQ(marketplace["plugins"][1]["category"], "Productivity");
    EXPECT_FALSE(marketplace["plugins"][1].contains("old"));
    EXPECT_EQ(marketplace["plugins"][2], (Json{{"name", "b"}}));
}

// The last two contents carry our plugin name with a different source path or none, which makes
// the entry someone else's.
TEST_F(AIAssistantsTest, CodexRefusalsWriteNothing) {
    const std::vector<std::pair<std::string, std::string>> cases = {
        {R"({"name":"mine"})", "The personal plugin marketplace has an invalid format."},
        {R"({"name":5,"plugins":[]})", "The personal plugin marketplace has an invalid format."},
        {R"({"name":"mine","plugins":[1]})", "The personal plugin marketplace has an invalid format."},
        {R"([])", "The personal plugin marketplace has an invalid format."},
        {R"({"name":"mine","plugins":[{"name":"vistagon-local","source":{"path":"./elsewhere"}}]})",
         "A different plugin named vistagon-local is already registered."},
        {R"({"name":"mine","plugins":[{"name":"vistagon-local"}]})",
         "A different plugin named vistagon-local is already registered."},
    };
    for (const auto& [content, sentence] : cases) {
        test::writeFile(marketplaceFile, content);
        expectRefusal([&] { AIAssistants::addToCodex("/v", "10.0.0.2", executable, root / "home"); }, sentence);
        EXPECT_EQ(test::readFile(marketplaceFile), content);
        // Holds only if the marketplace is checked before the plugin files are written; the other
        // order would leave a plugin behind that no marketplace lists.
        EXPECT_FALSE(fs::exists(pluginFolder));
    }
}

TEST_F(AIAssistantsTest, RunningExecutableIsTheLinksTarget) {
    const auto executable = AIAssistants::runningExecutable();
    EXPECT_TRUE(executable.is_absolute());
    // Returning the link itself would also satisfy the equivalence check below, since that follows
    // links. This line tells the two apart.
    EXPECT_NE(executable, "/proc/self/exe");
    EXPECT_TRUE(fs::equivalent(executable, "/proc/self/exe"));
}

// The settings page with the registrations it runs in the application.
TEST_F(AIAssistantsTest, TheSettingsPageRegistersWithClaudeDesktopAndThenShowsAFailingPluginAlone) {
    Defaults defaults(root / "settings.json");
    defaults.setString(LibraryFolders::storageKey, LibraryFolders::json({"/media/videos"}));
    // The trailing space is deliberate: the entry expected further down has the address without
    // it.
    defaults.setString("serverAddress", "192.168.1.5 ");
    // The callbacks capture by reference and use the fixture's paths, so registrations started by
    // the page write into the temporary home.
    AIAssistantsSettings page({
        .defaults = defaults,
        .busy = [] { return false; },
        .addToClaudeDesktop =
            [&](const std::string& folder, const std::string& address) {
                AIAssistants::addToClaudeDesktop(folder, address, executable);
            },
        .addToChatGPT =
            [&](const std::string& folder, const std::string& address) {
                AIAssistants::addToCodex(folder, address, executable, root / "home");
            },
    });
    page.registerWith(AssistantApp::claude);
    EXPECT_EQ(page.state().row.detail, "Vistagon registered. Restart Claude Desktop.");
    EXPECT_EQ(read(claudeFile)["mcpServers"]["vistagon"], ourServer());

    // An entry with our name but no source is refused, which makes the second registration throw
    // inside its callback.
    test::writeFile(marketplaceFile, R"({"name":"mine","plugins":[{"name":"vistagon-local"}]})");
    page.registerWith(AssistantApp::chatGPT);
    const auto state = page.state();
    EXPECT_EQ(state.error, "A different plugin named vistagon-local is already registered.");
    // The success line of the first registration must not remain beside the error of the second.
    EXPECT_NE(state.row.detail, "Vistagon registered. Restart Claude Desktop.");
}

}  // namespace
}  // namespace vistagon
