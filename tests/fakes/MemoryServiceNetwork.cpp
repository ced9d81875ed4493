/*
 * Simulates one DNS-SD link by keeping services and browses in a state object shared by the
 * network and the handles it returns, so a handle still works after the network is gone.
 * Announcing, changing or withdrawing a service edits the list under `lock`, releases it, then
 * calls `changed`, which hands the matching browses a whole new result set on the calling thread.
 * `lock` guards the data and `delivery` the handlers; where both are held, `delivery` is taken
 * first, and no handler runs under `lock`.
 */
#include "tests/fakes/MemoryServiceNetwork.h"

#include <algorithm>
#include <cstdint>
#include <map>
#include <mutex>
#include <utility>

namespace vistagon::test {

struct MemoryServiceNetwork::State {
    struct Browse {
        std::string type;
        std::string domain;
        ResultsChanged handler;
    };

    mutable std::mutex lock;
    // Held while handlers run, so that calls never overlap and a destroyed browse is never called again; recursive
    // because a handler may change the link itself.
    std::recursive_mutex delivery;
    bool reachable = true;
    // One counter serves services and browses, so an id is not reused, even after a removal.
    std::uint64_t nextID = 1;
    std::vector<std::pair<std::uint64_t, ResolvedService>> services;
    std::map<std::uint64_t, Browse> browses;

    static std::string domainOf(const std::string& domain) { return domain.empty() ? "local" : domain; }

    // Needs `lock` held. `except` keeps an entry from clashing with itself; type and domain must
    // match too, so the same name under another type is free.
    bool nameTaken(const ServiceInstance& instance, std::uint64_t except) const {
        return std::any_of(services.begin(), services.end(), [&](const auto& entry) {
            const auto& other = entry.second.instance;
            return entry.first != except && other.type == instance.type && other.domain == instance.domain
                   && DnsSd::sameName(other.name, instance.name);
        });
    }

    // Needs `lock` held by the caller; that mutex is not recursive, so it must not be taken again
    // here.
    std::vector<ResolvedService> matching(const std::string& type, const std::string& domain) const {
        std::vector<ResolvedService> found;
        for (const auto& [id, service] : services)
            if (service.instance.type == type && service.instance.domain == domain)
                found.push_back(service);
        return found;
    }

    // Tells every browse of `type` in `domain` its new result set.
    void changed(const std::string& type, const std::string& domain) {
        // Taken before `lock`, as in the browse's destructor; the opposite order could deadlock
        // two threads.
        const std::lock_guard deliveryLock(delivery);
        std::vector<std::uint64_t> interested;
        {
            const std::lock_guard guard(lock);
            if (!reachable)
                return;
            for (const auto& [id, browse] : browses)
                if (browse.type == type && browse.domain == domain)
                    interested.push_back(id);
        }
        // Only ids were collected, since an earlier handler may destroy a later browse. Each is
        // looked up again, and its results are read afresh so that it sees changes made by the
        // handlers before it.
        for (const auto id : interested) {
            ResultsChanged handler;
            std::vector<ResolvedService> results;
            {
                const std::lock_guard guard(lock);
                const auto browse = browses.find(id);
                if (browse == browses.end())
                    continue;
                handler = browse->second.handler;
                results = matching(type, domain);
            }
            // Runs on a copy with `lock` released, so the handler may call back into the network
            // or destroy its own browse.
            handler(results);
        }
    }

    std::uint64_t add(ResolvedService service) {
        std::uint64_t id = 0;
        {
            const std::lock_guard guard(lock);
            id = nextID++;
            service.instance.domain = domainOf(service.instance.domain);
            service.instance.name = DnsSd::fittingServiceName(service.instance.name);
            // Repeats until the name is free, since the alternative may be taken as well: with
            // "TV" and "TV #2" announced, a third "TV" must move past both. The domain is filled
            // in first, so that an empty one and "local" clash.
            while (nameTaken(service.instance, id))
                service.instance.name = DnsSd::alternativeServiceName(service.instance.name);
            services.emplace_back(id, service);
        }
        changed(service.instance.type, service.instance.domain);
        return id;
    }

    std::optional<ResolvedService> find(std::uint64_t id) const {
        const std::lock_guard guard(lock);
        for (const auto& [entryID, service] : services)
            if (entryID == id)
                return service;
        return std::nullopt;
    }

    // An unknown id changes nothing and tells nobody. The instance is copied out so that `changed`
    // can run once `lock` is released.
    void update(std::uint64_t id, TxtRecord txt) {
        std::optional<ServiceInstance> instance;
        {
            const std::lock_guard guard(lock);
            for (auto& [entryID, service] : services)
                if (entryID == id) {
                    service.txt = std::move(txt);
                    instance = service.instance;
                }
        }
        if (instance)
            changed(instance->type, instance->domain);
    }

