#pragma once

#include <memory>

#include "Platform/DnsSd/ServiceAdvertiser.h"

namespace vistagon {

/// Announces through the system's Avahi daemon (over D-Bus). Each advertisement runs its own Avahi client on a thread
/// of its own; it renames itself on a collision and registers again when the daemon comes back after a restart.
class AvahiServiceAdvertiser final : public ServiceAdvertiser {
public:
    std::unique_ptr<ServiceAdvertisement> advertise(ServiceRegistration registration) override;
};

}  // namespace vistagon
