#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "Platform/UserError.h"
#include "RemoteProtocol/RemoteCoding.h"

namespace vistagon::remote {

/// The protocol's version, its DNS-SD service type and the keys of its TXT record.
namespace RemoteProtocol {
inline constexpr std::int64_t version = 1;
inline constexpr std::string_view serviceType = "_vistagon._tcp";
namespace TXTKey {
inline constexpr std::string_view id = "id";
inline constexpr std::string_view version = "v";
inline constexpr std::string_view platform = "platform";
}  // namespace TXTKey
}  // namespace RemoteProtocol

/// An identifier that cannot be placed in a path (it is not valid UTF-8 text).
class InvalidIdentifierError : public UserError {
public:
    InvalidIdentifierError();
};

/// The paths of the HTTP API and of the events socket, and the bearer header.
namespace RemoteAPI {
inline constexpr std::string_view base = "/api/v1";
inline constexpr std::string_view info = "/api/v1/info";
inline constexpr std::string_view pair = "/api/v1/pair";
inline constexpr std::string_view state = "/api/v1/state";
inline constexpr std::string_view library = "/api/v1/library";
inline constexpr std::string_view libraryCommands = "/api/v1/library/commands";
inline constexpr std::string_view events = "/api/v1/events";
inline constexpr std::string_view media = "/api/v1/media";
inline constexpr std::string_view authorizationHeader = "Authorization";
/// The largest upload the media route accepts: 16 GiB.
inline constexpr std::int64_t maxUploadSize = 17'179'869'184;

// Identifiers are percent-encoded over their UTF-8 bytes, keeping only the unreserved characters and the
// sub-delimiters "!$&'()*+,=" and "@". An identifier that is not valid UTF-8 throws `InvalidIdentifierError`:
// its raw bytes never go into a path.
std::string commands(std::string_view television);
std::string tracks(std::string_view television);
std::string position(std::string_view television);
std::string listen(std::string_view television);
/// "/api/v1/videos/<id>/frame?seconds=<seconds>".
std::string frame(std::string_view video, std::int64_t seconds);

/// "Bearer " and the token.
std::string bearer(std::string_view token);

/// The identifier as it appears in a path.
std::string encodedIdentifier(std::string_view identifier);
}  // namespace RemoteAPI

/// The platform a server runs on; any text is a platform. In JSON a bare string.
struct RemotePlatform {
    std::string rawValue;

    static RemotePlatform macOS() { return {"macOS"}; }
    static RemotePlatform windows() { return {"windows"}; }
    /// What this side reports.
    static RemotePlatform linux() { return {"linux"}; }

    bool operator==(const RemotePlatform&) const = default;
};

void to_json(Json& json, const RemotePlatform& platform);
void from_json(const Json& json, RemotePlatform& platform);

/// A server's description of itself.
struct RemoteServerInfo {
    std::string serverID;
    std::string name;
    RemotePlatform platform;
    std::int64_t protocolVersion = RemoteProtocol::version;
    std::string appVersion;

    bool operator==(const RemoteServerInfo&) const = default;
};

void to_json(Json& json, const RemoteServerInfo& info);
void from_json(const Json& json, RemoteServerInfo& info);

}  // namespace vistagon::remote
