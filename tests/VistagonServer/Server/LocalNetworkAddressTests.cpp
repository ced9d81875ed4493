/*
 * Checks how the server picks the IPv4 address it uses on the local network. Most cases pass
 * made-up interface lists and routing tables to the separate steps, `choose`,
 * `defaultRouteInterfaces` and `firstOwnAddress`, so results don't depend on the machine. The last
 * test runs `interfaces` and `current` on the real system and checks rules that hold whatever its
 * network looks like.
 */
#include "VistagonServer/Server/LocalNetworkAddress.h"

#include <gtest/gtest.h>

#include <net/if.h>

namespace vistagon::server {
namespace {

using Interface = LocalNetworkAddress::Interface;
using Interfaces = std::vector<Interface>;
using Names = std::vector<std::string>;

constexpr unsigned up = IFF_UP | IFF_RUNNING | IFF_BROADCAST | IFF_MULTICAST;
constexpr unsigned loopback = IFF_UP | IFF_RUNNING | IFF_LOOPBACK;
// The point-to-point flag marks a VPN-like link in these cases.
constexpr unsigned tunnel = IFF_UP | IFF_RUNNING | IFF_POINTOPOINT;

const Interface lo{"lo", "127.0.0.1", loopback};

TEST(LocalNetworkAddress, CurrentChoosesTheDefaultRouteElseTheFirstLocalNetworkInterface) {
    // `interfaces` is in system order and `defaultRoutes` in order of preference; both orders
    // affect the result.
    struct Case {
        const char* name;
        Interfaces interfaces;
        Names defaultRoutes;
        std::optional<std::string> expected;
    };
    // Default routes are tried in turn, then interfaces in listed order: wlan0 beats enp3s0 in the
    // second case because it comes first, not because of its prefix. Flags alone don't decide.
    // docker0 and lan0 both carry `up` and hold the default route, yet docker0 is refused and lan0
    // taken, so the name counts too. A route to an interface that is not in the list, such as
    // eth1, falls through to the second step.
    const std::vector<Case> cases{
        {"the default route's interface, though listed last",
         {lo, {"eth0", "10.0.0.5", up}, {"wlp2s0", "192.168.1.20", up}},
         {"wlp2s0"},
         "192.168.1.20"},
        {"no default route: the first en*, eth* or wl*",
         {lo, {"docker0", "172.17.0.1", up}, {"wlan0", "192.168.1.21", up}, {"enp3s0", "192.168.1.22", up}},
         {},
         "192.168.1.21"},
        {"an interface that is not up is passed over",
         {{"eth0", "10.0.0.5", IFF_BROADCAST}, {"wlan0", "192.168.1.20", up}},
         {"eth0"},
         "192.168.1.20"},
        {"a VPN holding the default route is passed over",
         {lo, {"wg0", "10.8.0.2", tunnel}, {"enp3s0", "192.168.1.22", up}},
         {"wg0", "enp3s0"},
         "192.168.1.22"},
        {"a default route on a bridge with an odd name is taken",
         {lo, {"lan0", "192.168.7.1", up}, {"eth0", "10.0.0.5", up}},
         {"lan0"},
         "192.168.7.1"},
        {"the first address of an interface with two",
         {{"eth0", "10.0.0.5", up}, {"eth0", "10.0.0.6", up}},
         {"eth0"},
         "10.0.0.5"},
        {"only loopback and a tunnel", {lo, {"tun0", "10.8.0.6", tunnel}}, {"tun0"}, std::nullopt},
        {"only virtual bridges and containers",
         {{"virbr0", "192.168.122.1", up},
          {"br-1a2b3c", "172.18.0.1", up},
          {"veth12ab", "169.254.3.1", up},
          {"tap0", "10.9.0.1", up},
          {"docker0", "172.17.0.1", up}},
         {"docker0"},
         std::nullopt},
        {"loopback holding the default route", {lo}, {"lo"}, std::nullopt},
        {"a default route to an interface without IPv4", {{"eth0", "10.0.0.5", up}}, {"eth1"}, "10.0.0.5"},
        {"no interfaces", {}, {}, std::nullopt},
    };
    for (const auto& item : cases)
        EXPECT_EQ(LocalNetworkAddress::choose(item.interfaces, item.defaultRoutes), item.expected) << item.name;
}

TEST(LocalNetworkAddress, DefaultRoutesComeFromProcNetRouteByMetric) {
    const std::string table = "Iface\tDestination\tGateway \tFlags\tRefCnt\tUse\tMetric\tMask\t\tMTU\tWindow\tIRTT\n"
                              "wlan0\t00000000\t0101A8C0\t0003\t0\t0\t600\t00000000\t0\t0\t0\n"
                              "eth0\t00000000\t0100000A\t0003\t0\t0\t100\t00000000\t0\t0\t0\n"
                              "eth0\t0000000A\t00000000\t0001\t0\t0\t100\t00FFFFFF\t0\t0\t0\n"
                              "tun0\t00000000\t00000000\t0000\t0\t0\t50\t00000000\t0\t0\t0\n"  // not up
                              "wg0\t00000000\t00000000\t0001\t0\t0\t0\t00000080\t0\t0\t0\n"  // 0.0.0.0/1, not a default
                              "bad\tzz\t00000000\t0003\t0\t0\t0\t00000000\t0\t0\t0\n"
                              "short\t00000000\t0003\n"
                              "\n";
    EXPECT_EQ(LocalNetworkAddress::defaultRouteInterfaces(table), (Names{"eth0", "wlan0"}));
    EXPECT_TRUE(LocalNetworkAddress::defaultRouteInterfaces("").empty());
    EXPECT_TRUE(LocalNetworkAddress::defaultRouteInterfaces("Iface\tDestination\n").empty());
}

TEST(LocalNetworkAddress, PreferredCandidateIsAnyOwnAddressTrimmed) {
    // eth1 lacks `IFF_UP`, so its address does not count as the machine's own.
    const Interfaces interfaces{lo, {"wlan0", "192.168.1.20", up}, {"eth1", "10.0.0.7", IFF_BROADCAST}};
    struct Case {
        const char* name;
        Names candidates;
        std::optional<std::string> expected;
    };
    // Candidates are tried in order and the result is the trimmed text. The no-break and wide
    // spaces take several bytes in UTF-8, so trimming byte by byte with `isspace` would miss them.
    const std::vector<Case> cases{
        {"trailing line break", {"192.168.1.20\n"}, "192.168.1.20"},
        {"loopback is an address of this machine", {"127.0.0.1"}, "127.0.0.1"},
        {"a stale address is passed over", {"192.168.0.99", " 192.168.1.20 "}, "192.168.1.20"},
        {"an interface that is down does not count", {"10.0.0.7"}, std::nullopt},
        {"no-break and wide spaces", {"\u00A0192.168.1.20\u3000"}, "192.168.1.20"},
        {"blank and empty candidates", {"", " \t\r\n", "\u00A0"}, std::nullopt},
        {"no candidates", {}, std::nullopt},
    };
    for (const auto& item : cases)
        EXPECT_EQ(LocalNetworkAddress::firstOwnAddress(item.candidates, interfaces), item.expected) << item.name;
}

TEST(LocalNetworkAddress, ThisMachineHasLoopbackAndPrefersIt) {
    const auto interfaces = LocalNetworkAddress::interfaces();
    const bool hasLoopback = std::any_of(interfaces.begin(), interfaces.end(),
                                         [](const Interface& entry) { return entry.address == "127.0.0.1"; });
    if (!hasLoopback)
        GTEST_SKIP() << "this machine's loopback interface has no 127.0.0.1";
    EXPECT_EQ(LocalNetworkAddress::current({"127.0.0.1\n"}), "127.0.0.1");
    // A preferred address that the machine does not have must give the same result as no
    // preference.
    EXPECT_EQ(LocalNetworkAddress::current({"203.0.113.254"}), LocalNetworkAddress::current());
    // `interfaces` itself leaves out those that are down.
    for (const auto& entry : interfaces)
        EXPECT_NE(entry.flags & IFF_UP, 0u) << entry.name;
    // Loopback is used on request only. A machine without a network gives an empty optional, which
    // passes as well.
    EXPECT_NE(LocalNetworkAddress::current(), "127.0.0.1");
}

}  // namespace
}  // namespace vistagon::server
