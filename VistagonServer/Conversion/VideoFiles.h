#pragma once

#include <filesystem>
#include <functional>
#include <set>
#include <string>

// Which files are videos, for the file choosers, the MCP session's file checks and the media server's logs.
namespace vistagon::VideoFiles {

/// The video extensions of the whole system: the media server's MIME table, read anew on each call so that
/// the two never disagree. "iso" is not among them: an image is a disc.
std::set<std::string, std::less<>> extensions();

/// A file location (not a web address) with a video extension in any case, or a copied DVD (`isDisc`).
bool isVideo(const std::filesystem::path& file);

/// A playable copied DVD: an ISO image, or a folder that is or holds VIDEO_TS, with readable titles.
/// Reads the file system and the disc's IFO files.
bool isDisc(const std::filesystem::path& file);

}  // namespace vistagon::VideoFiles
