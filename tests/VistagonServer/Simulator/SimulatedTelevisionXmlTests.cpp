/*
 * Checks the text helpers behind the simulated television: those that write service entries and
 * SOAP envelopes, and those that read requests and metadata. parseXml either refuses its input or
 * yields a document, which xmlValue then searches, while the duration and caption helpers take the
 * metadata text directly. Envelopes are checked by parsing them again with the same parser. The
 * last test covers the search for a free port and the reading of a Content-Range total. No state
 * passes between the tests.
 */
#include "VistagonServer/Simulator/SimulatedTelevisionXml.h"

#include <gtest/gtest.h>

#include <string>
#include <system_error>

#include <pugixml.hpp>

#include "VistagonServer/Simulator/SimulatedTelevision.h"
#include "VistagonServer/Television/TelevisionError.h"

namespace vistagon::simulator {
namespace {

// The control and event paths end in the service name plus 1, while the description path adds
// _1.xml.
TEST(SimulatedTelevisionXml, ServiceEntryNamesControlEventAndDescriptionPaths) {
    EXPECT_EQ(serviceXML("AVTransport"),
              "<service><serviceType>urn:schemas-upnp-org:service:AVTransport:1</serviceType>"
              "<serviceId>urn:upnp-org:serviceId:AVTransport</serviceId><controlURL>/upnp/control/AVTransport1"
              "</controlURL><eventSubURL>/upnp/event/AVTransport1</eventSubURL><SCPDURL>/AVTransport_1.xml</SCPDURL>"
              "</service>");
}

// Names are asked for without a prefix, so Deep finds u:Deep. The text of all descendants is
// joined in document order: one, two and three give onetwothree.
TEST(SimulatedTelevisionXml, ElementTextByLocalNameWhateverThePrefix) {
    const auto document = parseXml(
        "<s:Envelope xmlns:s=\"http://schemas.xmlsoap.org/soap/envelope/\"><s:Body>"
        "<u:SetAVTransportURI xmlns:u=\"urn:schemas-upnp-org:service:AVTransport:1\"><InstanceID>0</InstanceID>"
        "<CurrentURI>http://a/b?x=1&amp;y=2</CurrentURI><CurrentURIMetaData>&lt;DIDL-Lite&gt;<![CDATA[<x/>]]>"
        "</CurrentURIMetaData><Target/><u:Deep><a>one</a><b>two<c>three</c></b></u:Deep>"
        "</u:SetAVTransportURI></s:Body></s:Envelope>");
    ASSERT_TRUE(document);
    EXPECT_EQ(xmlValue("CurrentURI", document.get()), "http://a/b?x=1&y=2");
    // The unescaped text and the CDATA section are separate nodes in the document, and the value
    // joins them.
    EXPECT_EQ(xmlValue("CurrentURIMetaData", document.get()), "<DIDL-Lite><x/>");
    EXPECT_EQ(xmlValue("Deep", document.get()), "onetwothree");
    // An empty element gives an empty string, whereas a missing element or a null document gives
    // no value, so callers can tell the two apart.
    EXPECT_EQ(xmlValue("Target", document.get()), "");
    EXPECT_EQ(xmlValue("Missing", document.get()), std::nullopt);
    EXPECT_EQ(xmlValue("CurrentURI", nullptr), std::nullopt);
}

TEST(SimulatedTelevisionXml, RefusesWhatIsNotOneSafeDocument) {
    // Expanded, this would be only nine characters, so the refusal does not depend on how large
    // the entities grow.
    const std::string bomb =
        "<?xml version=\"1.0\"?><!DOCTYPE lolz [<!ENTITY lol \"lol\"><!ENTITY lol2 \"&lol;&lol;&lol;\">]>"
        "<a><CurrentURI>&lol2;</CurrentURI></a>";
    const std::string external =
        "<?xml version=\"1.0\"?><!DOCTYPE a [<!ENTITY x SYSTEM \"file:///etc/passwd\">]><a>&x;</a>";
    // The last input is 1,048,576 characters of text plus 7 of tags and is refused for its size,
    // since the same shape with 1,000 characters parses below.
    for (const std::string& text : {std::string(), std::string("not xml"), std::string("<a><b></a>"), bomb, external,
                                    "<a>" + std::string(1024 * 1024, 'x') + "</a>"})
        EXPECT_FALSE(parseXml(text)) << text.substr(0, 60);
    EXPECT_TRUE(parseXml("<a>" + std::string(1000, 'x') + "</a>"));
}

TEST(SimulatedTelevisionXml, DurationFromTheFirstWellFormedAttribute) {
    // Fractions are dropped, so 1:30:00.500 gives 5400. A point with no digits after it or a
    // one-digit minute makes the value malformed. A malformed value is passed over for the next
    // attribute, as bad is for 0:00:07.1, and the attribute counts on elements other than res too.
    const std::vector<std::pair<std::string, std::optional<std::int64_t>>> cases = {
        {R"(<res duration="1:30:00.500">x</res>)", 5400},
        {R"(<res duration="0:42:10">x</res>)", 2530},
        {R"(<res size="1" duration="12:00:01.">x</res>)", std::nullopt},
        {R"(<res duration="0:4:10">x</res>)", std::nullopt},
        {R"(<res duration="bad"/><res duration="0:00:07.1"/>)", 7},
        {R"(<item duration="0:01:00"/>)", 60},
        {R"(<res>x</res>)", std::nullopt},
    };
    for (const auto& [metadata, seconds] : cases)
        EXPECT_EQ(metadataDuration(metadata), seconds) << metadata;
}

TEST(SimulatedTelevisionXml, CaptionLinkTrimmedOfSpacesAndTabs) {
    // The first link is followed by a real tab inside the raw string, which an editor must not
    // turn into spaces. An element that is empty or blank counts as having no link, and
    // CaptionInfo is not accepted in place of CaptionInfoEx.
    const std::vector<std::pair<std::string, std::optional<std::string>>> cases = {
        {R"(<sec:CaptionInfoEx sec:type="srt">  http://1.2.3.4:8200/s.srt	</sec:CaptionInfoEx>)",
         "http://1.2.3.4:8200/s.srt"},
        {R"(<sec:CaptionInfoEx>http://h/a.srt</sec:CaptionInfoEx>)", "http://h/a.srt"},
        {R"(<sec:CaptionInfoEx></sec:CaptionInfoEx>)", std::nullopt},
        {R"(<sec:CaptionInfoEx>   </sec:CaptionInfoEx>)", std::nullopt},
        {R"(<sec:CaptionInfo>http://h/a.srt</sec:CaptionInfo>)", std::nullopt},
        {R"(<res>x</res>)", std::nullopt},
    };
    for (const auto& [metadata, link] : cases)
        EXPECT_EQ(captionURL(metadata), link) << metadata;
}

TEST(SimulatedTelevisionXml, ResponseAndFaultEnvelopes) {
    const auto play = responseEnvelope("Play", "", "AVTransport");
    EXPECT_EQ(play.status, 200u);
    const auto document = parseXml(play.text);
    ASSERT_TRUE(document);
    // pugixml does not resolve namespaces, so these lookups depend on the exact prefixes s and u
    // in the envelope.
    const auto response = document->document_element().child("s:Body").child("u:PlayResponse");
    ASSERT_TRUE(response);
    EXPECT_STREQ(response.attribute("xmlns:u").value(), "urn:schemas-upnp-org:service:AVTransport:1");
    EXPECT_TRUE(response.first_child().empty());
    EXPECT_STREQ(document->document_element().attribute("s:encodingStyle").value(),
                 "http://schemas.xmlsoap.org/soap/encoding/");

    const auto fault = faultEnvelope(701, "Transition not available");
    // A UPnP error travels as HTTP status 500, with the UPnP code, here 701, inside the body.
    EXPECT_EQ(fault.status, 500u);
    EXPECT_NE(fault.text.find("<faultcode>s:Client</faultcode><faultstring>UPnPError</faultstring>"),
              std::string::npos);
    const auto faultDocument = parseXml(fault.text);
    ASSERT_TRUE(faultDocument);
    EXPECT_EQ(xmlValue("errorCode", faultDocument.get()), "701");
    EXPECT_EQ(xmlValue("errorDescription", faultDocument.get()), "Transition not available");
    EXPECT_EQ(fault.text.find("encodingStyle"), std::string::npos);
}

TEST(SimulatedTelevisionXml, FreePortOnIPv4OnlyAndTheTotalOfAContentRange) {
    EXPECT_GT(freePort("127.0.0.1"), 0);
    // Only a plain dotted IPv4 address is accepted: host names, IPv6, empty text, a trailing space
    // and a number above 255 are all refused as invalid.
    for (const auto* host : {"localhost", "::1", "", "127.0.0.1 ", "300.1.1.1"}) {
        try {
            freePort(host);
            ADD_FAILURE() << host;
        } catch (const TelevisionError& error) {
            EXPECT_EQ(error.kind(), TelevisionError::Kind::invalidAddress) << host;
        }
    }
    try {
        // This address is well formed, so it gets past the check above and fails with a
        // system_error instead; callers can tell the two failures apart by type.
        freePort("192.0.2.1");  // an address this machine does not have
        ADD_FAILURE();
    } catch (const std::system_error& error) {
        EXPECT_EQ(error.code().value(), EADDRINUSE);
    }

    // The total is what follows the slash and must be a whole number. A leading plus is accepted,
    // so +12 gives 12, but a star, nothing at all or a space between digits gives no total.
    const std::vector<std::pair<std::string, std::optional<std::int64_t>>> ranges = {
        {"bytes 0-99/5000000", 5000000}, {"bytes 0-99/*", std::nullopt},   {"bytes 0-99/", std::nullopt},
        {"bytes 0-99/+12", 12},          {"bytes 0-99/1 2", std::nullopt}, {"", std::nullopt},
        {"///", std::nullopt},
    };
    for (const auto& [value, total] : ranges)
        EXPECT_EQ(SimulatedTelevision::contentRangeTotal(value), total) << value;
}

}  // namespace
}  // namespace vistagon::simulator
