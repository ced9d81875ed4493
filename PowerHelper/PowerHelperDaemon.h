#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <variant>
#include <vector>

namespace vistagon {

/// The helper process: started by systemd on the first connection to its socket unit, or on its own on a given
/// socket path (tests, a developer at a terminal).
class PowerHelperDaemon {
public:
    struct Options {
        /// Listen here instead of taking the socket from systemd.
        std::optional<std::filesystem::path> socketPath;
        std::filesystem::path markerFolder;
        /// The only program allowed to call: the installed Vistagon.
        std::filesystem::path caller;
    };

    static constexpr const char* usageText =
        "Usage: VistagonPowerHelper [--socket PATH] [--marker-folder PATH] [--caller PATH]\n";
    static constexpr int usageExitStatus = 64;

    /// The options of a command line (without the executable path), or the usage error's text.
    static std::variant<Options, std::string> parse(const std::vector<std::string>& arguments);

    /// Runs until SIGTERM or an idle exit; the process's exit status.
    static int run(const Options& options);

    /// The process entry.
    static int main(int argc, char** argv);
};

}  // namespace vistagon
