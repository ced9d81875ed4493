/*
 * Pins down how SOAP requests are read and how replies are written, by comparing results with
 * literal text. Reading goes from the action name in a header to the argument map of that action's
 * element in the body; writing goes from an action or an error to a complete envelope with its
 * HTTP status. The cases share no state, so they can run in any order.
 */
#include "VistagonServer/Server/SoapMessages.h"

#include <gtest/gtest.h>

namespace vistagon::server {
namespace {

// Replies are compared byte for byte, so this text must end exactly where the content of the body
// begins, with no space or line break between.
constexpr std::string_view envelopeStart =
    R"(<?xml version="1.0" encoding="UTF-8"?><s:Envelope xmlns:s="http://schemas.xmlsoap.org/soap/envelope/" )"
    R"(s:encodingStyle="http://schemas.xmlsoap.org/soap/encoding/"><s:Body>)";

TEST(SoapMessages, ActionIsTheLastPartOfTheFirstHeader) {
    // Quotes are dropped and the last non-empty part between # signs is the action: urn:x#Browse##
    // gives Browse although two empty parts follow it. A lone # or an empty value gives an empty
    // action.
    const std::pair<std::optional<std::string_view>, std::string_view> cases[] = {
        {"\"urn:schemas-upnp-org:service:ContentDirectory:1#Browse\"", "Browse"},
        {"Browse", "Browse"},
        {"\"Browse\"", "Browse"},
        {"urn:x#Browse##", "Browse"},
        {"\"\"", ""},
        {"#", ""},
        {"", ""},
        {std::nullopt, ""},
    };
    for (const auto& [value, action] : cases) {
        HttpHeaders headers;
        // The lower-case name checks that header names match in any case. An empty value is still
        // added, and it must win over the second header; only nullopt leaves "Ignored" to be
        // found.
        if (value)
            headers.add("soapaction", *value);
        headers.add("SOAPAction", "second#Ignored");
        EXPECT_EQ(soapAction(HttpRequest::make("POST", "/content/control", headers)), value ? action : "Ignored")
            << value.value_or("(none)");
    }
    EXPECT_EQ(soapAction(HttpRequest::make("POST", "/content/control")), "");
}

TEST(SoapMessages, ResponseAndFaultEnvelopes) {
    const auto response = soapResponse("GetSortCapabilities", "urn:s", "<SortCaps/>");
    EXPECT_EQ(response.status, 200U);
    EXPECT_EQ(response.headers.size(), 1U);
    EXPECT_EQ(response.headers.get("Content-Type"), "text/xml; charset=utf-8");
    EXPECT_EQ(std::get<std::string>(response.body),
              std::string(envelopeStart)
                  + R"(<u:GetSortCapabilitiesResponse xmlns:u="urn:s"><SortCaps/></u:GetSortCapabilitiesResponse>)"
                    "</s:Body></s:Envelope>");

    const auto fault = soapFault(UPnPError::noSuchContainer());
    // A fault goes out with status 500 even though its faultcode blames the client; the UPnP code
    // 710 travels in the detail.
    EXPECT_EQ(fault.status, 500U);
    EXPECT_EQ(std::get<std::string>(fault.body),
              std::string(envelopeStart)
                  + "<s:Fault><faultcode>s:Client</faultcode><faultstring>UPnPError</faultstring><detail>"
                    R"(<UPnPError xmlns="urn:schemas-upnp-org:control-1-0"><errorCode>710</errorCode>)"
                    "<errorDescription>No Such Container</errorDescription></UPnPError></detail></s:Fault>"
                    "</s:Body></s:Envelope>");
}

TEST(SoapMessages, ArgumentsOfTheFirstActionElementWhateverItsPrefix) {
    // ObjectID joins the text of its nested element and its CDATA section: f, 1 and <2> make
    // f1<2>. The second ObjectID loses to the first, and the later Browse adds no Other.
    const auto arguments = soapArguments(
        R"(<?xml version="1.0"?><s:Envelope xmlns:s="http://schemas.xmlsoap.org/soap/envelope/"><s:Body>)"
        R"(<m:Browse xmlns:m="urn:x"><m:ObjectID>f<b>1</b><![CDATA[<2>]]></m:ObjectID><ObjectID>second</ObjectID>)"
        R"(<Empty/><Spaced> 1 </Spaced><Named>&amp;&#65;&#x1F600;&lt;</Named></m:Browse><Browse><Other/></Browse>)"
        R"(</s:Body></s:Envelope>)",
        "Browse");
    ASSERT_TRUE(arguments);
    // The four bytes are U+1F600 in UTF-8, so numeric references beyond 16 bits must be encoded
    // whole.
    const std::map<std::string, std::string, std::less<>> expected{
        {"ObjectID", "f1<2>"}, {"Empty", ""}, {"Spaced", " 1 "}, {"Named", "&A\xf0\x9f\x98\x80<"}};
    EXPECT_EQ(*arguments, expected);
}

TEST(SoapMessages, UnreadableBodiesHaveNoArguments) {
    const std::string_view bodies[] = {
        "",
        "not xml",
        "<Browse><ObjectID>0</ObjectID>",
        "<Envelope><Other/></Envelope>",
        // Declared entities, internal or external, are refused with the whole document type.
        R"(<?xml version="1.0"?><!DOCTYPE lolz [<!ENTITY lol "lol"><!ENTITY lol2 "&lol;&lol;&lol;&lol;">]>)"
        "<Browse><ObjectID>&lol2;</ObjectID></Browse>",
        R"(<!DOCTYPE Browse [<!ENTITY xxe SYSTEM "file:///etc/passwd">]><Browse><ObjectID>&xxe;</ObjectID></Browse>)",
        R"(<!DOCTYPE Browse SYSTEM "http://127.0.0.1:1/dtd"><Browse/>)",
        // Without a document type only the predefined entities and references to XML characters exist.
        "<Browse><ObjectID>&xxe;</ObjectID></Browse>",
        "<Browse><ObjectID>a & b</ObjectID></Browse>",
        "<Browse><ObjectID>&#0;</ObjectID></Browse>",
        "<Browse><ObjectID>&#xD800;</ObjectID></Browse>",
        "<Browse><ObjectID>&#x;</ObjectID></Browse>",
        "<Browse><ObjectID>&#-1;</ObjectID></Browse>",
        "<Browse><ObjectID>&#99999999999;</ObjectID></Browse>",
        "<E><Browse/><Other>&xxe;</Other></E>",
    };
    // No value is expected here, which differs from the empty map an action without arguments
    // would give. The last body shows that an error after a complete Browse still refuses
    // everything.
    for (const auto body : bodies)
        EXPECT_FALSE(soapArguments(body, "Browse")) << body;

    // Deep nesting is read without recursion.
    std::string deep = "<Browse>";
    // The outermost a is the argument, and its value gathers the text of all levels below it,
    // hence the single x.
    for (int level = 0; level < 100'000; ++level)
        deep += "<a>";
    deep += "x";
    for (int level = 0; level < 100'000; ++level)
        deep += "</a>";
    deep += "</Browse>";
    const auto arguments = soapArguments(deep, "Browse");
    ASSERT_TRUE(arguments);
    EXPECT_EQ(arguments->at("a"), "x");
}

}  // namespace
}  // namespace vistagon::server
