/*
 * Finds an IPv4 address that devices on the local network can use to reach this machine. The
 * system's interface list and the kernel's routing table are read into plain values, and pure
 * functions then choose among them: first the interfaces of default routes by metric, then names
 * typical of wired and wireless adapters. A caller's preferred addresses go ahead of that choice,
 * but only while the machine holds them. No state is kept between calls.
 */
#include "VistagonServer/Server/LocalNetworkAddress.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <cstdint>
#include <sstream>

#include <ifaddrs.h>
#include <net/if.h>
#include <net/route.h>
#include <netdb.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include "Platform/AtomicFile.h"
#include "Platform/Text.h"

namespace vistagon::server {
namespace {

// Loopback, tunnels, VPNs, containers and virtual bridges: TVs on the local network cannot reach them.
constexpr std::array excludedPrefixes{"tun", "tap", "wg", "docker", "br-", "virbr", "veth"};
// Consulted only when no default route gives a usable interface. A ppp0 is therefore chosen when
// it carries the default route, and never by its name alone.
constexpr std::array localNetworkPrefixes{"en", "eth", "wl"};

bool startsWithAny(std::string_view name, const auto& prefixes) {
    return std::any_of(prefixes.begin(), prefixes.end(),
                       [name](std::string_view prefix) { return name.starts_with(prefix); });
}

bool usable(const LocalNetworkAddress::Interface& entry) {
    return (entry.flags & IFF_UP) != 0 && (entry.flags & IFF_LOOPBACK) == 0 && entry.name != "lo"
           && !startsWithAny(entry.name, excludedPrefixes);
}

// Gives nothing unless the whole field is hexadecimal, since from_chars stops quietly at the first
// foreign character: "0003" gives 3, "00x3" and an empty field give nothing.
std::optional<std::uint32_t> hexField(std::string_view field) {
    std::uint32_t value = 0;
    const auto [end, error] = std::from_chars(field.data(), field.data() + field.size(), value, 16);
    if (error != std::errc() || end != field.data() + field.size())
        return std::nullopt;
    return value;
}

// Far beyond any routing table.
constexpr std::size_t routeTableLimit = 16 * 1024 * 1024;

// An absent or unreadable table becomes an empty text, which yields no default routes, so the
// choice falls back to interface names instead of failing.
std::string procNetRoute() {
    try {
        return AtomicFile::readIfPresent("/proc/net/route", routeTableLimit).value_or("");
    } catch (const FileReadError&) {
        return {};
    }
}

}  // namespace

std::vector<LocalNetworkAddress::Interface> LocalNetworkAddress::interfaces() {
    std::vector<Interface> result;
    ifaddrs* list = nullptr;
    if (::getifaddrs(&list) != 0)
        return result;
    for (const ifaddrs* entry = list; entry != nullptr; entry = entry->ifa_next) {
        // getifaddrs also lists interfaces without an address, with a null ifa_addr, so that test
        // has to come before the family is read.
        if (entry->ifa_addr == nullptr || entry->ifa_addr->sa_family != AF_INET || (entry->ifa_flags & IFF_UP) == 0)
            continue;
        std::array<char, NI_MAXHOST> host{};
        if (::getnameinfo(entry->ifa_addr, sizeof(sockaddr_in), host.data(), host.size(), nullptr, 0, NI_NUMERICHOST)
            != 0)
            continue;
        // Name and address are copied into strings here, because the list's memory is released
        // after the loop.
        result.push_back({entry->ifa_name, host.data(), entry->ifa_flags});
    }
    ::freeifaddrs(list);
    return result;
}

std::optional<std::string> LocalNetworkAddress::current() {
    return choose(interfaces(), defaultRouteInterfaces(procNetRoute()));
}

std::optional<std::string> LocalNetworkAddress::current(const std::vector<std::string>& preferring) {
    if (auto own = firstOwnAddress(preferring, interfaces()))
        return own;
    return current();
}

std::vector<std::string> LocalNetworkAddress::defaultRouteInterfaces(std::string_view procNetRoute) {
    struct Route {
        std::string name;
        std::uint32_t metric;
    };
    std::vector<Route> routes;
    std::istringstream lines{std::string(procNetRoute)};
    std::string line;
    // Columns: Iface Destination Gateway Flags RefCnt Use Metric Mask …; the first line names them.
    std::getline(lines, line);
    while (std::getline(lines, line)) {
        std::istringstream fields(line);
        std::array<std::string, 8> field;
        for (auto& value : field)
            fields >> value;
        // A row with fewer than eight columns leaves the stream failed and is skipped; blank lines
        // go the same way.
        if (!fields)
            continue;
        // Destination, flags and mask are printed in hexadecimal, while the metric is decimal and
        // is parsed separately below.
        const auto destination = hexField(field[1]), flags = hexField(field[3]), mask = hexField(field[7]);
        std::uint32_t metric = 0;
        const auto [end, error] = std::from_chars(field[6].data(), field[6].data() + field[6].size(), metric);
        if (!destination || !flags || !mask || error != std::errc() || end != field[6].data() + field[6].size())
            continue;
        // A default route has both destination and mask zero, and zero reads the same in any byte
        // order. A row with 00000000, flags 0003 and mask 00000000 counts, since RTF_UP is bit 1;
        // with flags 0002 it would not.
        if (*destination == 0 && *mask == 0 && (*flags & RTF_UP) != 0)
            routes.push_back({field[0], metric});
    }
    // Stable, so routes of equal metric keep the table's order. With wlan0 at 600 and eth0 at 100,
    // eth0 comes first.
    std::stable_sort(routes.begin(), routes.end(),
                     [](const Route& left, const Route& right) { return left.metric < right.metric; });
    std::vector<std::string> names;
    for (auto& route : routes)
        names.push_back(std::move(route.name));
    return names;
}

std::optional<std::string> LocalNetworkAddress::choose(const std::vector<Interface>& interfaces,
                                                       const std::vector<std::string>& defaultRouteInterfaces) {
    // The route order decides, not the interface order. A default route over tun0 or over an
    // interface that is down is passed over, and the next route gets its turn.
    for (const auto& routed : defaultRouteInterfaces) {
        const auto entry = std::find_if(interfaces.begin(), interfaces.end(), [&](const Interface& candidate) {
            return candidate.name == routed && usable(candidate);
        });
        if (entry != interfaces.end())
            return entry->address;
    }
    const auto entry = std::find_if(interfaces.begin(), interfaces.end(), [](const Interface& candidate) {
        return usable(candidate) && startsWithAny(candidate.name, localNetworkPrefixes);
    });
    if (entry != interfaces.end())
        return entry->address;
    return std::nullopt;
}

std::optional<std::string> LocalNetworkAddress::firstOwnAddress(const std::vector<std::string>& candidates,
                                                                const std::vector<Interface>& interfaces) {
    // The order of the candidates decides. Interface names are not checked here, so a tunnel's or
    // loopback address is accepted when a caller asks for it explicitly.
    for (const auto& candidate : candidates) {
        const auto address = text::trimmedWhitespaceAndNewlines(candidate);
        if (address.empty())
            continue;
        const auto own = std::find_if(interfaces.begin(), interfaces.end(), [address](const Interface& entry) {
            return (entry.flags & IFF_UP) != 0 && entry.address == address;
        });
        if (own != interfaces.end())
            return std::string(address);
    }
    return std::nullopt;
}

}  // namespace vistagon::server
