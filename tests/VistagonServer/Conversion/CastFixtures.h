#pragma once

#include <filesystem>

#include "tests/support/ExternalTools.h"

namespace vistagon::test {

/// A 21 s Matroska H.264 clip with AAC sound and a keyframe every 2 s: its cues give a copy plan cut near 0, 6, 12
/// and 18 s (the encoder starts the picture 21 ms in).
inline std::filesystem::path castKeyframedClip() {
    return ffmpegFixture("cast-keyframed.mkv", {"-f",
                                                "lavfi",
                                                "-i",
                                                "testsrc2=size=160x120:rate=25",
                                                "-f",
                                                "lavfi",
                                                "-i",
                                                "sine=frequency=440:sample_rate=48000",
                                                "-t",
                                                "21",
                                                "-c:v",
                                                "libx264",
                                                "-g",
                                                "50",
                                                "-keyint_min",
                                                "50",
                                                "-sc_threshold",
                                                "0",
                                                "-pix_fmt",
                                                "yuv420p",
                                                "-c:a",
                                                "aac"});
}

}  // namespace vistagon::test
