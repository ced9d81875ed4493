#include "VistagonServer/Server/SoapMessages.h"

#include <algorithm>
#include <charconv>
#include <cstdint>
#include <iterator>
#include <string>
#include <utility>

#include <pugixml.hpp>

#include "Platform/XmlText.h"
#include "VistagonServer/Server/DescriptionHandlers.h"
#include "VistagonServer/UPnP/SoapEnvelope.h"

namespace vistagon::server {

namespace {

// The node after `node` in document order, staying inside `top`'s subtree; empty at its end. A loop rather than
// recursion, so a deeply nested body cannot exhaust the stack.
pugi::xml_node nextInDocumentOrder(pugi::xml_node node, pugi::xml_node top, bool descend = true) {
    if (descend && node.first_child())
        return node.first_child();
    for (; node && node != top; node = node.parent()) {
        if (node.next_sibling())
            return node.next_sibling();
    }
    return {};
}

bool isXmlCharacter(std::uint32_t code) {
    return code == 0x9 || code == 0xA || code == 0xD || (code >= 0x20 && code <= 0xD7FF)
           || (code >= 0xE000 && code <= 0xFFFD) || (code >= 0x10000 && code <= 0x10FFFF);
}

void appendUTF8(std::string& text, std::uint32_t code) {
    if (code < 0x80) {
        text += static_cast<char>(code);
    } else if (code < 0x800) {
        text += static_cast<char>(0xC0 | (code >> 6));
        text += static_cast<char>(0x80 | (code & 0x3F));
    } else if (code < 0x10000) {
        text += static_cast<char>(0xE0 | (code >> 12));
        text += static_cast<char>(0x80 | ((code >> 6) & 0x3F));
        text += static_cast<char>(0x80 | (code & 0x3F));
    } else {
        text += static_cast<char>(0xF0 | (code >> 18));
        text += static_cast<char>(0x80 | ((code >> 12) & 0x3F));
        text += static_cast<char>(0x80 | ((code >> 6) & 0x3F));
        text += static_cast<char>(0x80 | (code & 0x3F));
    }
}

// Character data with its references replaced: the five predefined entities and character references to XML
// characters. Any other reference is not well-formed without a document type, so the text is unreadable.
std::optional<std::string> decodedText(std::string_view raw) {
    static constexpr std::pair<std::string_view, char> predefined[] = {
        {"amp", '&'}, {"lt", '<'}, {"gt", '>'}, {"quot", '"'}, {"apos", '\''}};
    std::string text;
    text.reserve(raw.size());
    while (!raw.empty()) {
        const auto ampersand = raw.find('&');
        text += raw.substr(0, ampersand);
        if (ampersand == std::string_view::npos)
            break;
        const auto semicolon = raw.find(';', ampersand);
        if (semicolon == std::string_view::npos)
            return std::nullopt;
        const auto name = raw.substr(ampersand + 1, semicolon - ampersand - 1);
        raw.remove_prefix(semicolon + 1);
        if (name.starts_with('#')) {
            const bool hex = name.size() > 1 && name[1] == 'x';
            const auto digits = name.substr(hex ? 2 : 1);
            std::uint32_t code = 0;
            const auto [end, error] =
                std::from_chars(digits.data(), digits.data() + digits.size(), code, hex ? 16 : 10);
            if (digits.empty() || error != std::errc() || end != digits.data() + digits.size() || !isXmlCharacter(code))
                return std::nullopt;
            appendUTF8(text, code);
            continue;
        }
        const auto* found = std::find_if(std::begin(predefined), std::end(predefined),
                                         [&](const auto& entity) { return entity.first == name; });
        if (found == std::end(predefined))
            return std::nullopt;
        text += found->second;
    }
    return text;
}

// The XPath string value of an element: the text of all its descendants, in document order.
std::string stringValue(pugi::xml_node element) {
    std::string value;
    for (auto node = element.first_child(); node; node = nextInDocumentOrder(node, element)) {
        if (node.type() == pugi::node_pcdata)
            value += decodedText(node.value()).value_or("");
        else if (node.type() == pugi::node_cdata)
            value += node.value();
    }
    return value;
}

}  // namespace

std::string soapAction(const HttpRequest& request) {
    auto value = request.header("SOAPAction").value_or("");
    while (!value.empty() && value.front() == '"')
        value.remove_prefix(1);
    while (!value.empty() && value.back() == '"')
        value.remove_suffix(1);
    // The last part after "#", empty parts dropped: trailing "#"s do not empty the action.
    while (!value.empty() && value.back() == '#')
        value.remove_suffix(1);
    const auto hash = value.rfind('#');
    return std::string(hash == std::string_view::npos ? value : value.substr(hash + 1));
}

HttpResponse soapEnvelope(std::string_view body, unsigned status) {
    return HttpResponse::text(status, upnp::soapEnvelope(body, {.declaration = true, .encodingStyle = true}),
                              descriptionContentType);
}

HttpResponse soapResponse(std::string_view action, std::string_view service, std::string_view body) {
    return soapEnvelope(upnp::responseElement(action, service, body), 200);
}

HttpResponse soapFault(int code, std::string_view description) {
    return soapEnvelope(upnp::faultElement(code, description), 500);
}

std::optional<std::map<std::string, std::string, std::less<>>> soapArguments(std::string_view body,
                                                                             std::string_view action) {
    // pugixml never reads external entities; references in text are left to `decodedText`, which knows only the
    // predefined ones. The document type is kept in the tree only so that a body declaring one can be refused.
    pugi::xml_document document;
    const auto options =
        (pugi::parse_default | pugi::parse_doctype | pugi::parse_ws_pcdata) & ~(pugi::parse_pi | pugi::parse_escapes);
    if (!document.load_buffer(body.data(), body.size(), options))
        return std::nullopt;
    pugi::xml_node found;
    for (auto node = document.first_child(); node; node = nextInDocumentOrder(node, document)) {
        if (node.type() == pugi::node_doctype || (node.type() == pugi::node_pcdata && !decodedText(node.value())))
            return std::nullopt;
        if (!found && node.type() == pugi::node_element && xmlLocalName(node.name()) == action)
            found = node;
    }
    if (!found)
        return std::nullopt;
    std::map<std::string, std::string, std::less<>> arguments;
    for (const auto child : found.children()) {
        if (child.type() == pugi::node_element)
            arguments.try_emplace(std::string(xmlLocalName(child.name())), stringValue(child));
    }
    return arguments;
}

}  // namespace vistagon::server
