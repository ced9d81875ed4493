/*
 * Decodes one PNG, scales it to each listed size and encodes every scaled copy twice. Missing
 * artwork gives an empty list and a failed encoding a shorter one, so callers must not count on a
 * fixed number of icons. The names made while rendering return as the last part of the URLs that
 * listXML writes.
 */
#include "VistagonServer/Server/DeviceIcon.h"

#include <array>
#include <optional>

#include "Platform/AtomicFile.h"
#include "VistagonServer/Conversion/Bitmap.h"
#include "VistagonServer/ResourceBundle.h"

namespace vistagon::server {

namespace {

namespace fs = std::filesystem;

constexpr std::array<int, 3> iconSizes{256, 120, 48};
constexpr int jpegQuality = 90;
// Red 0.06, green 0.11, blue 0.2: JPEG has no transparency, so the artwork sits on this dark blue.
constexpr std::array<std::uint8_t, 3> jpegBackground{15, 28, 51};
// The artwork is our own small file; anything far larger is not it.
constexpr std::size_t artworkLimit = 64 * 1024 * 1024;

// Absent, unreadable and undecodable artwork all come out as nullopt, so the caller has one case
// to handle.
std::optional<detail::Bitmap> readArtwork(const fs::path& resources) {
    const auto file = resources / "icon.png";
    std::optional<std::string> bytes;
    try {
        bytes = AtomicFile::readIfPresent(file, artworkLimit);
    } catch (const FileReadError&) {
        return std::nullopt;
    }
    if (!bytes)
        return std::nullopt;
    return detail::decodePNG(*bytes);
}

}  // namespace

std::vector<DeviceIcon> DeviceIcon::render() { return render(resourceBundle().path() / "Resources"); }

std::vector<DeviceIcon> DeviceIcon::render(const fs::path& resources) {
    const auto artwork = readArtwork(resources);
    if (!artwork)
        return {};
    std::vector<DeviceIcon> icons;
    for (const int size : iconSizes) {
        // Each size is drawn from the full artwork, not from the previous result, so scaling
        // losses do not add up.
        const auto drawn = detail::resized(*artwork, size, size);
        const auto suffix = std::to_string(size);
        if (auto png = detail::encodePNG(drawn))
            icons.push_back({"icon-" + suffix + ".png", "image/png", size, std::move(*png)});
        // Encoded independently of the PNG, so either can fail alone. The background bytes are the
        // fractions noted above times 255: 0.06 gives 15.3, hence 15.
        if (auto jpeg = detail::encodeJPEG(detail::flattened(drawn, jpegBackground), jpegQuality))
            icons.push_back({"icon-" + suffix + ".jpg", "image/jpeg", size, std::move(*jpeg)});
    }
    return icons;
}

std::string DeviceIcon::listXML(const std::vector<DeviceIcon>& icons) {
    if (icons.empty())
        return {};
    std::string xml = "<iconList>";
    for (const auto& icon : icons) {
        const auto size = std::to_string(icon.size);
        // Name and type go in unescaped, which suits the letters, digits, hyphens, dots and
        // slashes that render puts there.
        xml += "<icon><mimetype>" + icon.mime + "</mimetype><width>" + size + "</width><height>" + size
               + "</height><depth>24</depth><url>/icon/" + icon.name + "</url></icon>";
    }
    xml += "</iconList>";
    return xml;
}

}  // namespace vistagon::server
