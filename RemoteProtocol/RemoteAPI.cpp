/*
 * Builds the request paths and bearer header of the HTTP API and converts the server's description
 * to and from JSON. Identifiers reach a path through encodedIdentifier, which refuses text that is
 * not UTF-8 and escapes the rest.
 */
#include "RemoteProtocol/RemoteAPI.h"

#include <fmt/format.h>

#include "Platform/Text.h"
#include "RemoteProtocol/detail/PercentEncoding.h"

namespace vistagon::remote {

// Derived from UserError, so its sentence is worded for the user.
InvalidIdentifierError::InvalidIdentifierError()
    : UserError("The identifier is not valid text and cannot be sent in a request.") {}

namespace RemoteAPI {
namespace {

// The characters of a path segment that never need encoding, less ":" (it would read as a scheme).
bool keptInPath(unsigned char character) {
    // "/", "?", "#" and "%" are absent from the list and get escaped, so an identifier holding
    // them stays one path segment. Bytes from 0x80 up are not in it either.
    return detail::isAsciiAlphanumeric(character)
           || std::string_view("-._~!$&'()*+,=@").find(static_cast<char>(character)) != std::string_view::npos;
}

std::string televisionPath(std::string_view television, std::string_view suffix) {
    return fmt::format("/api/v1/televisions/{}/{}", encodedIdentifier(television), suffix);
}

}  // namespace

std::string encodedIdentifier(std::string_view identifier) {
    // Checked before encoding, since percent-encoding would turn broken bytes into a path that
    // looks valid.
    if (!text::isValidUTF8(identifier))
        throw InvalidIdentifierError();
    return detail::percentEncoded(identifier, keptInPath);
}

std::string commands(std::string_view television) { return televisionPath(television, "commands"); }
std::string tracks(std::string_view television) { return televisionPath(television, "tracks"); }
std::string position(std::string_view television) { return televisionPath(television, "position"); }
std::string listen(std::string_view television) { return televisionPath(television, "listen"); }

std::string frame(std::string_view video, std::int64_t seconds) {
    // The seconds are a plain integer and need no escaping.
    return fmt::format("/api/v1/videos/{}/frame?seconds={}", encodedIdentifier(video), seconds);
}

std::string bearer(std::string_view token) { return fmt::format("Bearer {}", token); }

}  // namespace RemoteAPI

void to_json(Json& json, const RemotePlatform& platform) { json = platform.rawValue; }

// Accepts text other than the known platform names, so a newer server's platform still decodes.
void from_json(const Json& json, RemotePlatform& platform) { platform.rawValue = JsonCoding::requireString(json); }

void to_json(Json& json, const RemoteServerInfo& info) {
    json = Json::object();
    json["serverID"] = info.serverID;
    json["name"] = info.name;
    json["platform"] = info.platform.rawValue;
    json["protocolVersion"] = info.protocolVersion;
    json["appVersion"] = info.appVersion;
}

// The protocol version is read but not compared with RemoteProtocol::version; that is left to the
// caller.
void from_json(const Json& json, RemoteServerInfo& info) {
    JsonCoding::requireObject(json);
    info.serverID = JsonCoding::requireString(json, "serverID");
    info.name = JsonCoding::requireString(json, "name");
    info.platform.rawValue = JsonCoding::requireString(json, "platform");
    info.protocolVersion = JsonCoding::requireInt(json, "protocolVersion");
    info.appVersion = JsonCoding::requireString(json, "appVersion");
}

}  // namespace vistagon::remote
