// vistagon-dev-views: the windows of the developers' tool, started by vistagon-dev for its subcommands that show the
// application's real views, so that the tool itself stays free of Qt.
#include <cstdio>
#include <map>
#include <string>
#include <vector>

#include "tools/vistagon-dev-views/Views.h"

int main(int argc, char** argv) {
    using Subcommand = int (*)(const std::vector<std::string>&);
    static const std::map<std::string, Subcommand> subcommands = {
        {"window", vistagon::dev::views::window},
        {"tiles", vistagon::dev::views::tiles},
        {"library", vistagon::dev::views::library},
        {"settings", vistagon::dev::views::settings},
    };
    const std::vector<std::string> arguments(argv + 1, argv + argc);
    const auto found = arguments.empty() ? subcommands.end() : subcommands.find(arguments.front());
    if (found == subcommands.end()) {
        std::fputs("Usage: vistagon-dev window|tiles|library|settings [arguments] (see vistagon-dev's usage)\n",
                   stderr);
        return 64;
    }
    return found->second(std::vector<std::string>(arguments.begin() + 1, arguments.end()));
}
