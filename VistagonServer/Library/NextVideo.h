#pragma once

#include <filesystem>
#include <optional>
#include <variant>
#include <vector>

namespace vistagon {

class Defaults;
class LibraryGroup;

/// What plays after the current video on a TV: a file of the library, or the head of the TV's Up Next queue.
struct NextVideo {
    struct Library {
        std::filesystem::path file;
        bool operator==(const Library&) const = default;
    };
    struct UpNext {
        bool operator==(const UpNext&) const = default;
    };

    std::variant<Library, UpNext> value;

    bool operator==(const NextVideo&) const = default;

    static NextVideo library(std::filesystem::path file) { return {Library{std::move(file)}}; }
    static NextVideo upNext() { return {UpNext{}}; }

    /// The file of a `library` value; nothing for `upNext`.
    const std::filesystem::path* file() const;

    /// What follows `current`: the Up Next queue whenever the TV has one (`queued`); after a finished video the
    /// next episode when `playNextEpisode` is on (nothing when it is off); for the Next command the next file of
    /// the group. Nothing without a current video or a next file.
    static std::optional<NextVideo> after(const std::optional<std::filesystem::path>& current, bool queued,
                                          bool finished, bool playNextEpisode, const std::vector<LibraryGroup>& groups);

    /// The user default "playNextEpisode": on unless it holds false (a missing or non-boolean value is on).
    static bool playNextEpisode(Defaults& defaults);
};

}  // namespace vistagon
