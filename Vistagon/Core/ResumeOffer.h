#pragma once

#include <cstdint>
#include <optional>

#include "VistagonServer/Playback/VideoURL.h"

namespace vistagon {

/// The offer a TV tile shows to resume the TV's stored last video (a file or a stream link) where it stopped.
struct ResumeOffer {
    VideoURL file;
    /// Whole seconds of the saved position; absent when the resume store holds no progress for it.
    std::optional<std::int64_t> seconds;

    bool operator==(const ResumeOffer&) const = default;
};

}  // namespace vistagon
