#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "VistagonServer/UPnP/SSDPSearchMessages.h"

// The SSDP messages a UPnP root device sends and the one it reads, as pure functions over text.
namespace vistagon::server::ssdp {

using vistagon::upnp::ssdp::groupAddress;
using vistagon::upnp::ssdp::port;
/// A received datagram of this many bytes may have been cut short, so it is not read.
inline constexpr std::size_t datagramLimit = 4096;

/// What a device announces; fixed for the life of one responder.
struct Advertisement {
    /// The absolute URL of the device description.
    std::string location;
    /// The unique device name, already beginning with "uuid:".
    std::string uuid;
    /// The SERVER header's value.
    std::string server;
    /// The search targets beyond the two every root device has, in the order they are announced.
    std::vector<std::string> targets;
};

/// "upnp:rootdevice", the unique device name, then the advertisement's own targets in their order.
std::vector<std::string> targetList(const Advertisement& advertisement);

/// The USN of a target: the unique device name alone for itself, otherwise the name, "::" and the target.
std::string uniqueServiceName(std::string_view uuid, std::string_view target);

/// The search target of an M-SEARCH request: the trimmed value of its first ST line. Nothing for a datagram
/// that is not UTF-8, not an M-SEARCH (the method in any letter case), or has no ST line.
std::optional<std::string> searchTarget(std::string_view datagram);

/// The unicast answer for one matched target.
std::string answer(const Advertisement& advertisement, std::string_view target);

/// The answers to a search target, in the order of the target list: one per target for "ssdp:all",
/// otherwise one for the target it equals exactly (letter case counts), or none.
std::vector<std::string> answers(const Advertisement& advertisement, std::string_view searchTarget);

/// The "ssdp:alive" NOTIFY of one target.
std::string announcement(const Advertisement& advertisement, std::string_view target);

/// One announcement cycle: a NOTIFY for each target of the list, in its order.
std::vector<std::string> announcements(const Advertisement& advertisement);

}  // namespace vistagon::server::ssdp
