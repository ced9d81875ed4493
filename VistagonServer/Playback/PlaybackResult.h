#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <variant>

namespace vistagon {

/// What starting something on a TV gave.
struct PlaybackResult {
    /// Plays from the saved position, and the TV reported a position within 10 s of it.
    struct Resumed {
        std::int64_t seconds = 0;
        bool operator==(const Resumed&) const = default;
    };
    /// A saved position existed, but the TV could not be put or confirmed there; `reason` is one sentence.
    struct ResumeUnavailable {
        std::int64_t seconds = 0;
        std::string reason;
        bool operator==(const ResumeUnavailable&) const = default;
    };
    /// Nothing to resume, and the TV confirmed that it plays.
    struct Playing {
        bool operator==(const Playing&) const = default;
    };
    /// Nothing to resume; the TV took the media but did not report playing in time.
    struct AwaitingPlayback {
        bool operator==(const AwaitingPlayback&) const = default;
    };

    using Value = std::variant<Resumed, ResumeUnavailable, Playing, AwaitingPlayback>;
    Value value;

    /// `playing`, for results filled in later.
    PlaybackResult() : value(Playing{}) {}
    PlaybackResult(Value value) : value(std::move(value)) {}

    static PlaybackResult resumed(std::int64_t seconds) { return {Resumed{seconds}}; }
    static PlaybackResult resumeUnavailable(std::int64_t seconds, std::string reason) {
        return {ResumeUnavailable{seconds, std::move(reason)}};
    }
    static PlaybackResult playing() { return {Playing{}}; }
    static PlaybackResult awaitingPlayback() { return {AwaitingPlayback{}}; }

    bool operator==(const PlaybackResult&) const = default;
};

/// For logs and tests: "resumed(600)", "resumeUnavailable(600, reason)", "playing", "awaitingPlayback".
std::string describe(const PlaybackResult& result);

}  // namespace vistagon
