#pragma once

#include <memory>
#include <string>

#include "Platform/DnsSd/ServiceBrowser.h"

namespace vistagon {

/// Browses through the system's Avahi daemon (over D-Bus). Each browse runs its own Avahi client on a thread of its
/// own, which calls the handler; without a daemon a browse finds nothing and logs why.
class AvahiServiceBrowser final : public ServiceBrowser {
public:
    std::unique_ptr<ServiceBrowse> browse(std::string type, std::string domain, ResultsChanged handler) override;
};

}  // namespace vistagon
