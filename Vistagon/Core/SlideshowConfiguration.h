#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace vistagon {

/// Which TV runs the photo slideshow (its device URL; absent: none runs) and the seconds each photo stays.
struct SlideshowConfiguration {
    std::optional<std::string> device;
    std::int64_t seconds = 5;

    bool operator==(const SlideshowConfiguration&) const = default;
};

}  // namespace vistagon
