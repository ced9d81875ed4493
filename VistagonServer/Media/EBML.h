#pragma once

#include <cstddef>
#include <cstdint>
#include <limits>
#include <optional>
#include <span>
#include <string>
#include <vector>

// The small EBML (RFC 8794) reader behind the Matroska readers. Every offset is an index into the byte span being
// read and is checked against it before a byte is taken, so truncated or hostile input never reads outside it.
namespace vistagon::EBML {

using Bytes = std::span<const std::uint8_t>;

/// The end of an element whose size is unknown (all value bits of the size set).
inline constexpr std::int64_t unknownEnd = std::numeric_limits<std::int64_t>::max();

/// How much of a Matroska file's start the track and cue readers read: the head elements and, in most files, the
/// Cues or a SeekHead pointing at them.
inline constexpr std::size_t headLength = 4 * 1024 * 1024;

/// The header of one element.
struct Element {
    /// The identifier as stored, length-marker bits included (the EBML header is 0x1A45DFA3).
    std::uint32_t id = 0;
    /// Offset of the identifier's first byte.
    std::int64_t start = 0;
    /// Offset of the payload's first byte.
    std::int64_t dataStart = 0;
    /// Offset just past the payload; `unknownEnd` when the size is unknown.
    std::int64_t end = 0;

    bool hasUnknownSize() const { return end == unknownEnd; }
    bool operator==(const Element&) const = default;
};

struct VariableInteger {
    std::uint64_t value = 0;
    /// 1 to 8 bytes.
    int length = 0;
    bool operator==(const VariableInteger&) const = default;
};

/// The variable-length integer at `offset`: with `keepsMarker` the first byte counts whole (identifiers), without it
/// the length marker is dropped (sizes). Nothing when the offset is outside, the first byte is 0 or the integer runs
/// past the end.
std::optional<VariableInteger> variableInteger(Bytes bytes, std::int64_t offset, bool keepsMarker);

/// The element header at `offset`; nothing when the identifier is longer than 4 bytes or either part runs past the end.
std::optional<Element> element(Bytes bytes, std::int64_t offset);

/// How far a walk over sibling elements goes.
enum class Walk {
    /// Stop at the first child that has an unknown size or ends after the limit (inside an element).
    strict,
    /// Hand such a child over too, then stop (the children of a Segment, whose last one may be cut off).
    examiningLast,
};

/// Calls `visit` with each child header between `from` and `to` (and never past the end of the bytes), in order,
/// until `visit` returns false or the walk meets a malformed child; what was visited before stays visited.
template <typename Visit>
void walkChildren(Bytes bytes, std::int64_t from, std::int64_t to, Visit&& visit, Walk walk = Walk::strict);

/// The child headers inside a payload range, up to the first malformed one.
std::vector<Element> children(Bytes bytes, std::int64_t from, std::int64_t to);

// Payload values. A payload that runs past the end of the bytes is read only as far as the bytes go.

/// All payload bytes big-endian into 64 bits: a longer payload keeps its last 8 bytes, an empty one is 0.
std::uint64_t unsignedInteger(Bytes bytes, const Element& element);
/// A big-endian IEEE double of 8 bytes or single of 4; nothing for any other size.
std::optional<double> floatValue(Bytes bytes, const Element& element);
/// The payload up to its first 0 byte, as UTF-8 with invalid sequences replaced by U+FFFD.
std::string text(Bytes bytes, const Element& element);
/// The payload unchanged.
Bytes payload(Bytes bytes, const Element& element);

/// Element identifiers (RFC 9559) that the readers look for.
namespace ids {
inline constexpr std::uint32_t ebmlHeader = 0x1A45DFA3;
inline constexpr std::uint32_t segment = 0x18538067;
inline constexpr std::uint32_t seekHead = 0x114D9B74;
inline constexpr std::uint32_t seek = 0x4DBB;
inline constexpr std::uint32_t seekID = 0x53AB;
inline constexpr std::uint32_t seekPosition = 0x53AC;
inline constexpr std::uint32_t info = 0x1549A966;
inline constexpr std::uint32_t timestampScale = 0x2AD7B1;
inline constexpr std::uint32_t duration = 0x4489;
inline constexpr std::uint32_t tracks = 0x1654AE6B;
inline constexpr std::uint32_t trackEntry = 0xAE;
inline constexpr std::uint32_t trackNumber = 0xD7;
inline constexpr std::uint32_t trackType = 0x83;
inline constexpr std::uint32_t codecID = 0x86;
inline constexpr std::uint32_t codecPrivate = 0x63A2;
inline constexpr std::uint32_t name = 0x536E;
inline constexpr std::uint32_t language = 0x22B59C;
inline constexpr std::uint32_t video = 0xE0;
inline constexpr std::uint32_t pixelWidth = 0xB0;
inline constexpr std::uint32_t pixelHeight = 0xBA;
inline constexpr std::uint32_t colour = 0x55B0;
inline constexpr std::uint32_t bitsPerChannel = 0x55B2;
inline constexpr std::uint32_t transferCharacteristics = 0x55BA;
inline constexpr std::uint32_t audio = 0xE1;
inline constexpr std::uint32_t channels = 0x9F;
inline constexpr std::uint32_t cues = 0x1C53BB6B;
inline constexpr std::uint32_t cuePoint = 0xBB;
inline constexpr std::uint32_t cueTime = 0xB3;
inline constexpr std::uint32_t cueTrackPositions = 0xB7;
inline constexpr std::uint32_t cueTrack = 0xF7;
inline constexpr std::uint32_t cluster = 0x1F43B675;
inline constexpr std::uint32_t voidElement = 0xEC;
inline constexpr std::uint32_t crc32 = 0xBF;
}  // namespace ids

/// The Segment that must follow the EBML header at offset 0 of a Matroska or WebM file; nothing otherwise.
std::optional<Element> segmentOfHead(Bytes head);

template <typename Visit>
void walkChildren(Bytes bytes, std::int64_t from, std::int64_t to, Visit&& visit, Walk walk) {
    const auto available = static_cast<std::int64_t>(bytes.size());
    const std::int64_t limit = to < available ? to : available;
    std::int64_t offset = from;
    while (offset >= 0 && offset < limit) {
        // An identifier whose first byte is below 0x10 would be longer than 4 bytes: element() refuses it.
        const auto child = element(bytes, offset);
        if (!child)
            return;
        const bool last = child->hasUnknownSize() || child->end > limit;
        if (last && walk == Walk::strict)
            return;
        if (!visit(*child) || last)
            return;
        offset = child->end;
    }
}

}  // namespace vistagon::EBML
