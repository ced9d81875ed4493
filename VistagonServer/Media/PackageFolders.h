#pragma once

#include <array>
#include <string_view>

namespace vistagon::PackageFolders {

/// Folder extensions a Mac shows as one document (from a Mac disk or a copied library): an application, a plug-in,
/// a photo library. Their contents are not the user's loose videos or photos, so the library walks skip them.
inline constexpr std::array<std::string_view, 8> extensions = {
    "app", "bundle", "framework", "plugin", "kext", "photoslibrary", "aplibrary", "rtfd",
};

/// Whether a folder of this name is a package: its extension, in any case, is one of `extensions`.
bool isPackage(std::string_view folderName);

}  // namespace vistagon::PackageFolders
