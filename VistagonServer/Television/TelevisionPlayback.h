#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "VistagonServer/Media/TelevisionPlaybackState.h"

namespace vistagon {

class TelevisionXML;

/// One sample of what a TV plays. Every field is given when it is made; a sample of an unreadable TV has the state
/// `unavailable` and nothing else.
struct TelevisionPlayback {
    TelevisionPlaybackState state;
    /// What the TV plays, as it reports it.
    std::optional<std::string> mediaURL;
    std::optional<std::int64_t> positionSeconds;
    std::optional<std::int64_t> durationSeconds;
    /// From the track metadata.
    std::optional<std::string> title;
};

/// The string value of the first element named "title" in any namespace and at any depth (the dc:title of
/// DIDL-Lite), untrimmed; nothing when there is none.
std::optional<std::string> metadataTitle(const TelevisionXML& document);

}  // namespace vistagon
