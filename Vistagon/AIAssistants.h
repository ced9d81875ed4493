#pragma once

#include <filesystem>
#include <string>

#include <nlohmann/json_fwd.hpp>

namespace vistagon {

/// Registers Vistagon's MCP command with AI-assistant apps: Claude Desktop through its configuration file, and
/// ChatGPT Desktop through a local Codex plugin in the home folder. Both keep everything else the files hold, refuse
/// to replace an entry of the same name that points elsewhere, check everything before writing anything, and write
/// each file whole (pretty-printed, sorted keys). Throws `MCPError` with the sentences below, or the file and JSON
/// errors of reading and writing. Synchronous; called from the settings page.
namespace AIAssistants {

/// The absolute path of the running executable (the target of /proc/self/exe). Throws `MCPError`
/// "Vistagon executable not found." when it cannot be read.
std::filesystem::path runningExecutable();

/// Claude Desktop's configuration: "Claude/claude_desktop_config.json" in the user's configuration folder
/// ($XDG_CONFIG_HOME, else ~/.config), where the app keeps it on Linux.
std::filesystem::path claudeDesktopConfiguration();

/// Adds (or renews) the "vistagon" server in Claude Desktop's configuration: `executable` --mcp `folder` `address`.
void addToClaudeDesktop(const std::string& folder, const std::string& address, const std::filesystem::path& executable);

/// Installs the "vistagon-local" Codex plugin under `home` (its media server on port 8202, so it can run beside a
/// Claude Desktop session) and lists it in the personal plugin marketplace.
void addToCodex(const std::string& folder, const std::string& address, const std::filesystem::path& executable,
                const std::filesystem::path& home);

/// Writes `object` pretty-printed with sorted keys, creating missing folders. Written atomically in place of the
/// old file, whose mode it keeps; when `file` is a symbolic link, the file it points to is written instead.
void writeJSON(const nlohmann::json& object, const std::filesystem::path& file);

}  // namespace AIAssistants
}  // namespace vistagon
