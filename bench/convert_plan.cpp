// Prints the ffmpeg command line that the serving plan makes for a Matroska file, one argument a line, for
// bench/convert.sh. Usage: bench-convert_plan FILE KIND
//   audio    a UHD TV without DTS: the picture copied, the audio converted to AC-3
//   scale    a Full HD TV: the picture scaled to 1080p (the file's transfer left out, so no tone mapping)
//   tonemap  a Full HD TV: scaled and tone mapped from the file's PQ or HLG
//   rotate   a Full HD TV: scaled and turned by a quarter (the header's rotation set to 90)
#include <cstdio>
#include <string>

#include "VistagonServer/Conversion/StreamConversionCommand.h"
#include "VistagonServer/Media/MediaTracks.h"
#include "VistagonServer/Media/ServingPlan.h"

int main(int argc, char** argv) {
    using namespace vistagon;
    if (argc != 3) {
        std::fprintf(stderr, "usage: %s FILE audio|scale|tonemap|rotate\n", argv[0]);
        return 2;
    }
    const std::filesystem::path file = argv[1];
    const std::string kind = argv[2];
    auto header = MediaTracks::load(file);
    if (!header || !header->videoFormat) {
        std::fprintf(stderr, "%s: no Matroska header with a picture\n", argv[1]);
        return 1;
    }
    TelevisionCapabilities television{false, kind == "audio"};
    if (kind == "scale" || kind == "rotate")
        header->videoFormat->transfer.reset();
    if (kind == "rotate")
        header->videoFormat->rotation = 90;
    const auto plan = ServingPlan::make(header, {}, television, true, "video/x-matroska", 0, false);
    if (!plan.conversion) {
        std::fprintf(stderr, "%s: the plan for %s converts nothing\n", argv[1], kind.c_str());
        return 1;
    }
    for (const auto& argument : StreamConversionCommand::arguments(*plan.conversion, file, 0))
        std::printf("%s\n", argument.c_str());
    return 0;
}
