#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "Platform/Paths.h"

namespace vistagon {

class Defaults;

/// The user's library folders: how the list is stored in the user defaults, read back, tested for membership
/// and named for display. No state of its own; every call reads the defaults and the file system anew.
namespace LibraryFolders {

/// The user default holding the list: a string with a JSON array of absolute paths, each in the stored form of
/// `Paths::storedText` (a path that is not UTF-8 as a "file://" URL).
inline constexpr std::string_view storageKey = "mediaFolders";
/// The legacy one-folder user default, read as a fallback and never written.
inline constexpr std::string_view legacyKey = "mediaFolder";

/// The folders under `storageKey`, or the legacy folder when that value is missing or not a JSON array of
/// strings; possibly empty. Paths come back unchanged but for a trailing "/".
std::vector<std::filesystem::path> load(Defaults& defaults);

/// Whether a list was ever configured: a decodable `storageKey` value (even "[]"), else a non-empty legacy value.
bool hasFolders(Defaults& defaults);

/// The folders of a stored string, or nothing when it is not a JSON array of strings.
std::optional<std::vector<std::filesystem::path>> folders(std::string_view json);

/// The string to store: compact JSON, "/" written as "\/", each path without a trailing "/" in its stored form.
std::string json(const std::vector<std::filesystem::path>& folders);

/// `Paths::canonicalPath`, the form the library compares and stores.
using Paths::canonicalPath;

/// Whether `location` is one of the folders or lies inside one, comparing canonical paths exactly (case
/// counts; /Movies2 is not inside /Movies). A caller that then opens the file must open the canonical path it
/// checked, so a link swapped in between cannot lead outside the library.
bool contains(const std::filesystem::path& location, const std::vector<std::filesystem::path>& folders);

/// The gate for playing a file named from outside: the real path of `location` when it names an existing file
/// and that path lies in the library; nothing otherwise. Open the returned path, not `location`.
std::optional<std::filesystem::path> libraryFile(const std::filesystem::path& location,
                                                 const std::vector<std::filesystem::path>& folders);

/// One name per folder: its last path component ("/" becoming "-"), followed by " (parent)" when another
/// folder of the list has the same name.
std::vector<std::string> displayNames(const std::vector<std::filesystem::path>& folders);

}  // namespace LibraryFolders

}  // namespace vistagon
