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

    bool operator==(const CastDevice&) const = default;
};

}  // namespace vistagon
