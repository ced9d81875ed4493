#pragma once

#include <filesystem>
#include <optional>
#include <string>

namespace vistagon {

/// The short kind of a played file for the log: "none" without a file, "dvd" for a playable copied DVD (an ISO
/// image, or a folder that is or holds VIDEO_TS), otherwise its extension in lower case ("" without one).
std::string logFileKind(const std::optional<std::filesystem::path>& file);

/// The same for a file already known to be no disc (a video file, which never is one): its extension in lower case,
/// without a look at the disk.
std::string logFileExtensionKind(const std::filesystem::path& file);

}  // namespace vistagon
