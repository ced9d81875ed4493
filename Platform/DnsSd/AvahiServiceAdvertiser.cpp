/*
 * Announces one service through Avahi and keeps it announced across name collisions and daemon
 * restarts. Avahi's state callbacks drive the work: once the daemon is running, clientChanged
 * calls addServices, which fills an entry group and commits it, and groupChanged reports the
 * outcome or renames and adds again. These callbacks first run on the constructing thread, inside
 * avahi_client_new, and on Avahi's own thread once the poll has started. registration_ holds the
 * current name and TXT record, so a later registration continues from them. Other threads reach
 * the state only through updateTxt, under the poll lock, and name(), under nameLock_.
 */
#include "Platform/DnsSd/AvahiServiceAdvertiser.h"

#include <mutex>
#include <optional>
#include <string>
#include <utility>

#include <avahi-client/client.h>
#include <avahi-client/publish.h>
#include <avahi-common/error.h>
#include <avahi-common/strlst.h>
#include <avahi-common/thread-watch.h>

#include "Platform/DnsSd/detail/AvahiSupport.h"

namespace vistagon {
namespace {

using detail::dnsSdLog;

// The registration's state lives on Avahi's thread; its lock (`avahi_threaded_poll_lock`) guards it from others.
class AvahiAdvertisement final : public ServiceAdvertisement {
public:
    // Builds poll, client and first registration in that order and starts the thread last, so the
    // callbacks up to then need no lock. The name is cut first, because the daemon refuses names
    // over 63 bytes.
    explicit AvahiAdvertisement(ServiceRegistration registration) : registration_(std::move(registration)) {
        registration_.name = DnsSd::fittingServiceName(registration_.name);
        name_ = registration_.name;
        poll_ = avahi_threaded_poll_new();
        if (!poll_)
            throw DnsSdError("The service could not be announced because Avahi’s event loop could not start.");
        int error = 0;
        // Called back at once with the daemon's state: the services are added from there.
        client_ = avahi_client_new(avahi_threaded_poll_get(poll_), AvahiClientFlags(0),
                                   &AvahiAdvertisement::clientChanged, this, &error);
        if (!client_) {
            // The destructor does not run when a constructor throws, so each failing step frees by
            // hand what was made before it.
            avahi_threaded_poll_free(poll_);
            // Without a system bus there is no daemon either.
            throw DnsSdError(error == AVAHI_ERR_NO_DAEMON || error == AVAHI_ERR_DBUS_ERROR
                                 ? "The service could not be announced because the mDNS daemon is not running."
                                 : "The service could not be announced: " + detail::avahiErrorText(error) + ".");
        }
        // Set when the callback inside avahi_client_new has already failed to add the services.
        // Only here does a failure become an exception; one that happens after construction is
        // logged by fail() and nothing more.
        if (failure_) {
            avahi_client_free(client_);
            avahi_threaded_poll_free(poll_);
            throw DnsSdError("The service “" + registration_.name + "” could not be announced: " + *failure_ + ".");
        }
        if (avahi_threaded_poll_start(poll_) < 0) {
            avahi_client_free(client_);
            avahi_threaded_poll_free(poll_);
            throw DnsSdError("The service could not be announced because Avahi’s thread could not start.");
        }
    }

    // The thread has to stop first: afterwards no callback can run, so client and poll can be
    // freed without the lock. client_ is null when reconnecting after a daemon restart failed.
    ~AvahiAdvertisement() override {
        avahi_threaded_poll_stop(poll_);
        // Freeing the client frees its entry group, which withdraws the announcement.
        if (client_)
            avahi_client_free(client_);
        avahi_threaded_poll_free(poll_);
    }

    AvahiAdvertisement(const AvahiAdvertisement&) = delete;
    AvahiAdvertisement& operator=(const AvahiAdvertisement&) = delete;

    // Uses its own small lock instead of the poll lock, so a caller does not wait for Avahi's
    // event loop to finish its callbacks.
    std::string name() const override {
        const std::lock_guard held(nameLock_);
        return name_;
    }

    // Stores the record even when nothing is registered at the moment, for example while the
    // daemon is away; the next addServices then announces it. With a filled group the record is
    // replaced in place, without withdrawing the service.
    void updateTxt(TxtRecord txt) override {
        avahi_threaded_poll_lock(poll_);
        registration_.txt = std::move(txt);
        if (group_ && !avahi_entry_group_is_empty(group_)) {
            AvahiStringList* list = detail::avahiStringList(registration_.txt);
            const int result = avahi_entry_group_update_service_txt_strlst(
                group_, AVAHI_IF_UNSPEC, AVAHI_PROTO_UNSPEC, AvahiPublishFlags(0), registration_.name.c_str(),
                registration_.type.c_str(), domain(), list);
            avahi_string_list_free(list);
            if (result < 0)
                dnsSdLog().error("The TXT record of “{}” could not be updated: {}.", registration_.name,
                                 detail::avahiErrorText(result));
        }
        avahi_threaded_poll_unlock(poll_);
    }

private:
    const char* domain() const { return registration_.domain.empty() ? nullptr : registration_.domain.c_str(); }

    // registration_.name is the working copy for code that runs on Avahi's thread or holds the
    // poll lock; name_ is its copy for name(). Both must change together, and only the second
    // needs nameLock_.
    void rename() {
        registration_.name = DnsSd::alternativeServiceName(registration_.name);
        const std::lock_guard held(nameLock_);
        name_ = registration_.name;
    }

