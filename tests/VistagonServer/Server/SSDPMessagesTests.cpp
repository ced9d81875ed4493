/*
 * Pins down the discovery text at both ends: which search target is read from a received datagram,
 * and which answers and announcements are written for one advertised device. The functions under
 * test work on strings and the shared advertisement alone, so no socket is opened. What
 * searchTarget extracts is the kind of value that answers takes. Answers and announcements both
 * start with the root device and the bare UUID and then go on to the advertised types, which makes
 * five messages here.
 */
#include "VistagonServer/Server/SSDPMessages.h"

#include <gtest/gtest.h>

namespace vistagon::server::ssdp {
namespace {

// The list holds one device type and two services. Together with the root device and the UUID,
// which the code adds itself, they give the count of 5 that the tests below expect.
const Advertisement server{
    "http://192.168.1.20:8200/device.xml",
    "uuid:4d696e69-444c-164e-9d41-b827eb54e1a3",
    "Linux UPnP/1.0 Vistagon/0.1",
    {"urn:schemas-upnp-org:device:MediaServer:1", "urn:schemas-upnp-org:service:ContentDirectory:1",
     "urn:schemas-upnp-org:service:ConnectionManager:1"},
};
// Must stay below server: objects of one file are initialised in the order they are written, and
// this one copies from it.
const std::string uuid = server.uuid;

// An absent target and an empty one differ: std::nullopt means that the datagram is no usable
// search, while an ST line without a value still yields an empty string.
TEST(SSDPMessages, SearchTargetIsTheTrimmedValueOfTheFirstSTLineOfAnMSearch) {
    struct Case {
        const char* name;
        std::string datagram;
        std::optional<std::string> target;
    };
    // Two literals depend on C++ rules. The long s (bytes C5 BF) is cut off from "EARCH" because a
    // hex escape would swallow the following E and A as digits. The last case passes its length,
    // 19 + 2 + 4 + 3 + 2 = 30, since a plain literal would end at the zero byte.
    const std::vector<Case> cases{
        {"plain",
         "M-SEARCH * HTTP/1.1\r\nHOST: 239.255.255.250:1900\r\nMAN: \"ssdp:discover\"\r\nMX: 2\r\nST: ssdp:all\r\n\r\n",
         "ssdp:all"},
        {"lower-case method, mixed-case name, no blank", "m-search * HTTP/1.1\r\nsT:upnp:rootdevice\r\n\r\n",
         "upnp:rootdevice"},
        {"blanks and tabs trimmed", "M-Search * HTTP/1.1\r\nST: \t urn:x:y \t\r\n", "urn:x:y"},
        {"first of two ST lines", "M-SEARCH * HTTP/1.1\r\nST: first\r\nST: second\r\n\r\n", "first"},
        {"empty value", "M-SEARCH * HTTP/1.1\r\nST:\r\n\r\n", ""},
        {"last line without line end", "M-SEARCH * HTTP/1.1\r\nST: ssdp:all", "ssdp:all"},
        {"no ST line", "M-SEARCH * HTTP/1.1\r\nMAN: \"ssdp:discover\"\r\nMX: 2\r\n\r\n", std::nullopt},
        {"ST only inside another header", "M-SEARCH * HTTP/1.1\r\nX-ST: ssdp:all\r\n\r\n", std::nullopt},
        {"lines ended by LF alone", "M-SEARCH * HTTP/1.1\nST: ssdp:all\n\n", std::nullopt},
        {"a NOTIFY", "NOTIFY * HTTP/1.1\r\nNT: upnp:rootdevice\r\nST: ssdp:all\r\n\r\n", std::nullopt},
        {"an answer", "HTTP/1.1 200 OK\r\nST: ssdp:all\r\n\r\n", std::nullopt},
        {"method without its blank", "M-SEARCH\r\nST: ssdp:all\r\n\r\n", std::nullopt},
        {"long s is no S",
         "M-\xC5\xBF"
         "EARCH * HTTP/1.1\r\nST: ssdp:all\r\n\r\n",
         std::nullopt},
        {"not UTF-8", "M-SEARCH * HTTP/1.1\r\nST: ssdp:all\xff\r\n\r\n", std::nullopt},
        {"empty", "", std::nullopt},
        {"zero bytes", std::string("M-SEARCH * HTTP/1.1\r\nST: a\0b\r\n", 30), std::string("a\0b", 3)},
    };
    for (const auto& item : cases)
        EXPECT_EQ(searchTarget(item.datagram), item.target) << item.name;
}

TEST(SSDPMessages, AnswersFollowTheTargetListWithTheirOwnSTAndUSN) {
    const auto all = answers(server, "ssdp:all");
    ASSERT_EQ(all.size(), 5u);
    // Each pair is the ST and the USN. The USN is the UUID, "::" and the target, except for the
    // UUID's own entry, where it is the UUID alone.
    const std::vector<std::pair<std::string, std::string>> expected{
        {"upnp:rootdevice", uuid + "::upnp:rootdevice"},
        {uuid, uuid},
        {"urn:schemas-upnp-org:device:MediaServer:1", uuid + "::urn:schemas-upnp-org:device:MediaServer:1"},
        {"urn:schemas-upnp-org:service:ContentDirectory:1", uuid + "::urn:schemas-upnp-org:service:ContentDirectory:1"},
        {"urn:schemas-upnp-org:service:ConnectionManager:1",
         uuid + "::urn:schemas-upnp-org:service:ConnectionManager:1"},
    };
    for (std::size_t index = 0; index < expected.size(); ++index) {
        EXPECT_EQ(all[index], "HTTP/1.1 200 OK\r\n"
                              "CACHE-CONTROL: max-age=120\r\n"
                              "EXT:\r\n"
                              "LOCATION: http://192.168.1.20:8200/device.xml\r\n"
                              "SERVER: Linux UPnP/1.0 Vistagon/0.1\r\n"
                              "ST: "
                                  + expected[index].first
                                  + "\r\n"
                                    "USN: "
                                  + expected[index].second
                                  + "\r\n"
                                    "\r\n");
        // Searching for one target must give exactly the message that it has within the ssdp:all
        // answers, and no other.
        EXPECT_EQ(answers(server, expected[index].first), std::vector{all[index]}) << expected[index].first;
    }
}

// Targets are compared byte for byte, unlike the method and header names of the search. Even the
// UUID in upper-case hex digits stays unanswered.
TEST(SSDPMessages, OtherTargetsAndOtherLetterCaseGetNoAnswer) {
    for (const char* target : {"urn:schemas-upnp-org:device:MediaRenderer:1",
                               "URN:schemas-upnp-org:device:MediaServer:1", "urn:schemas-upnp-org:device:mediaserver:1",
                               "UPNP:ROOTDEVICE", "SSDP:ALL", "", "uuid:4D696E69-444C-164E-9D41-B827EB54E1A3"})
        EXPECT_TRUE(answers(server, target).empty()) << target;
}

TEST(SSDPMessages, AnnouncementCycleHasOneAliveNotifyPerTarget) {
    const auto cycle = announcements(server);
    ASSERT_EQ(cycle.size(), 5u);
    EXPECT_EQ(cycle[0], "NOTIFY * HTTP/1.1\r\n"
                        "HOST: 239.255.255.250:1900\r\n"
                        "CACHE-CONTROL: max-age=120\r\n"
                        "LOCATION: http://192.168.1.20:8200/device.xml\r\n"
                        "NT: upnp:rootdevice\r\n"
                        "NTS: ssdp:alive\r\n"
                        "USN: "
                            + uuid
                            + "::upnp:rootdevice\r\n"
                              "SERVER: Linux UPnP/1.0 Vistagon/0.1\r\n"
                              "\r\n");
    // The line ends on both sides make this match a whole header. Without the trailing one, a
    // value that goes on with "::" after the UUID would pass as well.
    EXPECT_NE(cycle[1].find("\r\nNT: " + uuid + "\r\n"), std::string::npos);
    EXPECT_NE(cycle[1].find("\r\nUSN: " + uuid + "\r\n"), std::string::npos);
    EXPECT_NE(cycle[4].find("\r\nNT: urn:schemas-upnp-org:service:ConnectionManager:1\r\n"), std::string::npos);
}

}  // namespace
}  // namespace vistagon::server::ssdp
