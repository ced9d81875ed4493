/*
 * Keeps a live list of the services of one type and hands the whole list to a handler whenever an
 * entry's resolved data changes. Avahi's browser reports names to browsed(), which starts one
 * resolver for each interface and protocol; resolved() fills in host, address, port and TXT
 * record, and deliver() sorts, merges and passes on the result. Once the thread runs, entries_ is
 * touched only by callbacks on it, so it needs no lock. Each failure on the way ends in a log line
 * and fewer or no results, never in an exception.
 */
#include "Platform/DnsSd/AvahiServiceBrowser.h"

#include <algorithm>
#include <map>
#include <optional>
#include <tuple>
#include <utility>
#include <vector>

#include <avahi-client/client.h>
#include <avahi-client/lookup.h>
#include <avahi-common/error.h>
#include <avahi-common/thread-watch.h>

#include "Platform/DnsSd/detail/AvahiSupport.h"

namespace vistagon {
namespace {

using detail::dnsSdLog;

class AvahiBrowse final : public ServiceBrowse {
public:
    // Starts the thread last, when client and browser exist. An early return leaves a browse whose
    // thread never runs and whose handler is not called; the destructor copes with the members
    // that stayed null.
    AvahiBrowse(std::string type, std::string domain, ServiceBrowser::ResultsChanged handler)
        : type_(std::move(type)), domain_(std::move(domain)), handler_(std::move(handler)) {
        poll_ = avahi_threaded_poll_new();
        if (!poll_) {
            dnsSdLog().error("Browsing for {} found nothing: Avahi's event loop could not start.", type_);
            return;
        }
        int error = 0;
        client_ = avahi_client_new(avahi_threaded_poll_get(poll_), AvahiClientFlags(0), &AvahiBrowse::clientChanged,
                                   this, &error);
        if (!client_) {
            dnsSdLog().notice("Browsing for {} finds nothing: {}.", type_, detail::avahiErrorText(error));
            return;
        }
        browser_ = avahi_service_browser_new(client_, AVAHI_IF_UNSPEC, AVAHI_PROTO_UNSPEC, type_.c_str(),
                                             domain_.empty() ? nullptr : domain_.c_str(), AvahiLookupFlags(0),
                                             &AvahiBrowse::browsed, this);
        if (!browser_) {
            dnsSdLog().error("Browsing for {} finds nothing: {}.", type_,
                             detail::avahiErrorText(avahi_client_errno(client_)));
            return;
        }
        if (avahi_threaded_poll_start(poll_) < 0)
            dnsSdLog().error("Browsing for {} finds nothing: Avahi's thread could not start.", type_);
    }

    // Stopping waits for Avahi's thread to end, which is why no handler call can follow the
    // destructor, and why destroying the browse from inside the handler, on that very thread,
    // cannot work.
    ~AvahiBrowse() override {
        if (poll_)
            avahi_threaded_poll_stop(poll_);
        // Freeing the client frees its browser and resolvers.
        if (client_)
            avahi_client_free(client_);
        if (poll_)
            avahi_threaded_poll_free(poll_);
    }

    AvahiBrowse(const AvahiBrowse&) = delete;
    AvahiBrowse& operator=(const AvahiBrowse&) = delete;

private:
    // Avahi reports a service once per interface and protocol.
    using Key = std::tuple<AvahiIfIndex, AvahiProtocol, std::string, std::string, std::string>;
    // One sighting of a service on one interface and protocol. It is created unresolved and counts
    // as a result only once `resolved` is set.
    struct Entry {
        Key key;
        AvahiServiceResolver* resolver = nullptr;
        std::optional<ResolvedService> resolved;
        // When it was first resolved, for the order of the results.
        std::uint64_t order = 0;
    };

    static void clientChanged(AvahiClient* client, AvahiClientState state, void* context) {
        if (state == AVAHI_CLIENT_FAILURE) {
            auto* self = static_cast<AvahiBrowse*>(context);
            dnsSdLog().notice("Browsing for {} stopped: {}.", self->type_,
                              detail::avahiErrorText(avahi_client_errno(client)));
            self->forgetAll();
        }
    }

    static void browsed(::AvahiServiceBrowser*, AvahiIfIndex interface, AvahiProtocol protocol, AvahiBrowserEvent event,
                        const char* name, const char* type, const char* domain, AvahiLookupResultFlags, void* context) {
        auto* self = static_cast<AvahiBrowse*>(context);
        switch (event) {
        case AVAHI_BROWSER_NEW: {
            Key key{interface, protocol, name, type, domain};
            // A sighting that is already known keeps its running resolver; a second one would put
            // the same key into the list twice.
            if (self->find(key) != self->entries_.end())
                return;
            auto* resolver =
                avahi_service_resolver_new(self->client_, interface, protocol, name, type, domain, AVAHI_PROTO_UNSPEC,
                                           AvahiLookupFlags(0), &AvahiBrowse::resolved, self);
            if (!resolver) {
                dnsSdLog().notice("The service “{}” could not be resolved: {}.", name,
                                  detail::avahiErrorText(avahi_client_errno(self->client_)));
                return;
            }
            // Order 0 marks an entry that has not resolved yet; the real number is given in
            // resolved().
            self->entries_.push_back({std::move(key), resolver, std::nullopt, 0});
            return;
        }
        case AVAHI_BROWSER_REMOVE: {
            const auto entry = self->find({interface, protocol, name, type, domain});
            if (entry != self->entries_.end())
                self->drop(entry);
            return;
        }
        case AVAHI_BROWSER_FAILURE:
            dnsSdLog().notice("Browsing for {} failed: {}.", self->type_,
                              detail::avahiErrorText(avahi_client_errno(self->client_)));
            self->forgetAll();
            return;
        case AVAHI_BROWSER_ALL_FOR_NOW:
        case AVAHI_BROWSER_CACHE_EXHAUSTED: return;
        }
    }

