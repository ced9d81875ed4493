// vistagon-dev register-mcp claude|plugin FOLDER ADDRESS: registers the Vistagon executable built beside this tool
// with Claude Desktop or as the local Codex plugin, as the settings page will.
#include "tools/vistagon-dev/Subcommands.h"

#include <cstdio>
#include <exception>
#include <string>
#include <vector>

#include "Platform/JsonCoding.h"
#include "Platform/Paths.h"
#include "Vistagon/AIAssistants.h"

namespace vistagon::dev {

int registerMCP(const std::vector<std::string>& arguments) {
    if (arguments.size() != 3 || (arguments[0] != "claude" && arguments[0] != "plugin")) {
        std::fputs("Usage: vistagon-dev register-mcp claude|plugin FOLDER ADDRESS\n", stderr);
        return 64;
    }
    const auto& folder = arguments[1];
    const auto& address = arguments[2];
    try {
        const auto executable = AIAssistants::runningExecutable().parent_path() / "Vistagon";
        JsonCoding::Json written;
        if (arguments[0] == "claude") {
            AIAssistants::addToClaudeDesktop(folder, address, executable);
            written = {AIAssistants::claudeDesktopConfiguration().string()};
        } else {
            const auto home = Paths::homeFolder();
            AIAssistants::addToCodex(folder, address, executable, home);
            written = {(home / ".codex/plugins/vistagon-local/plugin.json").string(),
                       (home / ".codex/plugins/vistagon-local/mcp.json").string(),
                       (home / ".agents/plugins/marketplace.json").string()};
        }
        std::puts(
            JsonCoding::encode({{"command", executable.string()}, {"written", written}}, {.pretty = true}).c_str());
        return 0;
    } catch (const std::exception& error) {
        std::fprintf(stderr, "%s\n", error.what());
        return 1;
    }
}

}  // namespace vistagon::dev
