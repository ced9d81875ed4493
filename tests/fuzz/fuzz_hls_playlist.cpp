// Feeds arbitrary playlist texts to the HLS playlist reader and the sound-source choice.
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "VistagonServer/Conversion/HLSPlaylist.h"

using namespace vistagon;

// Checks the line splitter, the parser and the sound-source search on the same text, each on its
// own. Relative addresses have a fixed base to resolve against, and a refused text is a valid
// result.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    constexpr std::string_view base = "https://example.com/a/b/master.m3u8";
    // Blank lines must be dropped by the splitter, so callers can look at a first character.
    for (const auto line : HLSPlaylist::lines(text))
        if (line.empty())
            std::abort();
    if (const auto contents = HLSPlaylist::parse(text, base)) {
        if (const auto* master = std::get_if<HLSPlaylist::Master>(&*contents); master && master->variant.empty())
            std::abort();
        if (const auto* media = std::get_if<HLSPlaylist::Media>(&*contents)) {
            // A missing duration is allowed, but zero, infinity and NaN are not.
            if (media->duration && !(*media->duration > 0 && std::isfinite(*media->duration)))
                std::abort();
            // The estimate has to be a whole number of 188-byte transport stream packets.
            if (media->duration && HLSPlaylist{*media->duration, {}, {}, {}}.estimatedSize() % 188 != 0)
                std::abort();
        }
    }
    if (const auto sound = HLSPlaylist::findSoundSource(text, base); sound && sound->empty())
        std::abort();
    return 0;
}
