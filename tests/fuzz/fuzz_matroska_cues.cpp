// Feeds arbitrary bytes to the Matroska cue reader: once as a file's head, once as a Cues element.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <span>

#include "VistagonServer/Media/MatroskaCues.h"

using namespace vistagon;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::span<const std::uint8_t> bytes(data, size);
    const auto layout = MatroskaCues::layout(bytes);
    if (layout && layout->cuesOffset < 0)
        std::abort();

    MatroskaCues::Layout guess;
    guess.videoTrack = 1;
    const auto cues = MatroskaCues::fromCuesElement(bytes, layout.value_or(guess));
    if (cues && (cues->keyframes.empty() || !std::is_sorted(cues->keyframes.begin(), cues->keyframes.end())))
        std::abort();
    return 0;
}
