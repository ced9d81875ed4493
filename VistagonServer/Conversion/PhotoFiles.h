#pragma once

#include <filesystem>
#include <functional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

// Which files are photos, for the file choosers, folder scans and the MCP session's file checks.
namespace vistagon::PhotoFiles {

/// The answer to a folder without any photo, for every front end that shows one.
inline constexpr std::string_view noPhotosInFolder =
    "No supported photos in this folder. Choose a folder with JPEG, PNG, HEIC, or TIFF images.";

/// "jpg", "jpeg", "png", "heic", "heif", "tif", "tiff".
const std::set<std::string, std::less<>>& extensions();

/// A file location (not a web address) whose extension, in any case, is a photo extension. No file access.
bool isPhoto(const std::filesystem::path& file);

/// The photo files below `folder`, in Finder order of their whole paths (so "a2" before "a10", subfolders
/// among the rest by their relative paths). Hidden entries and the insides of packages such as "Album.app" are
/// left out, symbolic links are neither listed nor followed. Throws `FileReadError` when the folder or any
/// folder below it cannot be listed; never a partial list. Blocks on the file system; any thread.
std::vector<std::filesystem::path> photos(const std::filesystem::path& folder);

}  // namespace vistagon::PhotoFiles
