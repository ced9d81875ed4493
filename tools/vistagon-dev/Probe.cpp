// vistagon-dev probe FILE [--cues]: the tracks, duration and picture format that the media readers find in a file.
#include "tools/vistagon-dev/Subcommands.h"

#include <ostream>

#include "VistagonServer/Media/MatroskaCues.h"
#include "VistagonServer/Media/MediaTracks.h"
#include "VistagonServer/Media/MovieTracks.h"
#include "VistagonServer/Media/TransportStreamTracks.h"
#include "tools/vistagon-dev/MediaJSON.h"

namespace vistagon::dev {

namespace {

struct Reader {
    const char* container;
    std::optional<MediaTracks> (*load)(const std::filesystem::path&);
};

// The order in which the media server tries the readers.
constexpr Reader readers[] = {
    {"matroska", &MediaTracks::load},
    {"mp4", &MovieTracks::load},
    {"mpegts", &TransportStreamTracks::load},
};

}  // namespace

int probe(const std::vector<std::string>& arguments, std::ostream& out, std::ostream& err) {
    bool withCues = false;
    std::vector<std::filesystem::path> files;
    for (const auto& argument : arguments) {
        if (argument == "--cues")
            withCues = true;
        else
            files.emplace_back(argument);
    }
    if (files.size() != 1 || files.front().string().starts_with("-")) {
        err << "Usage: vistagon-dev probe FILE [--cues]\n";
        return 64;
    }
    const auto& file = files.front();
    for (const auto& reader : readers) {
        const auto header = reader.load(file);
        if (!header)
            continue;
        ordered_json output = {{"file", file.string()}, {"container", reader.container}};
        auto& tracks = output["tracks"] = ordered_json::array();
        for (const auto& track : header->tracks)
            tracks.push_back(trackJSON(track));
        output["duration"] = optionalValue(header->duration);
        output["videoFormat"] = header->videoFormat ? videoFormatJSON(*header->videoFormat) : ordered_json(nullptr);
        output["canReorderAudio"] = header->canReorderAudio();
        if (withCues && header->reorder) {
            const auto cues = MatroskaCues::load(file);
            output["cues"] =
                cues ? ordered_json{{"videoCodec", optionalValue(cues->videoCodec)}, {"keyframes", cues->keyframes}}
                     : ordered_json(nullptr);
        }
        out << output.dump(2, ' ', false, ordered_json::error_handler_t::replace) << '\n';
        return 0;
    }
    err << "No media reader understands “" << file.string() << "”.\n";
    return 1;
}

}  // namespace vistagon::dev
