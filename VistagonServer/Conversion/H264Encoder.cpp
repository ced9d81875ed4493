#include "VistagonServer/Conversion/H264Encoder.h"

namespace vistagon {

std::vector<std::string> h264EncoderArguments() {
    // Software x264, quick enough for real time on any machine; zero latency keeps B-frames and look-ahead from
    // holding back the first bytes.
    return {"-c:v", "libx264", "-preset", "veryfast", "-tune", "zerolatency"};
}

}  // namespace vistagon
