#include "VistagonServer/Server/SoapMessages.h"

#include <string>

#include <pugixml.hpp>

#include "VistagonServer/Server/DescriptionHandlers.h"

namespace vistagon::server {

namespace {

std::string_view localName(std::string_view name) {
    const auto colon = name.rfind(':');
    return colon == std::string_view::npos ? name : name.substr(colon + 1);
}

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

// The XPath string value of an element: the text of all its descendants, in document order.
std::string stringValue(pugi::xml_node element) {
    std::string value;
    for (auto node = element.first_child(); node; node = nextInDocumentOrder(node, element)) {
        if (node.type() == pugi::node_pcdata || node.type() == pugi::node_cdata)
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
    std::string text = R"(<?xml version="1.0" encoding="UTF-8"?>)"
                       R"(<s:Envelope xmlns:s="http://schemas.xmlsoap.org/soap/envelope/" )"
                       R"(s:encodingStyle="http://schemas.xmlsoap.org/soap/encoding/"><s:Body>)";
    text += body;
    text += "</s:Body></s:Envelope>";
    return HttpResponse::text(status, std::move(text), descriptionContentType);
}

HttpResponse soapResponse(std::string_view action, std::string_view service, std::string_view body) {
    std::string element = "u:";
    element += action;
    element += "Response";
    std::string text = "<" + element + " xmlns:u=\"";
    text += service;
    text += "\">";
    text += body;
    text += "</" + element + ">";
    return soapEnvelope(text, 200);
}

HttpResponse soapFault(int code, std::string_view description) {
    std::string text = "<s:Fault><faultcode>s:Client</faultcode><faultstring>UPnPError</faultstring><detail>"
                       "<UPnPError xmlns=\"urn:schemas-upnp-org:control-1-0\"><errorCode>" +
                       std::to_string(code) + "</errorCode><errorDescription>";
    text += description;
    text += "</errorDescription></UPnPError></detail></s:Fault>";
    return soapEnvelope(text, 500);
}

std::optional<std::map<std::string, std::string, std::less<>>> soapArguments(std::string_view body,
                                                                             std::string_view action) {
    // pugixml never reads external entities and expands only the predefined ones and character references; the
    // document type is kept in the tree only so that a body declaring one can be refused.
    pugi::xml_document document;
    const auto options = (pugi::parse_default | pugi::parse_doctype | pugi::parse_ws_pcdata) & ~pugi::parse_pi;
    if (!document.load_buffer(body.data(), body.size(), options))
        return std::nullopt;
    pugi::xml_node found;
    for (auto node = document.first_child(); node; node = nextInDocumentOrder(node, document)) {
        if (node.type() == pugi::node_doctype)
            return std::nullopt;
        if (!found && node.type() == pugi::node_element && localName(node.name()) == action)
            found = node;
    }
    if (!found)
        return std::nullopt;
    std::map<std::string, std::string, std::less<>> arguments;
    for (const auto child : found.children()) {
        if (child.type() == pugi::node_element)
            arguments.try_emplace(std::string(localName(child.name())), stringValue(child));
    }
    return arguments;
}

}  // namespace vistagon::server
