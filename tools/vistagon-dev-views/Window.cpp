// vistagon-dev window FOLDER --address A [--port P] [--screenshot FILE] [--tray]: the application's main window, its
// tiles and the TVs' refresh loops over the television model of `vistagon-dev model`, searching TVs from A; with
// --tray, the tray icon, its panel and the media controls on the session bus too.
#include "tools/vistagon-dev-views/Views.h"

#include <cstdio>
#include <memory>

#include "tools/vistagon-dev-views/WindowShell.h"
#include "tools/vistagon-dev/Servers.h"

namespace vistagon::dev::views {

namespace {

constexpr const char* windowUsage =
    "Usage: vistagon-dev window FOLDER --address A [--port P] [--screenshot FILE] [--tray]\n";

}  // namespace

int window(const std::vector<std::string>& arguments) {
    const auto parsed = parseArguments(arguments, {"--address", "--port", "--screenshot"}, {"--tray"});
    std::optional<int> port = TelevisionsModel::applicationPort;
    if (parsed && parsed->named.contains("--port"))
        port = portNumber(parsed->named.at("--port"));
    if (!parsed || parsed->positional.size() != 1 || !parsed->named.contains("--address") || !port) {
        std::fputs(windowUsage, stderr);
        return 64;
    }
    if (!openDisplay("window"))
        return 1;
    const std::optional<std::filesystem::path> screenshot = parsed->value("--screenshot");
    // Never destroyed: see `end`.
    auto* shell = new WindowShell(std::make_unique<HeadlessShell>(parsed->named.at("--address"), *port));
    auto* window = shell->show({parsed->positional.front(), true, parsed->flags.contains("--tray")});
    showUntilDone(window, screenshot, [shell] { return shell->settled(); });
}

}  // namespace vistagon::dev::views
