/*
 * Holds UPnP device and service type names as compile-time text. Each ends in its version, which
 * is part of the string, so an exact comparison of a ":1" type with a peer's ":2" finds no match.
 */
#pragma once

#include <string_view>

// The UPnP device and service types this program serves, steers and imitates.
namespace vistagon::upnp {

inline constexpr std::string_view mediaServerDevice = "urn:schemas-upnp-org:device:MediaServer:1";
inline constexpr std::string_view mediaRendererDevice = "urn:schemas-upnp-org:device:MediaRenderer:1";

inline constexpr std::string_view contentDirectoryService = "urn:schemas-upnp-org:service:ContentDirectory:1";
inline constexpr std::string_view connectionManagerService = "urn:schemas-upnp-org:service:ConnectionManager:1";
inline constexpr std::string_view avTransportService = "urn:schemas-upnp-org:service:AVTransport:1";
inline constexpr std::string_view renderingControlService = "urn:schemas-upnp-org:service:RenderingControl:1";

}  // namespace vistagon::upnp
