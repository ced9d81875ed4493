// Feeds arbitrary bytes to the Matroska head reader and the track-order patch built from what it finds.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <span>

#include "VistagonServer/Media/EBML.h"
#include "VistagonServer/Media/MediaTracks.h"

using namespace vistagon;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::span<const std::uint8_t> bytes(data, size);
    for (const auto& child : EBML::children(bytes, 0, static_cast<std::int64_t>(size)))
        if (child.start < 0 || child.dataStart > child.end || child.end > static_cast<std::int64_t>(size))
            std::abort();

    const auto header = MediaTracks::fromMatroska(bytes);
    if (!header)
        return 0;
    if (!header->reorder || header->reorder->body.upperBound > static_cast<std::int64_t>(size))
        std::abort();
    // A file no longer than its head cannot play longer than a second per byte, whatever its Info claims.
    if (const auto duration = MediaTracks::credibleDuration(header->duration, size);
        duration && !(*duration > 0 && *duration <= static_cast<double>(size)))
        std::abort();
    for (const auto& track : header->audioTracks()) {
        const auto patch = header->headerPatch(track.number);
        if (patch
            && (patch->offset != header->reorder->body.lowerBound
                || static_cast<std::int64_t>(patch->data.size()) != header->reorder->body.length()))
            std::abort();
    }
    return 0;
}
