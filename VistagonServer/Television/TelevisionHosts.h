#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "VistagonServer/Media/TelevisionCapabilities.h"

namespace vistagon {

class Defaults;
struct Television;

/// Which UPnP TV sits behind a network host, for the media server, which sees only the address a request comes
/// from. One process-wide table under its own lock; entries are added or replaced, never removed, never stored.
class TelevisionHosts {
public:
    TelevisionHosts() = delete;

    /// Remembers `host` (as the TV's control URL names it) as the TV with this identity key and model; a later
    /// registration of the same host wins. (`register` itself is a reserved word in C++.)
    static void registerHost(std::string_view host, std::string_view key, std::optional<std::string> model);

    /// One host and the TV behind it.
    struct Registration {
        std::string host;
        std::string key;
        std::optional<std::string> model;
    };
    /// Several at once, in order, under one hold of the lock; empty hosts are skipped.
    static void registerHosts(const std::vector<Registration>& registrations);

    /// Registers the control-URL host of each UPnP TV in list order, all under the lock at once; Cast receivers
    /// and URLs without a host are skipped.
    static void registerTelevisions(const std::vector<Television>& televisions);

    /// What the TV at `host` plays: for a registered host its capabilities (the global DTS default, then the
    /// user's override for its identity key); otherwise DTS from the "televisionsPlayDTS" default and no UHD.
    /// Hosts compare as texts. The defaults are read after the table's lock is released. Never throws.
    static TelevisionCapabilities playsDTS(const std::optional<std::string>& host, Defaults& defaults);

    /// The capabilities of one TV: `TelevisionCapabilities::resolve`.
    static TelevisionCapabilities resolve(std::string_view key, const std::optional<std::string>& model,
                                          Defaults& defaults);
};

}  // namespace vistagon
