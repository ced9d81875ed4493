#pragma once

#include <string>
#include <vector>

// The subcommands of vistagon-dev-views, one file each, with the arguments after the subcommand's name. Each shows
// its window until it closes, or with --screenshot FILE writes a grab and ends; each needs a display.
namespace vistagon::dev::views {

/// `window FOLDER --address A [--port P] [--screenshot FILE] [--tray]`
int window(const std::vector<std::string>& arguments);
/// `tiles --gallery DIR`: one PNG per situation of a TV's tile.
int tiles(const std::vector<std::string>& arguments);
/// `library FOLDER… [--query Q] [--scope S] [--unwatched] --show list|browser|picker FILE [--screenshot FILE]`
int library(const std::vector<std::string>& arguments);
/// `settings [PAGE] [--tv DESCRIPTION-URL] --show [--screenshot FILE]`
int settings(const std::vector<std::string>& arguments);

}  // namespace vistagon::dev::views
