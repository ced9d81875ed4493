#pragma once

#include <cstdint>
#include <string>

namespace vistagon::server {

/// One catalogue entry as the library listing shows it.
struct MediaItem {
    /// The catalogue identifier: position plus one.
    std::int64_t id = 0;
    /// The file name without its extension.
    std::string title;
    /// The path in the browse tree: relative to its library folder, behind the folder's display name when
    /// several folders are served.
    std::string relativePath;

    bool operator==(const MediaItem&) const = default;
};

}  // namespace vistagon::server
