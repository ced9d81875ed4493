#include "VistagonServer/Television/TelevisionHosts.h"

#include <map>
#include <mutex>

#include "Platform/Defaults.h"

namespace vistagon {

namespace {

struct Entry {
    std::string key;
    std::optional<std::string> model;
};

struct Table {
    std::mutex lock;
    std::map<std::string, Entry, std::less<>> entries;
};

Table& table() {
    // Never destroyed: serving threads may still ask while the process exits.
    static Table* const instance = new Table();
    return *instance;
}

}  // namespace

void TelevisionHosts::registerHost(std::string_view host, std::string_view key, std::optional<std::string> model) {
    if (host.empty())
        return;
    auto& instance = table();
    std::lock_guard guard(instance.lock);
    instance.entries.insert_or_assign(std::string(host), Entry{std::string(key), std::move(model)});
}

TelevisionCapabilities TelevisionHosts::playsDTS(const std::optional<std::string>& host, Defaults& defaults) {
    std::optional<Entry> entry;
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

TelevisionCapabilities TelevisionHosts::resolve(std::string_view key, const std::optional<std::string>&,
                                                Defaults& defaults) {
    // The guess from the model code belongs with the TV settings; until it exists a model says nothing.
    TelevisionCapabilities capabilities = TelevisionCapabilities::standard(defaults);
    try {
        const auto overrides = defaults.value("televisionCapabilities");
        if (!overrides || !overrides->is_object())
            return capabilities;
        const auto found = overrides->find(std::string(key));
        if (found == overrides->end() || !found->is_object())
            return capabilities;
        for (const auto& [name, value] : found->items())
            if (!value.is_boolean())
                return capabilities;  // not a dictionary of text to Boolean: no override
        if (const auto dts = found->find("playsDTS"); dts != found->end())
            capabilities.playsDTS = dts->get<bool>();
        if (const auto uhd = found->find("playsUHD"); uhd != found->end())
            capabilities.playsUHD = uhd->get<bool>();
    } catch (...) {
    }
    return capabilities;
}

}  // namespace vistagon
