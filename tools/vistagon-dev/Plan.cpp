// vistagon-dev plan FILE [--dts 0|1] [--uhd 0|1]: how the media server would serve a file to a TV with these
// capabilities, with the user's stored track choices: the serving plan, FFmpeg's arguments and the header patch.
#include "tools/vistagon-dev/Subcommands.h"

#include <filesystem>
#include <optional>
#include <ostream>
#include <string>
#include <system_error>
#include <type_traits>
#include <variant>

#include "Platform/Crypto.h"
#include "Platform/NumberFormat.h"
#include "VistagonServer/Conversion/StreamConversionCommand.h"
#include "VistagonServer/Media/TrackChoices.h"
#include "VistagonServer/Server/TrackServing.h"
#include "tools/vistagon-dev/MediaJSON.h"

namespace vistagon::dev {

namespace {

constexpr const char* planUsage = "Usage: vistagon-dev plan FILE [--dts 0|1] [--uhd 0|1] [--start SECONDS]\n";

std::string_view audioCaseName(AudioPlan::Case kind) {
    switch (kind) {
    case AudioPlan::Case::reordered: return "reordered";
    case AudioPlan::Case::substituted: return "substituted";
    case AudioPlan::Case::converted: return "converted";
    case AudioPlan::Case::unplayable: return "unplayable";
    case AudioPlan::Case::original: return "original";
    }
    return "original";
}

ordered_json conversionJSON(const StreamConversion& conversion) {
    return std::visit(
        [](const auto& value) -> ordered_json {
            using Kind = std::decay_t<decltype(value)>;
            if constexpr (std::is_same_v<Kind, StreamConversion::Audio>) {
                return {{"case", "audio"}, {"track", trackJSON(value.track)}, {"duration", value.duration}};
            } else if constexpr (std::is_same_v<Kind, StreamConversion::Video>) {
                return {{"case", "video"},
                        {"width", value.width},
                        {"height", value.height},
                        {"rotation", value.rotation},
                        {"audio", optionalTrackJSON(value.audio)},
                        {"duration", value.duration}};
            } else {
                return {{"case", "disc"},
                        {"title", value.title.number},
                        {"audio", optionalTrackJSON(value.audio)},
                        {"convertsAudio", value.convertsAudio}};
            }
        },
        conversion.kind());
}

ordered_json planJSON(const std::filesystem::path& file, const ServingPlan& plan, double start) {
    ordered_json output;
    output["video"] = {{"converted", plan.video.converted},
                       {"width", plan.video.width},
                       {"height", plan.video.height},
                       {"note", optionalValue(plan.video.note())}};
    output["audio"] = {{"case", audioCaseName(plan.audio.kind)},
                       {"track", optionalTrackJSON(plan.audio.track)},
                       {"unplayable", optionalTrackJSON(plan.audio.unplayable)},
                       {"message", optionalValue(plan.audio.message())}};
    output["conversion"] = plan.conversion ? conversionJSON(*plan.conversion) : ordered_json(nullptr);
    output["disc"] = plan.disc ? ordered_json{{"title", plan.disc->title.number},
                                              {"duration", plan.disc->title.duration},
                                              {"isPAL", plan.disc->title.isPAL},
                                              {"audio", optionalValue(plan.disc->audio)}}
                               : ordered_json(nullptr);
    output["served"] = {{"mime", plan.served.mime},
                        {"size", plan.served.size},
                        {"features", plan.served.features},
                        {"duration", optionalValue(plan.served.duration)}};
    output["hasSubtitles"] = plan.hasSubtitles;
    output["subtitleQuery"] = plan.subtitleQuery;
    output["ffmpegArguments"] = plan.conversion
                                    ? ordered_json(StreamConversionCommand::arguments(*plan.conversion, file, start))
                                    : ordered_json(nullptr);
    if (plan.patch) {
        const std::string bytes(plan.patch->data.begin(), plan.patch->data.end());
        output["patch"] = {
            {"offset", plan.patch->offset}, {"length", bytes.size()}, {"base64", crypto::base64Encoded(bytes)}};
    } else {
        output["patch"] = nullptr;
    }
    return output;
}

// "0" or "1"; nothing for anything else.
std::optional<bool> flag(const std::string& text) {
    if (text == "0")
        return false;
    if (text == "1")
        return true;
    return std::nullopt;
}

}  // namespace

int plan(const std::vector<std::string>& arguments, std::ostream& out, std::ostream& err) {
    std::optional<std::filesystem::path> file;
    TelevisionCapabilities capabilities;
    double start = 0;
    for (std::size_t index = 0; index < arguments.size(); ++index) {
        const auto& argument = arguments[index];
        if (argument == "--dts" || argument == "--uhd") {
            const auto value = index + 1 < arguments.size() ? flag(arguments[index + 1]) : std::nullopt;
            if (!value) {
                err << "The option " << argument << " needs the value 0 or 1.\n" << planUsage;
                return 64;
            }
            (argument == "--dts" ? capabilities.playsDTS : capabilities.playsUHD) = *value;
            ++index;
        } else if (argument == "--start") {
            const auto value = index + 1 < arguments.size() ? number::parseDouble(arguments[index + 1]) : std::nullopt;
            if (!value || *value < 0) {
                err << "The option --start needs a number of seconds, 0 or more.\n" << planUsage;
                return 64;
            }
            start = *value;
            ++index;
        } else if (file || argument.starts_with("-")) {
            err << planUsage;
            return 64;
        } else {
            file = argument;
        }
    }
    if (!file) {
        err << planUsage;
        return 64;
    }
    std::error_code error;
    if (!std::filesystem::exists(*file, error)) {
        err << "The file “" << file->string() << "” does not exist.\n";
        return 1;
    }
    TrackChoices choices(TrackChoices::standardFile());
    TrackServing serving(choices);
    const auto plan = serving.planForFile(*file, capabilities);
    ordered_json output = {
        {"file", file->string()},
        {"capabilities", {{"playsDTS", capabilities.playsDTS}, {"playsUHD", capabilities.playsUHD}}}};
    output.update(planJSON(*file, plan, start));
    out << output.dump(2, ' ', false, ordered_json::error_handler_t::replace) << '\n';
    return 0;
}

}  // namespace vistagon::dev
