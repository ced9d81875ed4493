/*
 * Tests the text builders for SOAP messages: the envelope, the action header, arguments, actions,
 * responses and faults. They nest from the inside out: argument elements go into an action
 * element, and that goes into the envelope. Escaping happens where a plain value enters, while XML
 * that is already built passes through unchanged. Results are compared byte by byte, and one
 * request is also read back with pugixml.
 */
#include "VistagonServer/UPnP/SoapEnvelope.h"

#include <gtest/gtest.h>

#include <string>
#include <utility>

#include <pugixml.hpp>

#include "VistagonServer/UPnP/ServiceTypes.h"

namespace vistagon::upnp {
namespace {

TEST(SoapEnvelope, EachFormStartsAsItsPeersExpect) {
    const std::string ns = R"(xmlns:s="http://schemas.xmlsoap.org/soap/envelope/")";
    const std::string encoding = R"( s:encodingStyle="http://schemas.xmlsoap.org/soap/encoding/")";
    const std::string declaration = R"(<?xml version="1.0" encoding="UTF-8"?>)";
    const std::string end = "<x/></s:Body></s:Envelope>";
    // The two options are independent, so all four combinations are listed. The first, with
    // neither set, is the default form.
    const std::pair<SoapEnvelopeForm, std::string> cases[] = {
        {{}, "<s:Envelope " + ns + "><s:Body>" + end},
        {{.encodingStyle = true}, "<s:Envelope " + ns + encoding + "><s:Body>" + end},
        {{.declaration = true}, declaration + "<s:Envelope " + ns + "><s:Body>" + end},
        {{.declaration = true, .encodingStyle = true},
         declaration + "<s:Envelope " + ns + encoding + "><s:Body>" + end},
    };
    // Prints both flags when a case fails, so 10 means a declaration without an encoding style.
    for (const auto& [form, expected] : cases)
        EXPECT_EQ(soapEnvelope("<x/>", form), expected) << form.declaration << form.encodingStyle;
}

TEST(SoapEnvelope, RequestEscapesArgumentValuesAndTheServiceButNotTheCallersXml) {
    EXPECT_EQ(soapActionHeader(contentDirectoryService, "Browse"),
              "\"urn:schemas-upnp-org:service:ContentDirectory:1#Browse\"");

    // The control character is joined on separately because a hex escape takes every hex digit
    // after it: written inside one literal, \x01d would be the single character 0x1D.
    const auto hostile = std::string("a<b>&\"c'") + '\x01' + "d";
    const auto arguments = argumentElements({{"ObjectID", hostile}, {"SortCriteria", ""}});
    // The five special characters become entities and the control character is dropped, as XML 1.0
    // cannot carry it. An empty value still gets its opening and closing tags.
    EXPECT_EQ(arguments, "<ObjectID>a&lt;b&gt;&amp;&quot;c&apos;d</ObjectID><SortCriteria></SortCriteria>");
    EXPECT_EQ(argumentElements({}), "");

    // The arguments are already escaped here. Escaping them again would turn &lt; into &amp;lt;
    // and the peer would read the wrong value.
    const auto request = soapEnvelope(actionElement("Play", "urn:x\"&<y", "<InstanceID>0</InstanceID>" + arguments));
    EXPECT_EQ(request, R"(<s:Envelope xmlns:s="http://schemas.xmlsoap.org/soap/envelope/"><s:Body>)"
                       R"(<u:Play xmlns:u="urn:x&quot;&amp;&lt;y"><InstanceID>0</InstanceID>)"
                       R"(<ObjectID>a&lt;b&gt;&amp;&quot;c&apos;d</ObjectID><SortCriteria></SortCriteria>)"
                       "</u:Play></s:Body></s:Envelope>");

    // What a peer's parser reads back: the values as given (less the character XML cannot carry).
    pugi::xml_document document;
    ASSERT_TRUE(document.load_string(request.c_str()));
    // pugixml does not resolve namespaces, so children are looked up by their names with prefix.
    const auto play = document.document_element().child("s:Body").child("u:Play");
    EXPECT_STREQ(play.attribute("xmlns:u").value(), "urn:x\"&<y");
    EXPECT_STREQ(play.child_value("ObjectID"), "a<b>&\"c'd");
}

TEST(SoapEnvelope, ResponseAndFault) {
    // The builder adds "Response" to the action's name itself, so callers pass the bare action.
    EXPECT_EQ(responseElement("GetVolume", renderingControlService, "<CurrentVolume>7</CurrentVolume>"),
              R"(<u:GetVolumeResponse xmlns:u="urn:schemas-upnp-org:service:RenderingControl:1">)"
              "<CurrentVolume>7</CurrentVolume></u:GetVolumeResponse>");

    const auto fault = faultElement(UPnPError::transitionNotAvailable());
    EXPECT_EQ(fault, "<s:Fault><faultcode>s:Client</faultcode><faultstring>UPnPError</faultstring><detail>"
                     R"(<UPnPError xmlns="urn:schemas-upnp-org:control-1-0"><errorCode>701</errorCode>)"
                     "<errorDescription>Transition not available</errorDescription></UPnPError></detail></s:Fault>");
    // Takes a code and text directly. The final "<" in the searched text shows that the
    // description ends right after "c".
    EXPECT_NE(faultElement(-1, "a<b & c").find("<errorCode>-1</errorCode><errorDescription>a&lt;b &amp; c<"),
              std::string::npos);
}

}  // namespace
}  // namespace vistagon::upnp
