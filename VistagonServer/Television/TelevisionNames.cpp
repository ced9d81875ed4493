/*
 * Reads, applies and changes the custom television names held as one JSON object in the defaults.
 * Reading and applying both start from a fresh read of the setting, and a change rewrites the
 * whole object from the entries that were readable, so unreadable content has to be set aside
 * first.
 */
#include "VistagonServer/Television/TelevisionNames.h"

#include "Platform/Defaults.h"
#include "Platform/Text.h"
#include "VistagonServer/Television/detail/DamagedSetting.h"

namespace vistagon {

namespace {

struct StoredNames {
    std::map<std::string, std::string> names;
    /// The stored value when part of it could not be read.
    std::optional<nlohmann::json> damaged;
};

StoredNames readNames(Defaults& defaults) {
    StoredNames stored;
    const auto value = defaults.value(TelevisionNames::defaultsKey);
    if (!value)
        return stored;
    // A value that is no object yields no names at all, and the whole of it counts as damaged.
    if (!value->is_object()) {
        stored.damaged = *value;
        return stored;
    }
    // One bad entry does not stop the loop: {"a": "Den", "b": 5} gives the name for "a" and marks
    // the entire value, not just "b", as damaged.
    for (const auto& [key, name] : value->items()) {
        if (name.is_string())
            stored.names.emplace(key, name.get<std::string>());
        else
            stored.damaged = *value;
    }
    return stored;
}

}  // namespace

std::map<std::string, std::string> TelevisionNames::names(Defaults& defaults) { return readNames(defaults).names; }

std::vector<Television> TelevisionNames::apply(std::vector<Television> televisions, Defaults& defaults) {
    if (televisions.empty())
        return televisions;
    const auto table = names(defaults);
    for (auto& television : televisions) {
        const auto found = table.find(television.key());
        television.customName = found == table.end() ? std::nullopt : std::optional<std::string>(found->second);
    }
    return televisions;
}

Television TelevisionNames::setName(const std::optional<std::string>& name, const Television& television,
                                    Defaults& defaults) {
    auto stored = readNames(defaults);
    // Must come before setValue below, which overwrites the setting with the readable names alone.
    if (stored.damaged)
        detail::keepDamagedSetting(defaults, defaultsKey, std::move(*stored.damaged));
    const auto trimmed = name ? std::string(text::trimmedWhitespaceAndNewlines(*name)) : std::string();
    if (!trimmed.empty() && trimmed != television.deviceName)
        stored.names.insert_or_assign(television.key(), trimmed);
    else
        stored.names.erase(television.key());
    defaults.setValue(defaultsKey, nlohmann::json(stored.names));
    // Applied from the defaults just written, so the returned television carries what was stored,
    // or no custom name after an erase.
    return apply({television}, defaults).front();
}

}  // namespace vistagon
