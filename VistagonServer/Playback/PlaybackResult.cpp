/*
 * Writes a result as a short fixed text by visiting its variant.
 */
#include "VistagonServer/Playback/PlaybackResult.h"

namespace vistagon {

std::string describe(const PlaybackResult& result) {
    // One overload for each alternative: `std::visit` does not compile if one is missing, so a new
    // kind of result must be given its text here.
    struct Describe {
        std::string operator()(const PlaybackResult::Resumed& value) const {
            return "resumed(" + std::to_string(value.seconds) + ")";
        }
        std::string operator()(const PlaybackResult::ResumeUnavailable& value) const {
            return "resumeUnavailable(" + std::to_string(value.seconds) + ", " + value.reason + ")";
        }
        std::string operator()(const PlaybackResult::Playing&) const { return "playing"; }
        std::string operator()(const PlaybackResult::AwaitingPlayback&) const { return "awaitingPlayback"; }
    };
    return std::visit(Describe{}, result.value);
}

}  // namespace vistagon
