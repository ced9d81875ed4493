#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "VistagonServer/Media/MediaTracks.h"

namespace vistagon {

/// Reads the head of an MP4, M4V or QuickTime file (ISO base media boxes) into `MediaTracks`: the first video track
/// whose picture is known and one audio track (the enabled one, spatial audio last), with Matroska codec names.
/// Stateless; any thread may call it.
namespace MovieTracks {

/// Largest movie box body that is read into memory.
inline constexpr std::uint64_t largestMovieBody = 64 * 1024 * 1024;

/// One box found in a byte buffer.
struct Box {
    /// The four-character type (invalid UTF-8 replaced), compared exactly.
    std::string type;
    /// Offsets of the contents after the 8- or 16-byte header, within the buffer walked: [bodyStart, bodyEnd).
    std::size_t bodyStart = 0;
    std::size_t bodyEnd = 0;

    bool operator==(const Box&) const = default;
};

/// The header of a file with the extension "mp4", "m4v" or "mov" (any case). Nothing when the file cannot be read,
/// has no movie box, a movie box over `largestMovieBody`, or neither a usable video nor audio track. Blocks the
/// calling thread for a few small reads; the media data is skipped by offset, never read.
std::optional<MediaTracks> load(const std::filesystem::path& path);

/// The boxes lying wholly inside [from, to) of `bytes`, in order; a malformed or overlong box ends the list.
std::vector<Box> boxes(std::span<const std::uint8_t> bytes, std::size_t from, std::size_t to);

/// The tracks of a movie box's body.
std::optional<MediaTracks> tracks(std::span<const std::uint8_t> movieBody);

/// The three-letter language of a media header box's body; nothing for "und" or a malformed field.
std::optional<std::string> language(std::span<const std::uint8_t> bytes, std::size_t from, std::size_t to);

}  // namespace MovieTracks

}  // namespace vistagon
