// Feeds arbitrary bytes as an ISO 9660 image (after 16 empty system sectors) and as a directory.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <span>

#include "VistagonServer/Media/ISO9660.h"

using namespace vistagon;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::span<const std::uint8_t> bytes(data, size);
    for (const auto& entry : ISO9660::directoryEntries(bytes)) {
        if (entry.name.find(';') != std::string::npos)
            std::abort();
    }

    // The system area is all zeros, so short inputs reach the volume descriptors at once.
    constexpr std::int64_t systemArea = 16 * ISO9660::sectorSize;
    const auto listing = ISO9660::videoTSFiles(
        [&](std::int64_t position, std::span<std::uint8_t> into) {
            if (position < 0)
                std::abort();
            for (std::size_t index = 0; index < into.size(); ++index) {
                const std::int64_t at = position + static_cast<std::int64_t>(index);
                if (at >= systemArea + static_cast<std::int64_t>(size))
                    return false;
                into[index] = at < systemArea ? 0 : data[at - systemArea];
            }
            return true;
        },
        "image.iso");
    if (listing) {
        for (const auto& [name, file] : *listing) {
            if (file.offset < 0 || file.size < 0 || file.offset % ISO9660::sectorSize != 0)
                std::abort();
        }
    }
    return 0;
}
