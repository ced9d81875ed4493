/*
 * Turns the kind of an audio plan into the sentence shown to the user, or into nothing when the
 * selected track needs no explanation.
 */
#include "VistagonServer/Media/AudioPlan.h"

#include "VistagonServer/ResourceBundle.h"

namespace vistagon {

std::optional<std::string> AudioPlan::message() const {
    switch (kind) {
    case Case::substituted:
        // Both optionals are dereferenced unchecked, so a plan of this kind must carry both
        // tracks, as `AudioPlan::substituted` ensures. The cases below need `track` alone.
        return localized("The TV can’t play {}, so Vistagon plays {} instead.",
                         MediaTrack::formatName(unplayable->codec), track->label());
    case Case::converted:
        return localized("The TV can’t play {}, so Vistagon converts it to AC3 while streaming.",
                         MediaTrack::formatName(track->codec));
    case Case::unplayable:
        return localized(
            "The TV can’t play {} audio, and Vistagon can’t convert it in this video. Choose another track.",
            MediaTrack::formatName(track->codec));
    case Case::reordered:
    case Case::original: break;
    }
    return std::nullopt;
}

}  // namespace vistagon
