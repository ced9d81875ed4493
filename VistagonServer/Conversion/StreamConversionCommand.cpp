/*
 * Translates a decided conversion into FFmpeg arguments, and for discs also supplies the input.
 * `arguments` picks the builder by the kind held in the variant; audio and video conversions read
 * the file themselves, while a disc's FFmpeg reads what `input` writes to it. Both calls must
 * therefore get the same conversion and start. Each list built here ends by writing MPEG-TS to
 * `pipe:1`.
 */
#include "VistagonServer/Conversion/StreamConversionCommand.h"

#include <fmt/format.h>

#include "VistagonServer/Conversion/FFmpeg.h"

namespace vistagon {

namespace {

// PQ and HLG to BT.709 SDR: linear light, tone mapped in float RGB, then back to limited-range BT.709.
std::string toneMapping(std::int64_t transfer) {
    // Any value but 16 is taken as HLG, so callers must pass only 16 or 18, as `videoArguments`
    // does.
    const char* input = transfer == 16 ? "smpte2084" : "arib-std-b67";
    return fmt::format("zscale=tin={}:min=bt2020nc:pin=bt2020:rin=tv:t=linear:npl=100,format=gbrpf32le,"
                       "zscale=p=bt709,tonemap=tonemap=hable:desat=0,zscale=t=bt709:m=bt709:r=tv",
                       input);
}

}  // namespace

std::vector<std::string> StreamConversionCommand::arguments(const StreamConversion& conversion,
                                                            const std::filesystem::path& file, double start) {
    const auto& kind = conversion.kind();
    if (const auto* audio = std::get_if<StreamConversion::Audio>(&kind))
        return audioArguments(file, audio->track, start);
    if (const auto* video = std::get_if<StreamConversion::Video>(&kind))
        return videoArguments(file, video->width, video->height, video->rotation, video->audio, start, video->transfer);
    // Disc is the last kind left; `std::get` would throw for a new kind added without a branch
    // above.
    const auto& disc = std::get<StreamConversion::Disc>(kind);
    return DVDTitleStream::arguments(disc.audio, disc.convertsAudio);
}

boost::asio::awaitable<void> StreamConversionCommand::input(const StreamConversion& conversion,
                                                            DVDTitleStream::AsyncSink write, double start) {
    const auto* disc = std::get_if<StreamConversion::Disc>(&conversion.kind());
    if (!disc)
        co_return;
    // A disc can't be sought by FFmpeg through a pipe, so the start time is turned into a position
    // in the title here.
    const std::int64_t position = disc->title.offset(start);
    co_await DVDTitleStream::feed(disc->title, position, std::move(write));
}

// Examples: no track or 2 channels give 224k, 6 channels give 448k with the layout kept, and 8
// channels give 448k with `-ac 6`.
void StreamConversionCommand::appendAC3Arguments(std::vector<std::string>& arguments, const MediaTrack* track) {
    // An unknown channel count counts as stereo.
    const std::int64_t channels = track ? track->channels.value_or(0) : 0;
    arguments.insert(arguments.end(), {"-c:a", "ac3", "-b:a", channels > 2 ? "448k" : "224k"});
    // 7.1 is mixed down to 5.1, the most AC-3 carries.
    if (channels >= 7)
        arguments.insert(arguments.end(), {"-ac", "6"});
}

std::vector<std::string> StreamConversionCommand::audioArguments(const std::filesystem::path& file,
                                                                 const MediaTrack& track, double start) {
    std::vector<std::string> arguments = {"-nostdin", "-v", "error"};
    // Only local files and pipes, the demuxer our reader recognised: a file that is secretly a playlist opens nothing.
    const auto input = FFmpeg::localInput(file, start);
    arguments.insert(arguments.end(), input.begin(), input.end());
    // Video packets are copied without re-encoding, so picture size, rotation and colour can't be
    // changed on this path.
    arguments.insert(arguments.end(), {"-map", "0:v:0", "-map", FFmpeg::streamSpecifier(file, track), "-c:v", "copy"});
    appendAC3Arguments(arguments, &track);
    arguments.insert(arguments.end(), {"-f", "mpegts", "pipe:1"});
    return arguments;
}

std::vector<std::string> StreamConversionCommand::videoArguments(const std::filesystem::path& file, std::int64_t width,
                                                                 std::int64_t height, std::int64_t rotation,
                                                                 const std::optional<MediaTrack>& audio, double start,
                                                                 std::optional<std::int64_t> transfer) {
    // The frame is scaled before it is turned, so a quarter turn scales to the swapped size.
    const bool quarterTurn = rotation % 180 != 0;
    const auto scaledWidth = quarterTurn ? height : width;
    const auto scaledHeight = quarterTurn ? width : height;
    // An empty `transfer` equals neither number, so it is dereferenced below only when it holds a
    // value.
    const bool toneMaps = transfer == 16 || transfer == 18;
    std::vector<std::string> filters;
    if (toneMaps) {
        // No output matrix or range is given here because the zscale chain that follows sets both.
        filters.push_back(fmt::format("scale=w={}:h={}", scaledWidth, scaledHeight));
        filters.push_back(toneMapping(*transfer));
    } else {
        // Converts the samples to limited-range BT.709, which is what the colour tags in the
        // output arguments declare.
        filters.push_back(
            fmt::format("scale=w={}:h={}:out_color_matrix=bt709:out_range=tv", scaledWidth, scaledHeight));
    }
    // Only 90, 180 and 270 add a turn; any other value, 0 included, leaves the picture as it is.
    if (rotation == 90)
        filters.push_back("transpose=dir=clock");
    if (rotation == 180)
        filters.push_back("hflip,vflip");
    if (rotation == 270)
        filters.push_back("transpose=dir=cclock");
    // libx264 would otherwise keep 10-bit or 4:4:4 input, which High profile refuses.
    filters.push_back("format=yuv420p");

    // A filter graph separates its steps with commas. The SDR example above becomes
    // `scale=w=1920:h=1080:out_color_matrix=bt709:out_range=tv,transpose=dir=clock,format=yuv420p`.
    std::string joined;
    for (const auto& filter : filters)
        joined += (joined.empty() ? "" : ",") + filter;

    // FFmpeg would otherwise apply the file's own rotation as well, and the picture would be
    // turned twice.
    std::vector<std::string> arguments = {"-nostdin", "-v", "error", "-noautorotate"};
    const auto input = FFmpeg::localInput(file, start);
    arguments.insert(arguments.end(), input.begin(), input.end());
    // Without a track the first audio stream is taken when there is one ("?").
    const auto audioStream = audio ? FFmpeg::streamSpecifier(file, *audio) : "0:a:0";
    // The "?" goes on a chosen track's specifier too, so a missing audio stream gives a silent
    // video instead of an error. `-g 48` sets the longest keyframe distance, two seconds at 24
    // fps.
    arguments.insert(arguments.end(), {"-map",
                                       "0:v:0",
                                       "-map",
                                       audioStream + "?",
                                       "-vf",
                                       joined,
                                       "-c:v",
                                       "libx264",
                                       "-preset",
                                       "veryfast",
                                       "-profile:v",
                                       "high",
                                       "-color_primaries",
                                       "bt709",
                                       "-color_trc",
                                       "bt709",
                                       "-colorspace",
                                       "bt709",
                                       "-b:v",
                                       "8000000",
                                       "-maxrate",
                                       "10000000",
                                       "-bufsize",
                                       "10000000",
                                       "-g",
                                       "48"});
    // Without a chosen track the pointer is null, which selects 224k and no downmix.
    appendAC3Arguments(arguments, audio ? &*audio : nullptr);
    arguments.insert(arguments.end(), {"-f", "mpegts", "pipe:1"});
    return arguments;
}

}  // namespace vistagon
