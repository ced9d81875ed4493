#pragma once

#include <string>
#include <vector>

namespace vistagon {

/// The software H.264 encoder every live encoding uses (slideshows, encoded Cast segments): fast enough to keep up
/// on one core and with no look-ahead, so the first frame leaves at once. Bit rates and GOP are each caller's.
struct H264Encoding {
    static std::vector<std::string> encoderArguments() {
        return {"-c:v", "libx264", "-preset", "veryfast", "-tune", "zerolatency"};
    }
};

}  // namespace vistagon
