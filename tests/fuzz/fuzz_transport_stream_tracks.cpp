// Feeds arbitrary bytes to the MPEG-TS reader: the whole input as head and tail, then split in two, and as a
// program map section.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <span>

#include "VistagonServer/Media/TransportStreamTracks.h"

using namespace vistagon;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::span<const std::uint8_t> bytes(data, size);
    const auto check = [](const std::optional<MediaTracks>& header) {
        if (!header)
            return;
        if (header->tracks.empty() || header->videoFormat || header->reorder)
            std::abort();
        if (header->duration && !(*header->duration > 0 && *header->duration < 95444))
            std::abort();
    };
    check(TransportStreamTracks::parse(bytes, bytes));
    check(TransportStreamTracks::parse(bytes.first(size / 2), bytes.subspan(size / 2)));
    for (const auto& packet : TransportStreamTracks::packets(bytes))
        if (packet.pid > 0x1FFF || packet.payload.size() > 184)
            std::abort();
    const auto map = TransportStreamTracks::streams(bytes);
    for (const auto& track : map.tracks)
        if (track.codec.empty() || (track.language && track.language->size() != 3))
            std::abort();
    TransportStreamTracks::programMapPID(bytes);
    return 0;
}
