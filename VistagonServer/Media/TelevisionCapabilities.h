#pragma once

namespace vistagon {

/// What one TV plays; resolved per TV and passed unchanged to the serving plan.
struct TelevisionCapabilities {
    bool playsDTS = false;  ///< the TV decodes DTS audio
    bool playsUHD = false;  ///< the TV plays 4K, more than 8 bits or HDR without conversion

    bool operator==(const TelevisionCapabilities&) const = default;
};

}  // namespace vistagon
