#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vistagon::server {

/// Chooses the IPv4 address of this machine that the media server, its SSDP announcements and the URLs given
/// to TVs carry. Every call reads the interface list afresh; callable from any thread.
class LocalNetworkAddress {
public:
    LocalNetworkAddress() = delete;

    /// One IPv4 address of one interface; an interface with several addresses gives several entries.
    struct Interface {
        std::string name;
        /// Dotted decimal.
        std::string address;
        /// The interface's IFF_* flags.
        unsigned flags = 0;
        friend bool operator==(const Interface&, const Interface&) = default;
    };

    /// The IPv4 addresses of the interfaces that are up, in the system's order, loopback and tunnels included;
    /// empty when the list cannot be read.
    static std::vector<Interface> interfaces();

    /// The address of the interface that holds the default IPv4 route, else of the first interface named
    /// en*, eth* or wl*; never loopback, a tunnel or a virtual bridge. Nothing when there is none.
    static std::optional<std::string> current();

    /// The first candidate (trimmed of white space) that is an address of this machine right now, loopback
    /// included; else `current()`.
    static std::optional<std::string> current(const std::vector<std::string>& preferring);

    // The rules over given lists, for `current` and its tests.

    /// The interfaces of the default IPv4 routes in a /proc/net/route text, lowest metric first.
    static std::vector<std::string> defaultRouteInterfaces(std::string_view procNetRoute);

    /// `current()`'s choice among `interfaces` (entries that are not up count as absent).
    static std::optional<std::string> choose(const std::vector<Interface>& interfaces,
                                             const std::vector<std::string>& defaultRouteInterfaces);

    /// The first candidate, trimmed, that is the address of an interface in `interfaces` that is up
    /// (whatever its name); nothing when none is.
    static std::optional<std::string> firstOwnAddress(const std::vector<std::string>& candidates,
                                                      const std::vector<Interface>& interfaces);
};

}  // namespace vistagon::server
