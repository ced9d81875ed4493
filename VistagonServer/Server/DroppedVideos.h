#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <optional>

#include "VistagonServer/Media/Movie.h"

namespace vistagon::server {

/// Local videos started on a TV while the media server runs, each under a random identifier above every
/// catalogue identifier. Entries are added or replaced, never removed. One per media server; thread-safe.
class DroppedVideos {
public:
    /// Identifiers are drawn from [firstIdentifier, endIdentifier): 2^24 up to but not including 2^31.
    static constexpr std::int64_t firstIdentifier = std::int64_t{1} << 24;
    static constexpr std::int64_t endIdentifier = std::int64_t{1} << 31;

    /// Gives a candidate identifier in the range; tests pass their own to force collisions.
    using IdentifierSource = std::function<std::int64_t()>;

    DroppedVideos();
    explicit DroppedVideos(IdentifierSource source);

    /// The movie's identifier: the one its file already has (the stored movie is replaced, so size and subtitle
    /// are fresh), else a new random one no other entry has.
    std::int64_t registerVideo(const Movie& movie);

    std::optional<Movie> movie(std::int64_t identifier) const;

private:
    IdentifierSource source_;
    mutable std::mutex lock_;
    std::map<std::int64_t, Movie> videos_;
};

}  // namespace vistagon::server
