// The subcommand table of vistagon-dev, the developers' inspection tool.
#include "tools/vistagon-dev/Subcommands.h"

#include <functional>
#include <iostream>
#include <map>
#include <ostream>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "tools/vistagon-dev/CastControl.h"
#include "tools/vistagon-dev/Play.h"
#include "tools/vistagon-dev/TelevisionControl.h"
#include "tools/vistagon-dev/TelevisionDiscover.h"

namespace vistagon::dev {

namespace {

using Subcommand = std::function<int(const std::vector<std::string>&, std::ostream&, std::ostream&)>;

// Pairs each name with its usage text and its handler, so that dispatch and the help text cannot
// list different subcommands. The handlers share one signature; lambdas adapt functions that take
// fewer arguments or an input stream.
const std::map<std::string, std::pair<std::string, Subcommand>>& subcommands() {
    // Built on the first call and kept for the life of the process. The map sorts by name, so the
    // help lists "cast" first although "play" is written first here.
    static const std::map<std::string, std::pair<std::string, Subcommand>> table = {
        {"play",
         {"FOLDER FILE --tv DESCRIPTION-URL [--seek S] [--address A] [--port P]: plays a file on a TV, prints its "
          "samples",
          play}},
        {"library",
         {"FOLDER... [--query Q] [--scope all|continueWatching|streams|folder:PATH] [--unwatched] [--show "
          "list|browser|picker VIDEO [--screenshot FILE]]: the library list's sections, or that view in a window",
          library}},
        {"model",
         {"FOLDER --address A [--port P] [--phone-remote [PORT]]: the television model steered by commands on standard "
          "input (and by phones), printing each change",
          [](const std::vector<std::string>& arguments, std::ostream& out, std::ostream& err) {
              // The table's signature has no input stream, so standard input is bound here, while
              // a direct caller of model() can pass another stream.
              return model(arguments, std::cin, out, err);
          }}},
        {"probe", {"FILE [--cues]: a media file's tracks, duration and picture format", probe}},
        {"probe-disc", {"PATH: titles of a copied DVD folder or ISO image", probeDisc}},
        {"plan", {"FILE [--dts 0|1] [--uhd 0|1]: serving plan, ffmpeg arguments and patch", plan}},
        {"register-mcp",
         {"claude|plugin FOLDER ADDRESS: registers ./Vistagon --mcp with Claude Desktop or Codex",
          [](const std::vector<std::string>& arguments, std::ostream&, std::ostream&) {
              // registerMCP() takes the arguments alone, so the streams given to run() do not
              // reach it.
              return registerMCP(arguments);
          }}},
        {"reports",
         {"crash|playback|signals|feedback [--log FILE]|check-updates FEED: what reports would send; the feed's "
          "verdict",
          reports}},
        {"settings",
         {"[PAGE] [--tv DESCRIPTION-URL] [--show [--screenshot FILE]]: a settings page or a TV's sheet over the real "
          "settings, changed by commands on standard input, or shown in its window",
          [](const std::vector<std::string>& arguments, std::ostream& out, std::ostream& err) {
              // Binds standard input as for "model", because the commands that change the settings
              // are read from it.
              return settings(arguments, std::cin, out, err);
          }}},
        {"scan", {"FOLDER...: library groups, relative paths, episodes and the tree", scan}},
        {"serve",
         {"FOLDER... --address A --port P [--ssdp] [--threads N]: the media server until interrupted (N: serving "
          "threads of its own)",
          serve}},
        {"remote",
         {"pair URL|--host H --port P --code C, state, library, command TV JSON, events: a server's phone remote",
          [](const std::vector<std::string>& arguments, std::ostream&, std::ostream&) { return remote(arguments); }}},
        {"cast",
         {"HOST[:PORT] status|load URL|pause|resume|stop|seek S|volume N | forget ID: steers a Cast device",
          runCastControl}},
        {"tiles",
         {"--gallery DIR: one picture of the main window per situation of a TV's tile",
          [](const std::vector<std::string>& arguments, std::ostream&, std::ostream& err) {
              // run() has already removed the subcommand's name from the arguments, so it is
              // passed again for the other executable to know which view is wanted.
              return showViews("tiles", arguments, err);
          }}},
        {"window",
         {"FOLDER --address A [--port P] [--screenshot FILE] [--tray]: the main window over the television model, "
          "searching TVs from A; with --tray the tray icon and media controls too",
          [](const std::vector<std::string>& arguments, std::ostream&, std::ostream& err) {
              // Only the error stream is passed on, since showViews() takes no output stream.
              return showViews("window", arguments, err);
          }}},
        {"tv",
         {"discover [--address A] | DESCRIPTION-URL state|volume N|mute 0|1|pause|resume|stop|seek S: finds TVs "
          "(UPnP, then Cast) or steers a UPnP TV",
          [](const std::vector<std::string>& arguments, std::ostream& out, std::ostream& err) {
              // The emptiness test comes first because front() on an empty vector is undefined.
              // The word "discover" stays in the arguments, so runTelevisionDiscover() receives it
              // as its first one.
              if (!arguments.empty() && arguments.front() == "discover")
                  return runTelevisionDiscover(arguments, out, err);
              // Takes everything else, including no arguments at all, which runTelevisionControl()
              // answers with its own usage text and 64.
              return runTelevisionControl(arguments, out, err);
          }}},
        {"remote-server",
         {"--folder F --port P [--address A] [--name N] [--no-advertise]: the phone remote server with a fake "
          "backend, announced by DNS-SD",
          remoteServer}},
        {"simulate-tv",
         {"--address A --port P [--name N] [--model M] [--udn U] [--speed S] [--quirks JSON] [--ssdp]: a simulated "
          "TV until interrupted",
          simulateTelevision}},
    };
    // Returned by reference, so the iterators that run() takes from separate calls belong to the
    // same map and can be compared.
    return table;
}

// Shared by both refusals in run(). It returns 64, the status this tool's other usage errors give,
// so a script can tell a wrong command line from a command that ran.
int usage(std::ostream& err) {
    err << "Usage: vistagon-dev <subcommand> [arguments]\nSubcommands:\n";
    // Names are padded to 14 columns to line up the descriptions: "cast" gets ten spaces and
    // "remote-server", the longest, gets one. A name longer than 14 would be printed whole and
    // push its description to the right.
    for (const auto& [name, entry] : subcommands())
        err << fmt::format("  {:<14} {}\n", name, entry.first);
    return 64;
}

}  // namespace

int run(const std::vector<std::string>& arguments, std::ostream& out, std::ostream& err) {
    if (arguments.empty())
        return usage(err);
    // Names must match exactly; an abbreviation such as "sim" gets the usage text.
    const auto found = subcommands().find(arguments.front());
    if (found == subcommands().end())
        return usage(err);
    // The handler gets its arguments without the subcommand: "probe film.mkv --cues" passes
    // film.mkv and --cues. Skipping the first element is valid because an empty list has already
    // returned. The handler's status is returned unchanged.
    return found->second.second(std::vector<std::string>(arguments.begin() + 1, arguments.end()), out, err);
}

}  // namespace vistagon::dev
