#pragma once

#include <cstdint>
#include <optional>
#include <vector>

namespace vistagon {

/// The byte layout of a Matroska file's Tracks element, which lets another audio track be served first.
struct MatroskaTrackOrder {
    /// Half-open range of byte positions.
    struct Range {
        std::int64_t lowerBound = 0;
        std::int64_t upperBound = 0;

        std::int64_t length() const { return upperBound - lowerBound; }
        bool operator==(const Range&) const = default;
    };

    /// One child element of the Tracks payload.
    struct Child {
        /// Its bytes (identifier, size and payload), relative to the payload's first byte.
        Range range;
        /// The TrackNumber of a TrackEntry (0 when it has none); nothing for any other element.
        std::optional<std::int64_t> number;

        bool operator==(const Child&) const = default;
    };

    /// Bytes to lay over a file: `data` replaces the file's bytes from `offset` on.
    struct Patch {
        std::int64_t offset = 0;
        std::vector<std::uint8_t> data;
        bool operator==(const Patch&) const = default;
    };

    /// The Tracks payload in file offsets.
    Range body;
    /// Every child of the payload in file order (fewer when the walk stopped at a malformed child).
    std::vector<Child> children;
    /// A copy of the payload.
    std::vector<std::uint8_t> bodyData;

    bool operator==(const MatroskaTrackOrder&) const = default;

    /// The payload with the TrackEntry numbered `moving` put just before the one numbered `before`, every other child
    /// kept in order and a CRC-32 turned into a Void of the same size (its checksum no longer holds). Nothing when
    /// either entry is missing or the children do not cover the whole payload.
    std::optional<Patch> patch(std::int64_t moving, std::int64_t before) const;
};

}  // namespace vistagon
