/*
 * Checks the search for televisions without a renderer on the network. The request texts and the
 * choice of a location from an answer are tested as plain calls on values. The failures of a bad
 * address or interface are tested by running the whole search on an io_context until it throws.
 */
#include "VistagonServer/Television/SSDPSearch.h"

#include <gtest/gtest.h>

#include <boost/asio/io_context.hpp>

#include "VistagonServer/Television/TelevisionError.h"
#include "VistagonServer/UPnP/SSDPSearchMessages.h"
#include "tests/support/AsyncTestSupport.h"

namespace vistagon {
namespace {

// The order of the targets matters as well as the bytes: index 0 asks for media renderers, index 1
// for everything.
TEST(SSDPSearchTest, TheRequestsAreByteExactAndRenderersComeFirst) {
    ASSERT_EQ(upnp::ssdp::televisionSearchTargets.size(), 2u);
    EXPECT_EQ(upnp::ssdp::searchRequest(upnp::ssdp::televisionSearchTargets[0]),
              "M-SEARCH * HTTP/1.1\r\nHOST: 239.255.255.250:1900\r\nMAN: \"ssdp:discover\"\r\nMX: 2\r\n"
              "ST: urn:schemas-upnp-org:device:MediaRenderer:1\r\n\r\n");
    EXPECT_EQ(upnp::ssdp::searchRequest(upnp::ssdp::televisionSearchTargets[1]),
              "M-SEARCH * HTTP/1.1\r\nHOST: 239.255.255.250:1900\r\nMAN: \"ssdp:discover\"\r\nMX: 2\r\n"
              "ST: ssdp:all\r\n\r\n");
}

// The address is the one the user asked for, absent in a general search; an absent expectation
// means the datagram is turned down.
struct AnswerCase {
    const char* name;
    std::string datagram;
    std::optional<std::string> address;
    std::optional<std::string> expected;
};

// The location's host must equal the sender's address as written, and the asked address too if
// there is one. A host name is therefore refused even if it would resolve to the sender.
TEST(SSDPSearchTest, OnlyAPlainHttpLocationOnTheSendersOwnAddressCounts) {
    const std::string sender = "10.77.0.2";
    const std::string location = "http://10.77.0.2:49494/description.xml";
    // Callers end their own lines with CRLF; the last CRLF added here is the empty line that
    // closes the header.
    const auto answer = [](const std::string& lines) { return "HTTP/1.1 200 OK\r\nST: ssdp:all\r\n" + lines + "\r\n"; };
    const std::vector<AnswerCase> cases = {
        {"upper case name", answer("LOCATION: " + location + "\r\n"), {}, location},
        {"mixed case name", answer("Location: " + location + "\r\n"), {}, location},
        {"lower case name", answer("location:" + location + "\r\n"), {}, location},
        {"blanks and tabs around", answer("LOCATION: \t " + location + " \t\r\n"), {}, location},
        {"any first line", "NOTIFY * HTTP/1.1\r\nLOCATION: " + location + "\r\n\r\n", {}, location},
        {"invalid UTF-8 elsewhere", answer("SERVER: \xff\xfe\r\nLOCATION: " + location + "\r\n"), {}, location},
        {"the asked address", answer("LOCATION: " + location + "\r\n"), "10.77.0.2", location},
        {"another asked address", answer("LOCATION: " + location + "\r\n"), "10.77.0.9", {}},
        {"another host", answer("LOCATION: http://10.77.0.3:49494/description.xml\r\n"), {}, {}},
        {"a host name", answer("LOCATION: http://renderer.local:49494/description.xml\r\n"), {}, {}},
        {"https", answer("LOCATION: https://10.77.0.2:49494/description.xml\r\n"), {}, {}},
        {"scheme in capitals", answer("LOCATION: HTTP://10.77.0.2:49494/description.xml\r\n"), {}, {}},
        {"no host", answer("LOCATION: http:///description.xml\r\n"), {}, {}},
        {"not a URL", answer("LOCATION: http://10.77.0.2:49494/a b\r\n"), {}, {}},
        {"first location decides", answer("LOCATION: http://10.0.0.1/d.xml\r\nLOCATION: " + location + "\r\n"), {}, {}},
        {"lines ended by LF alone", "HTTP/1.1 200 OK\nLOCATION: " + location + "\nST: ssdp:all\n\n", {}, {}},
        {"location first, LF alone", "LOCATION: " + location + "\nST: ssdp:all\n\n", {}, {}},
        {"no location", answer("USN: uuid:1\r\n"), {}, {}},
        {"empty", "", {}, {}},
    };
    // Only the first LOCATION is looked at: a foreign one is not made good by a valid one after
    // it. Lines must end in CRLF; with LF alone even a leading LOCATION yields nothing.
    for (const auto& test : cases)
        EXPECT_EQ(SSDPSearch::acceptedLocation(test.datagram, sender, test.address), test.expected) << test.name;
}

TEST(SSDPSearchTest, AnAddressThatIsNotDottedFailsBeforeAnySocketOpens) {
    // The list covers too few parts, a name, no text, a part above 255 and a trailing blank, which
    // is not trimmed away.
    for (const auto* address : {"192.168.1", "tv.local", "", "300.1.1.1", "1.2.3.4 "}) {
        boost::asio::io_context io;
        try {
            // The interface address is well formed, so the television's address is the sole reason
            // to fail.
            test::runAwaitable(io, SSDPSearch::search(std::string(address), "127.0.0.1"));
            ADD_FAILURE() << address << " was accepted";
        } catch (const TelevisionError& error) {
            EXPECT_EQ(error.kind(), TelevisionError::Kind::invalidAddress) << address;
            EXPECT_STREQ(error.what(), "Enter the television\u2019s IPv4 address.");
        }
    }
}

// Neither text nor an address of another machine can name the interface multicast leaves through.
TEST(SSDPSearchTest, AnInterfaceThatIsNotOneOfThisMachinesIsAnInputOutputError) {
    // The second entry is a well-formed address, so it passes any check of the text and fails for
    // not belonging to this machine.
    for (const auto* interface : {"not an address", "192.0.2.77"}) {
        boost::asio::io_context io;
        try {
            // No television address is given, so the search gets past that check and on to the
            // interface.
            test::runAwaitable(io, SSDPSearch::search(std::nullopt, interface));
            ADD_FAILURE() << interface << ": the search ran";
        } catch (const std::system_error& error) {
            // Both causes must surface as the same EIO in the generic category, whatever error
            // lies beneath.
            EXPECT_EQ(error.code(), std::error_code(EIO, std::generic_category())) << interface;
        }
    }
}

}  // namespace
}  // namespace vistagon
