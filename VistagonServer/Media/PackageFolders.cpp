#include "VistagonServer/Media/PackageFolders.h"

#include <algorithm>
#include <string>

#include "Platform/Text.h"

namespace vistagon::PackageFolders {

bool isPackage(std::string_view folderName) {
    const auto dot = folderName.rfind('.');
    // A leading dot starts a hidden name, not an extension.
    if (dot == std::string_view::npos || dot == 0)
        return false;
    const auto extension = folderName.substr(dot + 1);
    if (extension.empty() || extension.size() > 16)
        return false;
    // Full case mapping, as the platform compares extensions: "\u212Aext" (Kelvin sign) is "kext".
    const auto lowered = text::lowercased(extension);
    return std::find(extensions.begin(), extensions.end(), lowered) != extensions.end();
}

}  // namespace vistagon::PackageFolders
