// vistagon-dev: the developers' inspection tool. Each subcommand prints JSON to standard output.
#include <cstdio>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "tools/vistagon-dev/Subcommands.h"

namespace {

using Subcommand = std::function<int(const std::vector<std::string>&)>;

// Maps each name to its help text and handler, so one entry serves both dispatch and usage. The
// table is built on the first call, and the map's ordering lists "plan" before "probe" whatever
// the order here.
const std::map<std::string, std::pair<std::string, Subcommand>>& subcommands() {
    static const std::map<std::string, std::pair<std::string, Subcommand>> table = {
        {"probe", {"FILE [--cues]: a media file's tracks, duration and picture format", vistagon::dev::probe}},
        {"probe-disc", {"PATH: titles of a copied DVD folder or ISO image", vistagon::dev::probeDisc}},
        {"plan", {"FILE [--dts 0|1] [--uhd 0|1]: serving plan, ffmpeg arguments and patch", vistagon::dev::plan}},
        {"scan", {"FOLDER...: library groups, relative paths, episodes and the tree", vistagon::dev::scan}},
        {"serve", {"FOLDER... --address A --port P [--ssdp]: the media server until interrupted", vistagon::dev::serve}},
        {"remote",
         {"pair URL|--host H --port P --code C, state, library, command TV JSON, events: a server's phone remote",
          vistagon::dev::remote}},
        {"simulate-tv",
         {"--address A --port P [--name NAME] [--ssdp]: a simulated TV until interrupted",
          vistagon::dev::simulateTelevision}},
    };
    return table;
}

// Goes to stderr, keeping standard output for JSON, and hands back the exit status for main to
// return.
int usage() {
    std::fputs("Usage: vistagon-dev <subcommand> [arguments]\nSubcommands:\n", stderr);
    for (const auto& [name, entry] : subcommands())
        std::fprintf(stderr, "  %-14s %s\n", name.c_str(), entry.first.c_str());
    return 64;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2)
        return usage();
    // The name must match exactly; no abbreviations are accepted.
    const auto found = subcommands().find(argv[1]);
    if (found == subcommands().end())
        return usage();
    // The handler gets only what follows the subcommand: "probe FILE --cues" passes FILE and
    // --cues. With argc 2 both pointers are equal and the vector is empty.
    return found->second.second(std::vector<std::string>(argv + 2, argv + argc));
}
