#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "VistagonServer/Media/MediaTracks.h"

namespace vistagon {

/// Reads an MPEG transport stream (188-byte packets) into `MediaTracks`: the elementary streams of its first
/// program, with Matroska codec names and languages, and the duration measured from the program clock. Only the
/// first and the last 4 MiB of a file are read. Stateless; any thread may call it.
namespace TransportStreamTracks {

using Bytes = std::span<const std::uint8_t>;

inline constexpr std::size_t packetSize = 188;
/// How much of the head and of the tail of a file is read.
inline constexpr std::size_t readLength = 4 * 1024 * 1024;

/// One packet; the views share the buffer it was read from.
struct Packet {
    std::uint16_t pid = 0;
    bool startsUnit = false;
    /// The adaptation field with its length byte first (byte 1 holds the flags); nothing when there is none.
    std::optional<Bytes> adaptation;
    /// From after the header and adaptation field to the end of the packet; empty without a payload.
    Bytes payload;
};

/// What one stream entry's descriptors say.
struct DescriptorSummary {
    std::vector<std::uint8_t> tags;
    /// Lower-case three-letter code; never "und".
    std::optional<std::string> language;
    /// Four-character format identifier of a registration descriptor.
    std::optional<std::string> registration;
};

struct StreamCodec {
    MediaTrack::Kind kind = MediaTrack::Kind::video;
    std::string codec;
    bool operator==(const StreamCodec&) const = default;
};

struct ProgramMap {
    std::uint16_t pcrPID = 0;
    std::vector<MediaTrack> tracks;
};

/// The header of a file with the extension "ts" (any case); nothing when it cannot be read or holds no audio or
/// video stream in its first program. Blocks the calling thread for at most two reads of `readLength`.
std::optional<MediaTracks> load(const std::filesystem::path& path);

/// The tracks of the first program found in `head` and the duration from the first clock reference in `head` to
/// the last in `tail` (the same bytes when the file is short).
std::optional<MediaTracks> parse(Bytes head, Bytes tail);

/// The first offset at or after `from` where a whole packet starts with a sync byte and so do the next four
/// (each checked only when it fits in the buffer).
std::optional<std::size_t> syncOffset(Bytes bytes, std::size_t from);

/// Every packet of the buffer in order, realigning after a lost sync byte; damaged packets are dropped.
std::vector<Packet> packets(Bytes bytes);

/// The first complete section of `tableID` carried on `pid`, cut to its length (CRC included, never checked).
std::optional<std::vector<std::uint8_t>> section(std::uint16_t pid, std::uint8_t tableID, Bytes bytes);
std::optional<std::vector<std::uint8_t>> section(std::uint16_t pid, std::uint8_t tableID,
                                                 std::span<const Packet> packets);

/// The program map PID of the first program (not the network PID) of a program association section.
std::optional<std::uint16_t> programMapPID(Bytes section);

/// The PCR PID and the tracks (those with a known codec) of a program map section.
ProgramMap streams(Bytes programMapSection);

/// The descriptors in [from, to) of `bytes`.
DescriptorSummary descriptors(Bytes bytes, std::size_t from, std::size_t to);

/// Kind and Matroska codec of a stream type; nothing for a stream that is not reported.
std::optional<StreamCodec> codec(std::uint8_t streamType, std::span<const std::uint8_t> descriptorTags,
                                 const std::optional<std::string>& registration);

/// The 33-bit PCR bases (90 kHz) carried on `pid`, in order; none for the null PID 0x1FFF.
std::vector<std::uint64_t> clockReferences(std::uint16_t pid, Bytes bytes);
std::vector<std::uint64_t> clockReferences(std::uint16_t pid, std::span<const Packet> packets);

}  // namespace TransportStreamTracks

}  // namespace vistagon
