#pragma once

#include <string>
#include <vector>

namespace vistagon {

/// What a process of the Vistagon executable becomes, decided from its command line alone.
class EntryPoint {
public:
    enum class Path { application, mcpSession, usageError };

    /// Port of the MCP session's media server: 8201, or 8202 when asked for.
    static constexpr int defaultMCPPort = 8201;
    static constexpr int secondMCPPort = 8202;

    /// The usage text of a wrong MCP command line, written to standard error as it stands.
    static constexpr const char* usageText = "Usage: Vistagon --mcp <media-folder> <Mac-IP>\n";
    static constexpr int usageExitStatus = 64;

    /// `arguments` excludes the executable path.
    static Path decide(const std::vector<std::string>& arguments);

    /// The process entry: decides, then runs the chosen path. Returns the exit status.
    static int main(int argc, char** argv);
};

}  // namespace vistagon
