#pragma once

#include <cstddef>
#include <filesystem>
#include <string>
#include <variant>

#include "VistagonServer/Playback/SlideshowLoop.h"
#include "VistagonServer/Playback/VideoURL.h"

namespace vistagon {

/// The note a TV's slideshow status carries after its slideshow ended this way ("paused", "finished", …).
std::string slideshowNote(const SlideshowEnd& end);

/// One unit of work for the MCP session's loop; everything the session does reaches it as one of these, in order.
struct MCPEvent {
    /// One input line, decoded with U+FFFD for invalid UTF-8.
    struct Line {
        std::string text;
    };
    /// A video played to its end on a TV the session's media server serves.
    struct Finished {
        std::string televisionControlURL;
        /// The file, copied DVD or link of a recorded stream that ended.
        VideoURL file;
    };
    /// The slideshow task is about to show the photo at `index` (0-based) on a TV.
    struct PhotoIndex {
        std::string television;
        std::size_t index = 0;
    };
    /// The slideshow with this id ended.
    struct SlideshowEnded {
        std::string id;
        SlideshowEnd end;
    };
    /// Standard input ended or failed: the loop ends.
    struct EndOfInput {};

    std::variant<Line, Finished, PhotoIndex, SlideshowEnded, EndOfInput> value;
};

}  // namespace vistagon
