#pragma once

#include <functional>
#include <optional>
#include <string>

namespace vistagon {

class Defaults;

/// What one TV plays; resolved per TV and passed unchanged to the serving plan.
struct TelevisionCapabilities {
    bool playsDTS = false;  ///< the TV decodes DTS audio
    bool playsUHD = false;  ///< the TV plays 4K, more than 8 bits or HDR without conversion

    bool operator==(const TelevisionCapabilities&) const = default;

    /// The capabilities of the TV at a request's address (absent without one), as the floors above the server
    /// know them.
    using Resolver = std::function<TelevisionCapabilities(const std::optional<std::string>& host)>;

    /// A TV nothing more is known of: DTS as the "televisionsPlayDTS" default says (false when unreadable), no UHD.
    static TelevisionCapabilities standard(Defaults& defaults);

    /// What `resolver` says of the TV at `host`; without a resolver `standard` of the standard defaults.
    static TelevisionCapabilities of(const Resolver& resolver, const std::optional<std::string>& host);
};

}  // namespace vistagon
