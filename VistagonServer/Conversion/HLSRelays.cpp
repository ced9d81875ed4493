/*
 * Keeps the current relay of each television in two maps, from television to UUID and from UUID to
 * relay. Both change together under one lock, so a television's UUID leads to its registered
 * relay.
 */
#include "VistagonServer/Conversion/HLSRelays.h"

namespace vistagon {

std::optional<UUID> HLSRelays::relay(const std::string& television, std::shared_ptr<HLSRelay> relay) {
    std::lock_guard guard(lock_);
    if (const auto previous = byTelevision_.find(television); previous != byTelevision_.end()) {
        if (const auto entry = entries_.find(previous->second); entry != entries_.end()) {
            entry->second->close();
            entries_.erase(entry);
        }
        byTelevision_.erase(previous);
    }
    // A null relay just stops the television: its previous one is closed by now.
    if (!relay)
        return std::nullopt;
    // A stopped server serves nothing: a relay registered now would run unseen until the process ends.
    if (closed_) {
        relay->close();
        throw HLSRelayError(HLSRelayError::Kind::ended);
    }
    const auto id = UUID::random();
    byTelevision_.emplace(television, id);
    entries_.emplace(id, std::move(relay));
    return id;
}

std::shared_ptr<HLSRelay> HLSRelays::relay(const UUID& id) const {
    std::lock_guard guard(lock_);
    const auto found = entries_.find(id);
    // The caller shares ownership, so a relay replaced meanwhile stays alive until the request is
    // done with it.
    return found == entries_.end() ? nullptr : found->second;
}

void HLSRelays::closeAll() {
    std::lock_guard guard(lock_);
    closed_ = true;
    for (const auto& [id, relay] : entries_)
        relay->close();
    entries_.clear();
    byTelevision_.clear();
}

}  // namespace vistagon
