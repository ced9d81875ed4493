#pragma once

#include <optional>
#include <string>

#include "VistagonServer/Media/MediaTrack.h"

namespace vistagon {

/// How one video's audio reaches one TV.
struct AudioPlan {
    enum class Case { reordered, substituted, converted, unplayable, original };

    Case kind = Case::original;
    /// The track of `reordered`, `converted` and `unplayable`; the track served for `substituted`.
    std::optional<MediaTrack> track;
    /// For `substituted`: the selected track that the TV cannot play.
    std::optional<MediaTrack> unplayable;

    static AudioPlan reordered(MediaTrack track) { return {Case::reordered, std::move(track), std::nullopt}; }
    static AudioPlan substituted(MediaTrack served, MediaTrack unplayable) {
        return {Case::substituted, std::move(served), std::move(unplayable)};
    }
    static AudioPlan converted(MediaTrack track) { return {Case::converted, std::move(track), std::nullopt}; }
    static AudioPlan unplayableTrack(MediaTrack track) { return {Case::unplayable, std::move(track), std::nullopt}; }
    static AudioPlan original() { return {}; }

    bool operator==(const AudioPlan&) const = default;

    /// One localized sentence for the user; absent for `reordered` and `original`.
    std::optional<std::string> message() const;
};

}  // namespace vistagon
