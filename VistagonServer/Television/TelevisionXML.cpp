#include "VistagonServer/Television/TelevisionXML.h"

#include <utility>

#include <pugixml.hpp>

#include "Platform/XmlText.h"

namespace vistagon {

namespace {

// pugixml never reads a DTD or loads anything from outside; a DOCTYPE is skipped, not interpreted. Text that is
// only blanks is kept, because values are read untrimmed. Parsed as a fragment so that text beside the root element
// shows up, and is refused below.
constexpr unsigned parseOptions = pugi::parse_default | pugi::parse_ws_pcdata | pugi::parse_fragment;

bool isBlank(std::string_view text) { return text.find_first_not_of(" \t\r\n") == std::string_view::npos; }

// A document has exactly one root element and no text beside it.
bool isOneDocument(const pugi::xml_document& document) {
    int elements = 0;
    for (const auto& node : document.children()) {
        if (node.type() == pugi::node_element)
            ++elements;
        else if ((node.type() == pugi::node_pcdata || node.type() == pugi::node_cdata) && !isBlank(node.value()))
            return false;
    }
    return elements == 1;
}

}  // namespace

std::optional<TelevisionXML> TelevisionXML::parse(std::string_view bytes) {
    if (bytes.empty())
        return std::nullopt;
    auto document = std::make_unique<pugi::xml_document>();
    const auto result = document->load_buffer(bytes.data(), bytes.size(), parseOptions);
    if (!result || !isOneDocument(*document))
        return std::nullopt;
    return TelevisionXML(std::move(document));
}

TelevisionXML::TelevisionXML(std::unique_ptr<pugi::xml_document> document) : document_(std::move(document)) {}
TelevisionXML::TelevisionXML() : document_(std::make_unique<pugi::xml_document>()) {}
TelevisionXML::TelevisionXML(TelevisionXML&&) noexcept = default;
TelevisionXML& TelevisionXML::operator=(TelevisionXML&&) noexcept = default;
TelevisionXML::~TelevisionXML() = default;

std::optional<std::string> TelevisionXML::value(std::string_view localName) const {
    const auto element = firstElement(*document_, localName);
    if (!element)
        return std::nullopt;
    return stringValue(element);
}

std::string_view TelevisionXML::localName(const pugi::xml_node& node) { return xmlLocalName(node.name()); }

std::string TelevisionXML::stringValue(const pugi::xml_node& node) {
    std::string text;
    for (auto current = node.first_child(); current && current != node;) {
        if (current.type() == pugi::node_pcdata || current.type() == pugi::node_cdata)
            text += current.value();
        if (current.first_child()) {
            current = current.first_child();
            continue;
        }
        while (current != node && !current.next_sibling())
            current = current.parent();
        if (current != node)
            current = current.next_sibling();
    }
    return text;
}

pugi::xml_node TelevisionXML::firstElement(const pugi::xml_node& root, std::string_view name) {
    return root.find_node(
        [name](const pugi::xml_node& node) { return node.type() == pugi::node_element && localName(node) == name; });
}

pugi::xml_node TelevisionXML::firstChild(const pugi::xml_node& parent, std::string_view name) {
    return parent.find_child(
        [name](const pugi::xml_node& node) { return node.type() == pugi::node_element && localName(node) == name; });
}

}  // namespace vistagon
