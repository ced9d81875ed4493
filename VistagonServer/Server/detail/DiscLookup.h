#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>

// The catalogue's one door to the copied-DVD reader.
namespace vistagon::detail {

struct PlayableDisc {
    /// The image itself, or the folder that holds VIDEO_TS.
    std::filesystem::path root;
    /// Byte length of the main title stream.
    std::int64_t size = 0;
};

/// The playable copied DVD named by `location` (an image, a disc folder or its VIDEO_TS folder), when its main
/// title can be read; nothing otherwise. Never throws.
std::optional<PlayableDisc> playableDisc(const std::filesystem::path& location);

}  // namespace vistagon::detail
