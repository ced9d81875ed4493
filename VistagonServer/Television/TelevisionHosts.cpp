/*
 * Keeps a process-wide map from host text to identity key and model, and answers from it what the
 * television at a host can play. Registrations go through one locked loop, and a look-up copies
 * its entry out under the same lock before it resolves capabilities.
 */
#include "VistagonServer/Television/TelevisionHosts.h"

#include <map>
#include <mutex>

#include "Platform/Defaults.h"

namespace vistagon {

namespace {

struct HostEntry {
    std::string key;
    std::optional<std::string> model;
};

struct Table {
    std::mutex lock;
    std::map<std::string, HostEntry, std::less<>> entries;
};

// The static local is initialised once even when several threads make the first call together.
Table& table() {
    // Never destroyed: serving threads may still ask while the process exits.
    static Table* const instance = new Table();
    return *instance;
}

}  // namespace

void TelevisionHosts::registerHost(std::string_view host, std::string_view key, std::optional<std::string> model) {
    registerHosts({{std::string(host), std::string(key), std::move(model)}});
}

void TelevisionHosts::registerHosts(const std::vector<Registration>& registrations) {
    auto& instance = table();
    std::lock_guard guard(instance.lock);
    // Because the loop replaces entries in order, the last of two registrations for one host in
    // the same list wins.
    for (const auto& registration : registrations)
        if (!registration.host.empty())
            instance.entries.insert_or_assign(registration.host, HostEntry{registration.key, registration.model});
}

TelevisionCapabilities TelevisionHosts::playsDTS(const std::optional<std::string>& host, Defaults& defaults) {
    // A copy, not a reference: the entry may be replaced by another thread as soon as the guard's
    // scope ends, and the defaults are read after that.
    std::optional<HostEntry> entry;
    if (host) {
        auto& instance = table();
        std::lock_guard guard(instance.lock);
        if (const auto found = instance.entries.find(*host); found != instance.entries.end())
            entry = found->second;
    }
    if (entry)
        return resolve(entry->key, entry->model, defaults);
    return TelevisionCapabilities::standard(defaults);
}

TelevisionCapabilities TelevisionHosts::resolve(std::string_view key, const std::optional<std::string>& model,
                                                Defaults& defaults) {
    return TelevisionCapabilities::resolve(key, model, defaults);
}

}  // namespace vistagon
