// vistagon-dev probe-disc PATH: the titles of a copied DVD (a folder or an ISO image) as JSON.
#include "tools/vistagon-dev/Subcommands.h"

#include <ostream>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "VistagonServer/Media/DVDVideo.h"

namespace vistagon::dev {

int probeDisc(const std::vector<std::string>& arguments, std::ostream& out, std::ostream& err) {
    using vistagon::DVDVideo;
    if (arguments.size() != 1) {
        err << "Usage: vistagon-dev probe-disc PATH\n";
        return 64;
    }
    const auto video = DVDVideo::load(arguments[0]);
    if (!video) {
        err << "No playable copied DVD at " << arguments[0] << ".\n";
        return 1;
    }
    nlohmann::json titles = nlohmann::json::array();
    for (const auto& title : video->titles) {
        nlohmann::json audio = nlohmann::json::array();
        for (const auto& track : title.audio) {
            audio.push_back({{"codec", track.codec},
                             {"stream", fmt::format("0x{:x}", track.number)},
                             {"language", track.language ? nlohmann::json(*track.language) : nlohmann::json()},
                             {"name", track.name ? nlohmann::json(*track.name) : nlohmann::json()},
                             {"channels", track.channels ? nlohmann::json(*track.channels) : nlohmann::json()}});
        }
        titles.push_back({{"number", title.number},
                          {"duration", title.duration},
                          {"chapters", title.chapterStarts},
                          {"audio", audio},
                          {"isPAL", title.isPAL},
                          {"width", title.videoFormat.width.value_or(0)},
                          {"height", title.videoFormat.height.value_or(0)},
                          {"cells", title.cells.size()},
                          {"pieces", title.pieces.size()},
                          {"byteLength", title.byteLength()}});
    }
    const auto main = video->mainTitle();
    nlohmann::json output = {{"titles", titles}, {"mainTitle", main ? nlohmann::json(main->number) : nlohmann::json()}};
    if (const auto root = DVDVideo::discRoot(arguments[0]))
        output["root"] = root->string();
    out << output.dump(2) << '\n';
    return 0;
}

}  // namespace vistagon::dev
