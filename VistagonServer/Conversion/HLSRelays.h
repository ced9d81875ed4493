#pragma once

#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "Platform/UUID.h"
#include "VistagonServer/Conversion/HLSRelay.h"

namespace vistagon {

/// The media server's relays, at most one per TV (keyed by its device URL), each named by a UUID in its link.
/// Thread-safe; relays are closed while the registry's lock is held, so its lock always comes before a relay's.
class HLSRelays {
public:
    /// Closes and forgets the TV's previous relay, then registers `relay` (if any) under a new UUID and returns
    /// that UUID. Every registration gets a new UUID, even for the same link. After `closeAll` a relay is closed
    /// instead and `HLSRelayError` ended thrown.
    std::optional<UUID> relay(const std::string& television, std::shared_ptr<HLSRelay> relay);
    /// The registered relay with that UUID.
    std::shared_ptr<HLSRelay> relay(const UUID& id) const;
    /// Closes every relay and empties the registry for good; the media server does this when it stops.
    void closeAll();

private:
    mutable std::mutex lock_;
    std::map<UUID, std::shared_ptr<HLSRelay>> entries_;
    std::map<std::string, UUID> byTelevision_;
    bool closed_ = false;
};

}  // namespace vistagon
