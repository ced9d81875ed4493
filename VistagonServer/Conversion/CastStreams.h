#pragma once

namespace vistagon {

/// Why a Cast stream request failed; the Cast routes turn these into HTTP statuses. No user-facing text.
enum class CastStreamError {
    unknownDuration,
    noSuchSegment,
    missingFFmpeg,
    segmentFailed,
};

/// The HLS plans and MPEG-TS segments of the videos Cast devices play; one per media server, created empty
/// when it is configured and held by the Cast routes. Plans and segments come with the Cast routes.
class CastStreams {
public:
    CastStreams() = default;
    CastStreams(const CastStreams&) = delete;
    CastStreams& operator=(const CastStreams&) = delete;
};

}  // namespace vistagon
