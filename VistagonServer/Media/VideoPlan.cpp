#include "VistagonServer/Media/VideoPlan.h"

#include <algorithm>

#include <fmt/format.h>

#include "VistagonServer/Conversion/FFmpeg.h"
#include "VistagonServer/Media/AudioCompatibility.h"
#include "VistagonServer/ResourceBundle.h"

namespace vistagon {

VideoPlan VideoPlan::plan(const std::optional<MediaTracks>& header, bool playsUHD, bool ffmpegAvailable) {
    if (!ffmpegAvailable || playsUHD) return original();
    if (!header || !header->duration || !header->videoFormat) return original();
    const VideoFormat& format = *header->videoFormat;
    if (!format.exceedsFullHD() && format.rotation == 0) return original();
    const auto video = std::ranges::find(header->tracks, MediaTrack::Kind::video, &MediaTrack::kind);
    if (video == header->tracks.end()) return original();
    // Other codecs (VP9, AV1, 10-bit H.264) go unconverted: the TVs that matter play them or nothing would help.
    const bool convertible = video->codec == "V_MPEGH/ISO/HEVC" ||
                             (video->codec == "V_MPEG4/ISO/AVC" && (!format.bitDepth || *format.bitDepth == 8));
    if (!convertible) return original();
    const auto size = format.fullHDSize();
    return convertedTo(size.width, size.height);
}

std::optional<std::string> VideoPlan::note() const {
    if (!converted) return std::nullopt;
    return localized("The TV can’t play 4K or HDR video, so Vistagon converts it to 1080p while streaming.");
}

namespace {

// PQ and HLG to BT.709 SDR: linear light, tone mapped in float RGB, then back to limited-range BT.709.
std::string toneMapping(std::int64_t transfer) {
    const char* input = transfer == 16 ? "smpte2084" : "arib-std-b67";
    return fmt::format("zscale=tin={}:min=bt2020nc:pin=bt2020:rin=tv:t=linear:npl=100,format=gbrpf32le,"
                       "zscale=p=bt709,tonemap=tonemap=hable:desat=0,zscale=t=bt709:m=bt709:r=tv",
                       input);
}

}  // namespace

std::vector<std::string> VideoPlan::ffmpegArguments(const std::filesystem::path& file, std::int64_t width,
                                                    std::int64_t height, std::int64_t rotation,
                                                    const std::optional<MediaTrack>& audio, double start,
                                                    std::optional<std::int64_t> transfer) {
    // The frame is scaled before it is turned, so a quarter turn scales to the swapped size.
    const bool quarterTurn = rotation % 180 != 0;
    const auto scaledWidth = quarterTurn ? height : width;
    const auto scaledHeight = quarterTurn ? width : height;
    const bool toneMaps = transfer == 16 || transfer == 18;
    std::vector<std::string> filters;
    if (toneMaps) {
        filters.push_back(fmt::format("scale=w={}:h={}", scaledWidth, scaledHeight));
        filters.push_back(toneMapping(*transfer));
    } else {
        filters.push_back(fmt::format("scale=w={}:h={}:out_color_matrix=bt709:out_range=tv", scaledWidth, scaledHeight));
    }
    if (rotation == 90) filters.push_back("transpose=dir=clock");
    if (rotation == 180) filters.push_back("hflip,vflip");
    if (rotation == 270) filters.push_back("transpose=dir=cclock");
    // libx264 would otherwise keep 10-bit or 4:4:4 input, which High profile refuses.
    filters.push_back("format=yuv420p");

    std::string joined;
    for (const auto& filter : filters) joined += (joined.empty() ? "" : ",") + filter;

    std::vector<std::string> arguments = {"-nostdin", "-v", "error", "-noautorotate"};
    const auto input = FFmpeg::localInput(file, start);
    arguments.insert(arguments.end(), input.begin(), input.end());
    // Without a track the first audio stream is taken when there is one ("?").
    const auto audioStream = audio ? FFmpeg::streamSpecifier(file, *audio) : "0:a:0";
    arguments.insert(arguments.end(), {
        "-map", "0:v:0", "-map", audioStream + "?",
        "-vf", joined,
        "-c:v", "libx264", "-preset", "veryfast", "-profile:v", "high",
        "-color_primaries", "bt709", "-color_trc", "bt709", "-colorspace", "bt709",
        "-b:v", "8000000", "-maxrate", "10000000", "-bufsize", "10000000",
        "-g", "48"});
    AudioCompatibility::appendAC3Arguments(arguments, audio ? &*audio : nullptr);
    arguments.insert(arguments.end(), {"-f", "mpegts", "pipe:1"});
    return arguments;
}

}  // namespace vistagon
