#pragma once

#include <chrono>
#include <cstdint>
#include <exception>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "Platform/UserError.h"
#include "VistagonServer/Media/Movie.h"

namespace vistagon {
class Defaults;
}

namespace vistagon::server {

/// The address given for the media server is not a usable IPv4 address of this machine.
class InvalidLocalAddress : public UserError {
public:
    InvalidLocalAddress();
};

/// Something else already listens on the media server's port.
class PortInUse : public UserError {
public:
    explicit PortInUse(std::int64_t port);
    std::int64_t port() const { return port_; }

private:
    std::int64_t port_;
};

/// The steps of building a media server that touch no network: the address check, the device identifier, the
/// catalogue, and deciding what a failed listener start means. Every function blocks on the caller's thread.
namespace MediaServerConfiguration {

/// The user-defaults suite of the device identifiers.
inline constexpr std::string_view defaultsSuite = "Vistagon.Server";

/// The application's port, and the two an MCP session may use; only these keep their identity across runs.
inline constexpr int applicationPort = 8200;

/// Throws `InvalidLocalAddress` unless the text is an IPv4 address in dotted-decimal form other than 0.0.0.0.
void checkAddress(std::string_view address);

/// "http://" + address + ":" + port, no trailing "/".
std::string baseURL(std::string_view address, int port);

/// The defaults key of a port's device identifier: "deviceID" for 8200, "deviceID-8201" and "deviceID-8202";
/// none for any other port.
std::optional<std::string> deviceIDKey(int port);

/// The UPnP device identifier (a lower-case UUID, without "uuid:") for a server on `port`. Ports 8200 to 8202
/// keep theirs in `suite`: the stored value is used and written back, or a new one is made and stored. Other
/// ports get a new one on every call and nothing is stored.
std::string deviceIdentifier(int port, Defaults& suite);
/// The same with the "Vistagon.Server" suite, opened only for the three kept ports.
std::string deviceIdentifier(int port);

/// The served videos of the library folders, in catalogue order, and their paths in the browse tree.
struct Catalogue {
    std::vector<Movie> movies;
    /// One per movie: the path relative to its folder, behind "<display name>/" when several folders are served.
    std::vector<std::string> catalogPaths;

    bool operator==(const Catalogue&) const = default;
};

/// Walks every folder (symbolic links resolved) in order, each folder's movies sorted by relative path in
/// Finder order ("Episode 9" before "Episode 10"). Throws the walk's error for a folder that cannot be listed.
Catalogue buildCatalogue(const std::vector<std::filesystem::path>& folders);

/// The file's path relative to the folder, both with their symbolic links resolved; the file's name when it does
/// not lie inside the folder.
std::string relativePath(const std::filesystem::path& file, const std::filesystem::path& folder);

/// Whether something accepts a TCP connection on address:port (the port clamped to 0…65535) within `timeout`.
bool acceptsConnections(std::string_view address, std::int64_t port,
                        std::chrono::milliseconds timeout = std::chrono::seconds(2));

/// Rethrows a failed start of the HTTP listener as the user should read it: `PortInUse` when the listener
/// reported the address as taken or when something answers a probe connection there, otherwise unchanged.
[[noreturn]] void rethrowStartFailure(std::exception_ptr failure, std::string_view address, std::int64_t port);

}  // namespace MediaServerConfiguration

}  // namespace vistagon::server