    // Adds the service to the (empty) entry group under its current name, renaming while the name is taken here.
    void addServices(AvahiClient* client) {
        if (!group_) {
            // Uses the `client` passed in rather than client_, which is still null while the
            // constructor is inside avahi_client_new.
            group_ = avahi_entry_group_new(client, &AvahiAdvertisement::groupChanged, this);
            if (!group_) {
                fail(avahi_client_errno(client));
                return;
            }
        }
        // A filled group is already registered or on its way; adding the service again would
        // collide with itself. Callers that want a new registration must reset the group first.
        if (!avahi_entry_group_is_empty(group_))
            return;
        AvahiStringList* list = detail::avahiStringList(registration_.txt);
        int result = 0;
        // A name another program of this machine announces collides at once; other hosts' collide later.
        for (int attempt = 0; attempt < 100; ++attempt) {
            result = avahi_entry_group_add_service_strlst(
                group_, AVAHI_IF_UNSPEC, AVAHI_PROTO_UNSPEC, AvahiPublishFlags(0), registration_.name.c_str(),
                registration_.type.c_str(), domain(), nullptr, registration_.port, list);
            if (result != AVAHI_ERR_COLLISION)
                break;
            rename();
        }
        avahi_string_list_free(list);
        if (result >= 0)
            result = avahi_entry_group_commit(group_);
        if (result < 0) {
            // Leaves the group empty, so that a later running state can try again instead of
            // returning early above.
            avahi_entry_group_reset(group_);
            fail(result);
        }
    }

    void fail(int error) {
        failure_ = detail::avahiErrorText(error);
        dnsSdLog().error("The service “{}” could not be announced: {}.", registration_.name, *failure_);
    }

    static void groupChanged(AvahiEntryGroup* group, AvahiEntryGroupState state, void* context) {
        auto* self = static_cast<AvahiAdvertisement*>(context);
        switch (state) {
        case AVAHI_ENTRY_GROUP_ESTABLISHED:
            dnsSdLog().info("Announced “{}” as {}.", self->registration_.name, self->registration_.type);
            return;
        case AVAHI_ENTRY_GROUP_COLLISION:
            // Another host announces the name: take the next one, as Bonjour does for a registration without flags.
            self->rename();
            dnsSdLog().notice("The service name was taken on the network; announcing as “{}”.",
                              self->registration_.name);
            // The reset must come before addServices, which does nothing while the group still
            // holds the entry with the old name.
            avahi_entry_group_reset(group);
            self->addServices(avahi_entry_group_get_client(group));
            return;
        case AVAHI_ENTRY_GROUP_FAILURE: self->fail(avahi_client_errno(avahi_entry_group_get_client(group))); return;
        case AVAHI_ENTRY_GROUP_UNCOMMITED:
        case AVAHI_ENTRY_GROUP_REGISTERING: return;
        }
    }

    static void clientChanged(AvahiClient* client, AvahiClientState state, void* context) {
        auto* self = static_cast<AvahiAdvertisement*>(context);
        switch (state) {
        case AVAHI_CLIENT_S_RUNNING: self->addServices(client); return;
        case AVAHI_CLIENT_S_COLLISION:
        case AVAHI_CLIENT_S_REGISTERING:
            // The host's own name is being (re)registered: the service follows once it is running again.
            if (self->group_)
                avahi_entry_group_reset(self->group_);
            return;
        case AVAHI_CLIENT_FAILURE:
            // client_ is null while the constructor's avahi_client_new is still running. A failure
            // at that point goes to fail() and from there to the constructor's exception, instead
            // of starting a wait for the daemon.
            if (avahi_client_errno(client) == AVAHI_ERR_DISCONNECTED && self->client_) {
                // The daemon went away (a restart): wait for it and announce again. The group goes with the client.
                dnsSdLog().notice("The mDNS daemon went away; “{}” is announced again when it returns.",
                                  self->registration_.name);
                avahi_client_free(self->client_);
                // The freed client took the group along; clearing the pointer makes addServices
                // create a new one on the new client.
                self->group_ = nullptr;
                int error = 0;
                // AVAHI_CLIENT_NO_FAIL lets the client be created without a daemon. It stays in
                // the connecting state until one appears, and then the running state registers the
                // service under its latest name and TXT record.
                self->client_ = avahi_client_new(avahi_threaded_poll_get(self->poll_), AVAHI_CLIENT_NO_FAIL,
                                                 &AvahiAdvertisement::clientChanged, self, &error);
                if (!self->client_)
                    self->fail(error);
                return;
            }
            self->fail(avahi_client_errno(client));
            return;
        case AVAHI_CLIENT_CONNECTING: return;
        }
    }

    ServiceRegistration registration_;
    mutable std::mutex nameLock_;
    std::string name_;
    std::optional<std::string> failure_;
    AvahiThreadedPoll* poll_ = nullptr;
    AvahiClient* client_ = nullptr;
    AvahiEntryGroup* group_ = nullptr;
};

}  // namespace

std::unique_ptr<ServiceAdvertisement> AvahiServiceAdvertiser::advertise(ServiceRegistration registration) {
    return std::make_unique<AvahiAdvertisement>(std::move(registration));
}

}  // namespace vistagon
