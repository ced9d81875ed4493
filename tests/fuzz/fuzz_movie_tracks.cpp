// Feeds arbitrary bytes to the MP4/QuickTime reader: as a movie box body, as a box list, and as a media header.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <span>

#include "VistagonServer/Media/MovieTracks.h"

using namespace vistagon;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::span<const std::uint8_t> bytes(data, size);
    if (const auto header = MovieTracks::tracks(bytes)) {
        if (header->tracks.empty() || header->tracks.size() > 2 || header->reorder || header->dvdTitle)
            std::abort();
        if (header->videoFormat && header->videoFormat->rotation % 90 != 0)
            std::abort();
    }
    for (const auto& box : MovieTracks::boxes(bytes, size / 3, size))
        if (box.bodyStart < size / 3 || box.bodyStart > box.bodyEnd || box.bodyEnd > size)
            std::abort();
    if (const auto code = MovieTracks::language(bytes, 0, size); code && code->size() != 3)
        std::abort();
    return 0;
}