    static void resolved(AvahiServiceResolver* resolver, AvahiIfIndex interface, AvahiProtocol protocol,
                         AvahiResolverEvent event, const char* name, const char* type, const char* domain,
                         const char* hostName, const AvahiAddress* address, std::uint16_t port, AvahiStringList* txt,
                         AvahiLookupResultFlags, void* context) {
        auto* self = static_cast<AvahiBrowse*>(context);
        // The resolver pointer identifies the entry, since each entry owns exactly one. No match
        // means forgetAll() has cleared the entry while its resolver still existed, and the answer
        // is ignored.
        const auto entry = std::find_if(self->entries_.begin(), self->entries_.end(),
                                        [&](const Entry& candidate) { return candidate.resolver == resolver; });
        if (entry == self->entries_.end())
            return;
        if (event != AVAHI_RESOLVER_FOUND) {
            // Not answering within Avahi's time: the service is left out, as if it had not been seen.
            dnsSdLog().info("The service “{}” did not resolve: {}.", name,
                            detail::avahiErrorText(avahi_client_errno(self->client_)));
            // Frees the resolver as well, so the service stays out until the browser reports it as
            // new again.
            self->drop(entry);
            return;
        }
        ResolvedService service;
        // Avahi's interface numbers are signed, with -1 for unspecified; anything not positive
        // becomes 0, which stands for any interface.
        service.instance = {name, type, domain, interface > 0 ? static_cast<std::uint32_t>(interface) : 0u};
        service.hostName = hostName ? hostName : "";
        service.address = address ? detail::connectableAddress(*address, interface) : "";
        service.port = port;
        service.txt = detail::txtRecordOf(txt);
        (void)protocol;
        // A resolver stays active after its first answer and can report again. Only an answer that
        // differs, such as a new TXT record or port, goes on to the handler.
        if (entry->resolved == service)
            return;
        // Numbered at the first answer only, so a service that later changes its data keeps its
        // place in the list.
        if (!entry->resolved)
            entry->order = ++self->resolvedCount_;
        entry->resolved = std::move(service);
        self->deliver();
    }

    std::vector<Entry>::iterator find(const Key& key) {
        return std::find_if(entries_.begin(), entries_.end(), [&](const Entry& entry) { return entry.key == key; });
    }

    // Stops resolving an entry and tells the handler when that changes the results.
    void drop(std::vector<Entry>::iterator entry) {
        // Must be read before the erase, which destroys the entry. The handler is told after it,
        // so that the new list lacks the service; an entry that never resolved leaves silently.
        const bool wasListed = entry->resolved.has_value();
        avahi_service_resolver_free(entry->resolver);
        entries_.erase(entry);
        if (wasListed)
            deliver();
    }

    void forgetAll() {
        const bool anyListed = std::any_of(entries_.begin(), entries_.end(),
                                           [](const Entry& entry) { return entry.resolved.has_value(); });
        // The client frees the resolvers with itself; after a failure they answer no more.
        entries_.clear();
        if (anyListed)
            deliver();
    }

    // Hands the resolved services to the handler, one per instance (the first protocol that resolved it).
    void deliver() {
        // Points into entries_ to avoid copying, which holds because nothing adds or removes
        // entries while this runs.
        std::vector<const Entry*> listed;
        for (const auto& entry : entries_)
            if (entry.resolved)
                listed.push_back(&entry);
        std::sort(listed.begin(), listed.end(), [](const Entry* a, const Entry* b) { return a->order < b->order; });
        std::vector<ResolvedService> results;
        // The instance includes the interface but not the protocol. If a TV resolves on interface
        // 2 over IPv6 first (order 1) and IPv4 second (order 2), only the IPv6 result is listed;
        // when that one is dropped, the IPv4 one takes over. The same TV on interface 3 is a
        // result of its own.
        for (const auto* entry : listed)
            if (std::none_of(results.begin(), results.end(),
                             [&](const ResolvedService& other) { return other.instance == entry->resolved->instance; }))
                results.push_back(*entry->resolved);
        // `results` is a local list, so a handler that passes it to another thread has to copy it.
        handler_(results);
    }

    std::string type_;
    std::string domain_;
    ServiceBrowser::ResultsChanged handler_;
    AvahiThreadedPoll* poll_ = nullptr;
    AvahiClient* client_ = nullptr;
    ::AvahiServiceBrowser* browser_ = nullptr;  // Avahi's, not ours
    std::vector<Entry> entries_;
    std::uint64_t resolvedCount_ = 0;
};

}  // namespace

std::unique_ptr<ServiceBrowse> AvahiServiceBrowser::browse(std::string type, std::string domain,
                                                           ResultsChanged handler) {
    return std::make_unique<AvahiBrowse>(std::move(type), std::move(domain), std::move(handler));
}

}  // namespace vistagon
