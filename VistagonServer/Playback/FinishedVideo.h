#pragma once

#include <string>

#include "VistagonServer/Playback/VideoURL.h"

namespace vistagon {

/// A video that played to its end on a TV, reported once per monitoring session.
struct FinishedVideo {
    /// The TV's device URL (its control URL).
    std::string televisionID;
    /// The video file, copied DVD or link of a recorded stream, as the session held it.
    VideoURL file;
    bool operator==(const FinishedVideo&) const = default;
};

}  // namespace vistagon
