/*
 * Finds a location's lower-cased extension, first checking for a URL scheme so that only plain
 * paths and file URLs reach the name parsing.
 */
#include "VistagonServer/Conversion/detail/FileLocation.h"

#include <string_view>

#include "Platform/Text.h"

namespace vistagon::detail {

namespace {

/// The scheme of a URL written "scheme://…", lower-cased; empty for anything else.
std::string urlScheme(std::string_view text) {
    const auto end = text.find("://");
    if (end == std::string_view::npos || end == 0)
        return {};
    std::string scheme;
    for (std::size_t index = 0; index < end; ++index) {
        char character = text[index];
        const bool letter = (character >= 'a' && character <= 'z') || (character >= 'A' && character <= 'Z');
        const bool digit = character >= '0' && character <= '9';
        if (!(letter || (index > 0 && (digit || character == '+' || character == '-' || character == '.'))))
            return {};
        scheme += text::asciiLowercased(character);
    }
    return scheme;
}

}  // namespace

std::optional<std::string> fileExtension(const std::filesystem::path& location) {
    const std::string scheme = urlScheme(location.native());
    if (!scheme.empty() && scheme != "file")
        return std::nullopt;
    const std::string name = location.filename().native();
    const auto dot = name.rfind('.');
    // A leading dot starts a hidden name, not an extension.
    if (dot == std::string::npos || dot == 0)
        return std::string();
    // Only the part after the last dot counts: "Film.tar.GZ" gives "gz", and a name ending in a
    // dot gives an empty string.
    return text::lowercased(std::string_view(name).substr(dot + 1));
}

}  // namespace vistagon::detail
