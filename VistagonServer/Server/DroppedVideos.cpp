/*
 * Keeps an in-memory table from random identifiers to movies, with at most one entry per file.
 * Registering looks for the file first and draws an identifier only when it is new; lookup goes by
 * identifier alone. One mutex guards both paths.
 */
#include "VistagonServer/Server/DroppedVideos.h"

#include <span>

#include "Platform/Crypto.h"

namespace vistagon::server {

namespace {

/// Uniform over the range: a secure random 64-bit value reduced by rejection, so no identifier is favoured.
std::int64_t secureRandomIdentifier() {
    constexpr std::uint64_t span = DroppedVideos::endIdentifier - DroppedVideos::firstIdentifier;
    // The largest multiple of span that fits: span is 127 * 2^24 and limit comes to 2^64 - 2^29,
    // so about one draw in 2^35 is thrown away and every remainder stays equally likely.
    constexpr std::uint64_t limit = UINT64_MAX - UINT64_MAX % span;
    for (;;) {
        std::uint64_t value = 0;
        crypto::fillRandom(std::span(reinterpret_cast<std::uint8_t*>(&value), sizeof value));
        if (value < limit)
            return DroppedVideos::firstIdentifier + static_cast<std::int64_t>(value % span);
    }
}

}  // namespace

DroppedVideos::DroppedVideos() : DroppedVideos(secureRandomIdentifier) {}

DroppedVideos::DroppedVideos(IdentifierSource source) : source_(std::move(source)) {}

std::int64_t DroppedVideos::registerVideo(const Movie& movie) {
    // Held over both the search and the insert, so two threads registering the same file cannot
    // create two entries. The identifier source also runs under it and must not call back into
    // this object.
    std::lock_guard guard(lock_);
    for (auto& [identifier, stored] : videos_) {
        if (stored.file == movie.file) {
            stored = movie;
            return identifier;
        }
    }
    std::int64_t identifier = source_();
    while (videos_.contains(identifier))
        identifier = source_();
    videos_.emplace(identifier, movie);
    return identifier;
}

std::optional<Movie> DroppedVideos::movie(std::int64_t identifier) const {
    std::lock_guard guard(lock_);
    const auto found = videos_.find(identifier);
    if (found == videos_.end())
        return std::nullopt;
    return found->second;
}

}  // namespace vistagon::server
