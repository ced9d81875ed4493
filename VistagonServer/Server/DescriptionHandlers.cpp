/*
 * Answers four routes with text put together by plain string concatenation, without an XML
 * library. The table built by descriptionHandlers holds small coroutines that only hand back the
 * result of an ordinary response function, so the same answers can be made outside a coroutine.
 * The device description names the icon, description and control paths a client asks for next, so
 * those strings must agree with the server's routes. The handlers never change the uuid and icons
 * they capture, and the service list is built once for the whole process.
 */
#include "VistagonServer/Server/DescriptionHandlers.h"

#include <array>
#include <utility>

#include "Platform/XmlText.h"
#include "VistagonServer/Server/ServiceDescription.h"

namespace vistagon::server {

namespace {

// XML allows a declaration only at the very start of a document, so it is written first, and the
// text given to serviceDescriptionResponse must not bring its own.
constexpr std::string_view xmlDeclaration = R"(<?xml version="1.0" encoding="UTF-8"?>)";

// The name goes into the service type and id, the path into three URLs: "content" gives
// /content.xml, /content/control and /content/event. Both are inserted unescaped.
struct ServiceEntry {
    std::string_view name;
    std::string_view path;
};

constexpr std::array<ServiceEntry, 2> serviceEntries{{
    {"ContentDirectory", "content"},
    {"ConnectionManager", "connection"},
}};

std::string serviceList() {
    std::string xml = "<serviceList>";
    for (const auto& [name, path] : serviceEntries) {
        const std::string service(name);
        const std::string folder(path);
        xml += "<service><serviceType>urn:schemas-upnp-org:service:" + service
               + ":1</serviceType>"
                 "<serviceId>urn:upnp-org:serviceId:"
               + service
               + "</serviceId>"
                 "<SCPDURL>/"
               + folder
               + ".xml</SCPDURL>"
                 "<controlURL>/"
               + folder
               + "/control</controlURL>"
                 "<eventSubURL>/"
               + folder + "/event</eventSubURL></service>";
    }
    xml += "</serviceList>";
    return xml;
}

// The search resumes behind the inserted text, so a replacement that contains the part is not
// replaced again. The part must not be empty, as an empty one is found at every position and the
// loop would not end.
std::string replacingAll(std::string text, std::string_view part, std::string_view replacement) {
    for (auto position = text.find(part); position != std::string::npos;
         position = text.find(part, position + replacement.size()))
        text.replace(position, part.size(), replacement);
    return text;
}

}  // namespace

std::string deviceDescription(std::string_view uuid, const std::vector<DeviceIcon>& icons) {
    static const std::string services = serviceList();
    // Only the uuid is escaped; the icon and service lists are markup already.
    return std::string(xmlDeclaration)
           + "<root "
             "xmlns=\"urn:schemas-upnp-org:device-1-0\"><specVersion><major>1</major><minor>0</minor></specVersion>"
             "<device><deviceType>urn:schemas-upnp-org:device:MediaServer:1</deviceType>"
             "<friendlyName>Vistagon</friendlyName><manufacturer>Vistagon</manufacturer><modelName>Vistagon</modelName>"
             "<UDN>"
           + xmlEscaped(uuid) + "</UDN>" + DeviceIcon::listXML(icons) + services + "</device></root>";
}

HttpResponse deviceDescriptionResponse(std::string_view uuid, const std::vector<DeviceIcon>& icons) {
    return HttpResponse::text(200, deviceDescription(uuid, icons), descriptionContentType);
}

HttpResponse iconResponse(const HttpRequest& request, const std::vector<DeviceIcon>& icons) {
    if (const auto name = request.parameter("name")) {
        for (const auto& icon : icons) {
            // The type ends up with a single "image/" in front: "image/png" is cut to "png" and
            // prefixed again, and a bare "png" would give the same.
            if (icon.name == *name)
                return HttpResponse::text(200, icon.data, "image/" + replacingAll(icon.mime, "image/", ""));
        }
    }
    return HttpResponse(404);
}

HttpResponse serviceDescriptionResponse(const std::string& description) {
    return HttpResponse::text(200, std::string(xmlDeclaration) + description, descriptionContentType);
}

MediaServerHandlers descriptionHandlers(std::string uuid, std::shared_ptr<const std::vector<DeviceIcon>> icons) {
    // The handlers dereference the pointer unchecked, so null becomes an empty list here.
    if (!icons)
        icons = std::make_shared<const std::vector<DeviceIcon>>();
    MediaServerHandlers handlers;
    // The captures live in the lambda, not in the coroutine's frame, and the body starts only when
    // awaited: the handler must stay alive until then. The icons are copied, not moved, because
    // the next handler needs them too.
    handlers[MediaServerRoute::deviceDescription] = [uuid = std::move(uuid),
                                                     icons](HttpRequest&) -> boost::asio::awaitable<HttpResponse> {
        co_return deviceDescriptionResponse(uuid, *icons);
    };
    handlers[MediaServerRoute::icon] = [icons](HttpRequest& request) -> boost::asio::awaitable<HttpResponse> {
        co_return iconResponse(request, *icons);
    };
    handlers[MediaServerRoute::contentDescription] = [](HttpRequest&) -> boost::asio::awaitable<HttpResponse> {
        co_return serviceDescriptionResponse(ServiceDescription::contentDirectory());
    };
    handlers[MediaServerRoute::connectionDescription] = [](HttpRequest&) -> boost::asio::awaitable<HttpResponse> {
        co_return serviceDescriptionResponse(ServiceDescription::connectionManager());
    };
    return handlers;
}

}  // namespace vistagon::server
