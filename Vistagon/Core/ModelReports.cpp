#include "Vistagon/Core/ModelReports.h"

namespace vistagon {

std::string_view rawValue(PlaybackKind kind) {
    switch (kind) {
    case PlaybackKind::video: return "video";
    case PlaybackKind::photo: return "photo";
    case PlaybackKind::stream: return "stream";
    }
    return "video";
}

}  // namespace vistagon
