/*
 * Turns the way a slideshow ended into a short status text; the `failed` case adds the message
 * that came with the end.
 */
#include "Vistagon/MCP/MCPEvent.h"

namespace vistagon {

std::string slideshowNote(const SlideshowEnd& end) {
    switch (end.kind) {
    case SlideshowEnd::Kind::cancelled: return "paused";
    case SlideshowEnd::Kind::finished: return "finished";
    case SlideshowEnd::Kind::playbackChanged: return "paused because playback changed on the TV";
    case SlideshowEnd::Kind::notConfirmed: return "paused because the TV did not confirm a photo";
    case SlideshowEnd::Kind::failed: return "paused: " + end.message;
    }
    // Reached only by a `kind` without a case above.
    return "paused";
}

}  // namespace vistagon
