#pragma once

#include <cstdint>
#include <string>

namespace vistagon {

/// The Up Next row a dragged queue row is over: the TV's device URL and the row's position (0-based) in its queue.
/// Lives only in the main window's state while the drag lasts.
struct QueueDropTarget {
    std::string device;
    std::int64_t index = 0;

    bool operator==(const QueueDropTarget&) const = default;
};

}  // namespace vistagon
