// Feeds answers of a TV to the XML reading that every SOAP answer and description goes through: bytes as they come
// (an input starting with '<'), or a document built from the input, whose element values the reading must give back.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include <pugixml.hpp>

#include "VistagonServer/Television/TelevisionXML.h"
#include "tests/fuzz/FuzzXml.h"

using vistagon::TelevisionXML;

namespace {

// Aborts by itself instead of using assert, so the checks also work in builds that define NDEBUG.
void check(bool condition) {
    if (!condition)
        std::abort();
}

// Checks what must hold for whatever the parser accepts; a refusal is a fine outcome. It gets raw
// input as well as the documents that readDocument builds.
void readBytes(std::string_view bytes) {
    const auto document = TelevisionXML::parse(bytes);
    if (!document)
        return;
    check(bool(document->document().document_element()));
    // The root comes first in document order, so a lookup of its own local name must find it and
    // give the text of the whole document.
    const auto root = document->value(TelevisionXML::localName(document->document().document_element()));
    check(root.has_value());
    const auto error = TelevisionXML::firstElement(document->document(), "UPnPError");
    if (error) {
        const auto code = TelevisionXML::firstChild(error, "errorCode");
        // The code's text is part of the root's.
        if (code)
            check(root->find(TelevisionXML::stringValue(code)) != std::string::npos);
    }
}

// Names that answers and descriptions carry, so that one name often comes more than once.
constexpr std::string_view names[] = {"Envelope",
                                      "Body",
                                      "Fault",
                                      "detail",
                                      "UPnPError",
                                      "errorCode",
                                      "errorDescription",
                                      "GetPositionInfoResponse",
                                      "TrackDuration",
                                      "TrackMetaData",
                                      "RelTime",
                                      "CurrentTransportState",
                                      "root",
                                      "device",
                                      "friendlyName",
                                      "UDN",
                                      "serviceList",
                                      "service",
                                      "controlURL",
                                      "X_Vendor"};

struct Element {
    std::string localName;
    std::string value;  // its string value: the text of all its descendants, in order
};

// What the reading is expected to find, noted down while the XML is being written.
struct Built {
    std::vector<Element> inOrder;       // every element, in document order
    std::vector<Element> rootChildren;  // the root's direct child elements
};

// Writes one element with its content; returns its string value.
std::string element(FuzzedDataProvider& data, int depth, std::string& xml, Built& built, bool isRoot) {
    using vistagon::fuzz::contentOf;
    using vistagon::fuzz::plainText;

    const std::string localName(names[data.ConsumeIntegralInRange<std::size_t>(0, std::size(names) - 1)]);
    // The prefix goes into the markup but not into the record, so lookups must match on the local
    // name alone.
    const auto name = vistagon::fuzz::prefixFor(data) + localName;
    // The place is taken before the children are written, which keeps parents ahead of them. An
    // index is kept, not a reference, because the recursive calls grow the vector and may move its
    // elements.
    const auto position = built.inOrder.size();
    built.inOrder.push_back({localName, {}});
    xml += "<" + name;
    // Added whatever prefix was drawn, so the reading must not depend on the declaration being
    // there.
    if (data.ConsumeBool())
        xml += " xmlns:u=\"urn:schemas-upnp-org:service:AVTransport:1\"";
    xml += ">";
    std::string value;
    // Depth 6 gets one part, and the draw below then allows just text or a comment, so nesting
    // stops at seven levels, counting the root as depth 0.
    const auto parts = depth >= 6 ? 1 : data.ConsumeIntegralInRange(0, 4);
    for (int part = 0; part < parts && data.remaining_bytes() > 0; ++part) {
        switch (data.ConsumeIntegralInRange(0, depth >= 6 ? 1 : 3)) {
        case 0: {
            const auto text = plainText(data.ConsumeRandomLengthString(32));
            // The XML gets the form that contentOf writes and the expected value gets the plain
            // text, so the reading has to turn one back into the other.
            xml += contentOf(text, data);
            value += text;
            break;
        }
        // Adds nothing to the value: "ab", this comment and "cd" must be read as "abcd".
        case 1: xml += "<!-- not text -->"; break;
        default: {
            const auto childPosition = built.inOrder.size();
            const auto childValue = element(data, depth + 1, xml, built, false);
            // Copied after the recursive call, because a child's value is filled in as its last
            // step. Deeper elements are left out, as firstChild looks at direct children.
            if (isRoot)
                built.rootChildren.push_back(built.inOrder[childPosition]);
            // A child's text joins at its place between the parent's own: x, a child holding y,
            // then z gives "xyz".
            value += childValue;
        }
        }
    }
    xml += "</" + name + ">";
    built.inOrder[position].value = value;
    return value;
}

void readDocument(FuzzedDataProvider& data) {
    std::string xml = data.ConsumeBool() ? "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n" : "";
    Built built;
    element(data, 0, xml, built, true);
    if (data.ConsumeBool())
        xml += "\n";

    const auto document = TelevisionXML::parse(xml);
    // Unlike raw input, a document built here is well formed, so a refusal is a failure.
    check(document.has_value());
    const auto& tree = document->document();
    for (const auto& name : names) {
        const auto value = document->value(name);
        const auto first = std::find_if(built.inOrder.begin(), built.inOrder.end(),
                                        [&](const Element& element) { return element.localName == name; });
        // The first element of a name decides, even when empty: if the first TrackDuration is
        // empty and a second holds text, the result must be an empty string, not the second's text
        // and not nothing.
        check(first == built.inOrder.end() ? !value : value == first->value);
        const auto child = TelevisionXML::firstChild(tree.document_element(), name);
        const auto firstChild = std::find_if(built.rootChildren.begin(), built.rootChildren.end(),
                                             [&](const Element& element) { return element.localName == name; });
        check(firstChild == built.rootChildren.end() ? !child : TelevisionXML::stringValue(child) == firstChild->value);
    }
    // The root was recorded before its descendants, so it is at the front.
    check(TelevisionXML::stringValue(tree.document_element()) == built.inOrder.front().value);
    readBytes(xml);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    // The first byte picks the mode, so a corpus can hold real answers as they are. An empty input
    // goes on to the builder, which then writes a single Envelope element without content.
    if (size > 0 && data[0] == '<') {
        readBytes(std::string_view(reinterpret_cast<const char*>(data), size));
        return 0;
    }
    FuzzedDataProvider provider(data, size);
    readDocument(provider);
    return 0;
}