    void remove(std::uint64_t id) {
        std::optional<ServiceInstance> instance;
        {
            const std::lock_guard guard(lock);
            const auto entry = std::find_if(services.begin(), services.end(),
                                            [&](const auto& candidate) { return candidate.first == id; });
            if (entry == services.end())
                return;
            instance = entry->second.instance;
            services.erase(entry);
        }
        changed(instance->type, instance->domain);
    }
};

namespace {

class MemoryBrowse final : public ServiceBrowse {
public:
    MemoryBrowse(std::shared_ptr<MemoryServiceNetwork::State> state, std::uint64_t id)
        : state_(std::move(state)), id_(id) {}
    // Waiting for `delivery` lets a handler running on another thread finish first, so none is
    // called once the destructor returns; from within a handler, the recursive mutex lets the same
    // thread through.
    ~MemoryBrowse() override {
        const std::lock_guard deliveryLock(state_->delivery);
        const std::lock_guard guard(state_->lock);
        state_->browses.erase(id_);
    }

private:
    std::shared_ptr<MemoryServiceNetwork::State> state_;
    std::uint64_t id_;
};

class MemoryAdvertisement final : public ServiceAdvertisement {
public:
    MemoryAdvertisement(std::shared_ptr<MemoryServiceNetwork::State> state, std::uint64_t id)
        : state_(std::move(state)), id_(id) {}
    // Dropping the handle withdraws the service, and the browses' handlers run inside this
    // destructor.
    ~MemoryAdvertisement() override { state_->remove(id_); }

    // The name as announced, which after a clash differs from the one asked for.
    std::string name() const override {
        const auto service = state_->find(id_);
        return service ? service->instance.name : std::string();
    }
    void updateTxt(TxtRecord txt) override { state_->update(id_, std::move(txt)); }

private:
    std::shared_ptr<MemoryServiceNetwork::State> state_;
    std::uint64_t id_;
};

}  // namespace

MemoryServiceNetwork::MemoryServiceNetwork(std::string hostName, std::string address)
    : state_(std::make_shared<State>()), hostName_(std::move(hostName)), address_(std::move(address)) {}

MemoryServiceNetwork::~MemoryServiceNetwork() = default;

std::unique_ptr<ServiceBrowse> MemoryServiceNetwork::browse(std::string type, std::string domain,
                                                            ResultsChanged handler) {
    domain = State::domainOf(domain);
    std::uint64_t id = 0;
    std::vector<ResolvedService> present;
    {
        const std::lock_guard guard(state_->lock);
        id = state_->nextID++;
        state_->browses.emplace(id, State::Browse{type, domain, handler});
        if (state_->reachable)
            present = state_->matching(type, domain);
    }
    auto result = std::make_unique<MemoryBrowse>(state_, id);
    // What already stands is found at once, as a real browse finds it within moments.
    if (!present.empty()) {
        // An empty link brings no first call, unlike the removal of the last match, which does
        // report an empty set.
        const std::lock_guard deliveryLock(state_->delivery);
        handler(present);
    }
    return result;
}

std::unique_ptr<ServiceAdvertisement> MemoryServiceNetwork::advertise(ServiceRegistration registration) {
    {
        const std::lock_guard guard(state_->lock);
        if (!state_->reachable)
            throw DnsSdError("The service could not be announced because the mDNS daemon is not running.");
    }
    ResolvedService service;
    service.instance = {registration.name, registration.type, registration.domain, 0};
    service.hostName = hostName_;
    service.address = address_;
    service.port = registration.port;
    service.txt = std::move(registration.txt);
    return publish(std::move(service));
}

// Does not look at `reachable`: a service published while the link is down is stored, but browses
// are not told.
std::unique_ptr<ServiceAdvertisement> MemoryServiceNetwork::publish(ResolvedService service) {
    return std::make_unique<MemoryAdvertisement>(state_, state_->add(std::move(service)));
}

std::vector<ResolvedService> MemoryServiceNetwork::services() const {
    const std::lock_guard guard(state_->lock);
    std::vector<ResolvedService> all;
    for (const auto& [id, service] : state_->services)
        all.push_back(service);
    return all;
}

// Only sets the flag: browses are not called when the link returns, and get the current set at the
// next change that concerns them.
void MemoryServiceNetwork::setReachable(bool reachable) {
    const std::lock_guard guard(state_->lock);
    state_->reachable = reachable;
}

std::size_t MemoryServiceNetwork::browseCount() const {
    const std::lock_guard guard(state_->lock);
    return state_->browses.size();
}

}  // namespace vistagon::test
