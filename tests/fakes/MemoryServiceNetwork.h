#pragma once

#include <memory>
#include <string>
#include <vector>

#include "Platform/DnsSd/ServiceAdvertiser.h"
#include "Platform/DnsSd/ServiceBrowser.h"

namespace vistagon::test {

/// DNS-SD in memory for tests: one simulated link on which everything advertised is browsed. Handlers run on the
/// thread that changed the link, at once, one call at a time; a name taken by a service of the same type and domain
/// is renamed as Avahi renames ("Name #2"). Handles may outlive the network.
class MemoryServiceNetwork final : public ServiceBrowser, public ServiceAdvertiser {
public:
    /// Services advertised through `advertise` resolve to this host and address.
    explicit MemoryServiceNetwork(std::string hostName = "vistagon-test.local", std::string address = "127.0.0.1");
    ~MemoryServiceNetwork() override;

    std::unique_ptr<ServiceBrowse> browse(std::string type, std::string domain, ResultsChanged handler) override;
    std::unique_ptr<ServiceAdvertisement> advertise(ServiceRegistration registration) override;

    /// Announces another device's service as given (host, address, port, TXT), renamed only when its name is taken.
    std::unique_ptr<ServiceAdvertisement> publish(ResolvedService service);
    /// What stands announced now, in the order it was announced.
    std::vector<ResolvedService> services() const;
    /// While false, `advertise` throws as it does without an mDNS daemon and browses are told nothing.
    void setReachable(bool reachable);
    /// How many browses are running.
    std::size_t browseCount() const;

    struct State;

private:
    std::shared_ptr<State> state_;
    std::string hostName_;
    std::string address_;
};

}  // namespace vistagon::test
