/*
 * Adds Vistagon's MCP server to the settings files of two assistant apps. Both add functions read
 * the existing JSON, check its shape and any entry of the same name, change their own entry in
 * memory and write at the end, so a failed check leaves the disk untouched. readObject() supplies
 * the starting document, and writeJSON() stores the result through followingLinks(), so a linked
 * file is updated at its real place. runningExecutable() finds a path that a caller can pass as
 * the command.
 */
#include "Vistagon/AIAssistants.h"

#include <cerrno>
#include <system_error>

#include <nlohmann/json.hpp>

#include "Platform/AtomicFile.h"
#include "Platform/JsonCoding.h"
#include "Platform/Paths.h"
#include "Vistagon/MCP/MCPError.h"

namespace vistagon::AIAssistants {

namespace {

using Json = nlohmann::json;

constexpr const char* pluginName = "vistagon-local";
// Spells, relative to home, the folder that addToCodex() writes the plugin to, so the two must
// stay in step. It also tells our own marketplace entry from another of the same name.
constexpr const char* pluginSourcePath = "./.codex/plugins/vistagon-local";

// The file a chain of symbolic links ends at; an app's config kept elsewhere and linked in stays where it is.
std::filesystem::path followingLinks(std::filesystem::path file) {
    // The bound ends a circle of links, which would otherwise loop forever; running out of hops is
    // reported as ELOOP.
    for (int hop = 0; hop < 40; ++hop) {
        std::error_code error;
        // A path that does not exist is not a link either, so a file yet to be created, or the
        // missing target of a link, is returned as it is.
        if (!std::filesystem::is_symlink(file, error))
            return file;
        const auto target = std::filesystem::read_symlink(file, error);
        if (error)
            throw FileWriteError(file, error.value());
        // A relative link target counts from the folder holding the link, not from the working
        // directory.
        file = target.is_absolute() ? target : file.parent_path() / target;
    }
    throw FileWriteError(file, ELOOP);
}

// A missing file gives the fallback, but a file that holds something other than an object throws,
// so it is never overwritten with a fresh document.
Json readObject(const std::filesystem::path& file, const Json& fallback, const char* notAnObject) {
    const auto text = AtomicFile::readIfPresent(file);
    if (!text)
        return fallback;
    Json root = JsonCoding::decode(*text);
    if (!root.is_object())
        throw MCPError(notAnObject);
    return root;
}

}  // namespace

std::filesystem::path runningExecutable() {
    std::error_code error;
    auto executable = std::filesystem::read_symlink("/proc/self/exe", error);
    // A replaced or deleted executable reads as "<path> (deleted)", which names nothing that could run.
    if (error || !executable.is_absolute() || !std::filesystem::is_regular_file(executable, error))
        throw MCPError("Vistagon executable not found.");
    return executable;
}

std::filesystem::path claudeDesktopConfiguration() {
    return Paths::configHome() / "Claude" / "claude_desktop_config.json";
}

void addToClaudeDesktop(const std::string& folder, const std::string& address,
                        const std::filesystem::path& executable) {
    const auto file = claudeDesktopConfiguration();
    Json root = readObject(file, Json::object(), "Claude configuration is not a JSON object.");
    Json servers = Json::object();
    if (const auto found = root.find("mcpServers"); found != root.end()) {
        if (!found->is_object())
            throw MCPError("Claude configuration has an invalid mcpServers entry.");
        servers = *found;
    }
    if (const auto old = servers.find("vistagon"); old != servers.end()) {
        // Only the command decides whether the entry is ours: another folder or address is simply
        // renewed, while another executable path is refused.
        const bool ours = old->is_object() && old->contains("command") && (*old)["command"] == executable.string();
        if (!ours)
            throw MCPError("Claude already has a different server named vistagon. Remove that entry first.");
    }
    servers["vistagon"] = Json{{"args", {"--mcp", folder, address}}, {"command", executable.string()}};
    root["mcpServers"] = std::move(servers);
    writeJSON(root, file);
}

void addToCodex(const std::string& folder, const std::string& address, const std::filesystem::path& executable,
                const std::filesystem::path& home) {
    const auto pluginFolder = home / ".codex" / "plugins" / pluginName;
    const auto marketplaceFile = home / ".agents" / "plugins" / "marketplace.json";
    constexpr const char* invalidMarketplace = "The personal plugin marketplace has an invalid format.";

    const Json fresh = {
        {"interface", {{"displayName", "Local Plugins"}}}, {"name", "local-personal"}, {"plugins", Json::array()}};
    Json marketplace = readObject(marketplaceFile, fresh, invalidMarketplace);
    const auto plugins = marketplace.find("plugins");
    // Both iterators point into marketplace itself, so the changes made through plugins below are
    // already part of the document that is written.
    const auto name = marketplace.find("name");
    if (name == marketplace.end() || !name->is_string() || plugins == marketplace.end() || !plugins->is_array())
        throw MCPError(invalidMarketplace);
    // Checked for the whole list first, because value() in the later search throws a JSON type
    // error on anything but an object.
    for (const auto& plugin : *plugins)
        if (!plugin.is_object())
            throw MCPError(invalidMarketplace);

    const Json entry = {{"category", "Productivity"},
                        {"name", pluginName},
                        {"policy", {{"authentication", "ON_INSTALL"}, {"installation", "AVAILABLE"}}},
                        {"source", {{"path", pluginSourcePath}, {"source", "local"}}}};
    bool placed = false;
    for (auto& plugin : *plugins) {
        // An entry without a name yields null here, which differs from the string, so it is passed
        // over.
        if (plugin.value("name", Json()) != pluginName)
            continue;
        const auto source = plugin.find("source");
        if (source == plugin.end() || !source->is_object() || source->value("path", Json()) != pluginSourcePath)
            throw MCPError("A different plugin named vistagon-local is already registered.");
        plugin = entry;
        placed = true;
        break;
    }
    if (!placed)
        plugins->push_back(entry);

    const Json manifest = {
        {"description", "Find local episodes and play videos on your TV."},
        {"extensions", {{"com.openai", {{"requires_local_executor", true}}}}},
        {"interface", {{"displayName", "Vistagon"}, {"shortDescription", "Play local videos on your TV."}}},
        {"name", pluginName},
        {"version", "0.1.0"}};
    const Json server = {
        {"mcpServers",
         {{"vistagon",
           {{"args", {"--mcp", folder, address, "8202"}}, {"command", executable.string()}, {"type", "stdio"}}}}}};
    // The marketplace comes last: if writing either plugin file throws, the list does not yet
    // point at a half-installed plugin.
    writeJSON(manifest, pluginFolder / "plugin.json");
    writeJSON(server, pluginFolder / "mcp.json");
    writeJSON(marketplace, marketplaceFile);
}

void writeJSON(const Json& object, const std::filesystem::path& file) {
    const auto text = JsonCoding::encode(object, {.pretty = true}) + "\n";
    const auto target = followingLinks(file);
    std::error_code error;
    std::filesystem::create_directories(target.parent_path(), error);
    if (error)
        throw FileWriteError(target, error.value());
    // An existing file keeps its mode: another app's config may hold tokens and be readable by its owner only.
    AtomicFile::write(target, text);
}

}  // namespace vistagon::AIAssistants
