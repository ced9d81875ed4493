#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "Platform/DnsSd/DnsSdService.h"

namespace vistagon {

/// What to announce.
struct ServiceRegistration {
    /// The wanted service name; cut to 63 bytes when longer.
    std::string name;
    /// "_vistagon._tcp".
    std::string type;
    /// Empty: the default domain.
    std::string domain;
    std::uint16_t port = 0;
    TxtRecord txt;
};

/// A standing announcement on every interface; destroying it withdraws it.
class ServiceAdvertisement {
public:
    virtual ~ServiceAdvertisement() = default;
    /// The name the service is announced under now: the wanted one, or "Name #2"… after a collision; any thread.
    virtual std::string name() const = 0;
    /// Replaces the announced TXT record.
    virtual void updateTxt(TxtRecord txt) = 0;
};

/// Announces services by DNS-SD, renaming a service whose name is taken on the network ("Name #2", as Bonjour does
/// when registered without flags). The Avahi backend is `AvahiServiceAdvertiser`; tests use `MemoryServiceNetwork`.
class ServiceAdvertiser {
public:
    virtual ~ServiceAdvertiser() = default;

    /// Registers the service and returns at once; the announcement stands until the result is destroyed, and comes
    /// back by itself when the mDNS daemon restarts. Throws `DnsSdError` when the mDNS daemon cannot be reached or
    /// refuses the registration.
    virtual std::unique_ptr<ServiceAdvertisement> advertise(ServiceRegistration registration) = 0;
};

}  // namespace vistagon
