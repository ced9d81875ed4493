#pragma once

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "Platform/Http/HttpRequest.h"
#include "Platform/Http/HttpResponse.h"
#include "VistagonServer/Server/DeviceIcon.h"
#include "VistagonServer/Server/MediaServerRoutes.h"

// The documents a TV reads after finding the server: the device description, its icons and the two service
// descriptions. Every answer is computed at once, without suspending.
namespace vistagon::server {

/// "text/xml; charset=utf-8", the type of every description.
inline constexpr std::string_view descriptionContentType = "text/xml; charset=utf-8";

/// The device description of the server `uuid` ("uuid:" and the stored device id) with its icons.
std::string deviceDescription(std::string_view uuid, const std::vector<DeviceIcon>& icons);

/// GET /device.xml: 200 with the device description.
HttpResponse deviceDescriptionResponse(std::string_view uuid, const std::vector<DeviceIcon>& icons);

/// GET /icon/:name: 200 with the icon whose name matches exactly (letter case included), else 404 without headers.
HttpResponse iconResponse(const HttpRequest& request, const std::vector<DeviceIcon>& icons);

/// GET /content.xml and /connection.xml: 200 with the XML declaration and the service's description.
HttpResponse serviceDescriptionResponse(const std::string& description);

/// The handlers of the device description, icon and two service-description routes, for the route table. The
/// icons are shared read-only by the handlers.
MediaServerHandlers descriptionHandlers(std::string uuid, std::shared_ptr<const std::vector<DeviceIcon>> icons);

}  // namespace vistagon::server
