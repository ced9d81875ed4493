#pragma once

#include <filesystem>
#include <string>
#include <vector>

namespace vistagon::server {

/// One icon of the media server's device description, encoded once when the server is configured.
struct DeviceIcon {
    std::string name;  ///< "icon-", the size, ".png" or ".jpg"
    std::string mime;  ///< "image/png" or "image/jpeg"
    int size = 0;      ///< width and height in pixels
    std::string data;  ///< the encoded image

    bool operator==(const DeviceIcon&) const = default;

    /// The six icons drawn from the engine's icon artwork: 256, 120 and 48 pixels, each as PNG and then as JPEG
    /// (over dark blue). Empty when the artwork is missing or unreadable; an icon that fails to encode is left out.
    static std::vector<DeviceIcon> render();
    /// The same from the artwork in `resources`: "icon.png" (a PDF "icon.pdf" is not read here and is passed over).
    static std::vector<DeviceIcon> render(const std::filesystem::path& resources);

    /// The device description's "iconList" element for the icons, whose URLs are "/icon/" and the name;
    /// empty for no icons.
    static std::string listXML(const std::vector<DeviceIcon>& icons);
};

}  // namespace vistagon::server
