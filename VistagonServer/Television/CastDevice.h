#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "Platform/DnsSd/DnsSdService.h"

namespace vistagon {

/// A Cast receiver at a host name or address and port, as a person types it ("192.168.1.20:8009").
struct CastHostEndpoint {
    std::string host;
    std::uint16_t port = 8009;

    bool operator==(const CastHostEndpoint&) const = default;
};

/// Where a Cast receiver is reached: its DNS-SD service instance, resolved when a channel connects, or a host and
/// port. Two endpoints are equal when they are the same kind and all their fields are equal (a service seen on one
/// interface differs from the same name remembered without one).
using CastEndpoint = std::variant<ServiceInstance, CastHostEndpoint>;

/// A Cast receiver as its announcement names it, and where it is reached.
struct CastDevice {
    /// The DNS-SD service type every Cast receiver announces.
    static constexpr std::string_view serviceType = "_googlecast._tcp";

    /// The receiver's identifier (TXT "id"); never empty.
    std::string id;
    std::string name;
    std::optional<std::string> model;
    CastEndpoint endpoint = ServiceInstance{};

    /// The endpoint of a receiver reached by resolving its service `name` without browsing: type
    /// "_googlecast._tcp", the default domain, any interface.
    static CastEndpoint service(std::string name);
    /// The service name when the endpoint is a DNS-SD service; none for a host and port.
    std::optional<std::string> serviceName() const;

    bool operator==(const CastDevice&) const = default;
};

}  // namespace vistagon
