#pragma once

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "Platform/DnsSd/DnsSdService.h"

namespace vistagon {

/// A running browse; destroying it stops the browse, and once the destructor returns its handler is not called
/// again. It must not be destroyed from inside its own handler.
class ServiceBrowse {
public:
    virtual ~ServiceBrowse() = default;
};

/// Watches the local network for services of one type and resolves each (address, port, TXT record), like Bonjour's
/// browse with TXT records. The Avahi backend is `AvahiServiceBrowser`; tests use `MemoryServiceNetwork`.
class ServiceBrowser {
public:
    /// The complete current set of resolved services, in the order they were first resolved.
    using ResultsChanged = std::function<void(const std::vector<ResolvedService>& results)>;

    virtual ~ServiceBrowser() = default;

    /// Browses `type` ("_googlecast._tcp") in `domain` (empty: the default). `handler` runs whenever the set of
    /// resolved services changes, on the browser's own thread, one call at a time: it must only hand work on. A
    /// service appears once it is resolved and leaves when it is withdrawn. When the network cannot be browsed (no
    /// mDNS daemon) the browse finds nothing and says so in the log; it never throws for that.
    virtual std::unique_ptr<ServiceBrowse> browse(std::string type, std::string domain, ResultsChanged handler) = 0;
};

}  // namespace vistagon
