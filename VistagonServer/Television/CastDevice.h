#pragma once

#include <optional>
#include <string>

namespace vistagon {

/// A Cast receiver as its announcement names it. The Cast client adds what it needs to reach the receiver.
struct CastDevice {
    /// The receiver's identifier; never empty.
    std::string id;
    std::string name;
    std::optional<std::string> model;
    /// The Bonjour service name it is reached by (type "_googlecast._tcp", domain "local."), resolved by name
    /// without browsing; none when it was found at an address.
    std::optional<std::string> serviceName = std::nullopt;

    bool operator==(const CastDevice&) const = default;
};

}  // namespace vistagon
