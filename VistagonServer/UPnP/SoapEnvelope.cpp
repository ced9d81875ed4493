/*
 * Builds SOAP control messages from the inside out: `argumentElements` writes the arguments,
 * `actionElement` or `responseElement` wraps them, and `soapEnvelope` encloses that or a
 * `faultElement`. Argument values, the service namespace and fault descriptions are escaped as
 * they are written; finished XML passes through unchanged, so nothing is escaped twice.
 */
#include "VistagonServer/UPnP/SoapEnvelope.h"

#include "Platform/XmlText.h"

namespace vistagon::upnp {

std::string soapActionHeader(std::string_view service, std::string_view action) {
    std::string text = "\"";
    text += service;
    text += '#';
    text += action;
    text += '"';
    return text;
}

std::string soapEnvelope(std::string_view body, SoapEnvelopeForm form) {
    std::string text;
    if (form.declaration)
        text += R"(<?xml version="1.0" encoding="UTF-8"?>)";
    text += "<s:Envelope xmlns:s=\"";
    text += soapEnvelopeNamespace;
    // The namespace attribute is still open here; its closing quote comes from this branch or,
    // without it, from the text that follows.
    if (form.encodingStyle) {
        text += "\" s:encodingStyle=\"";
        text += soapEncodingNamespace;
    }
    text += "\"><s:Body>";
    text += body;
    text += "</s:Body></s:Envelope>";
    return text;
}

std::string argumentElements(std::initializer_list<SoapArgument> arguments) {
    std::string text;
    for (const auto& [name, value] : arguments) {
        text += '<';
        text += name;
        text += '>';
        text += xmlEscaped(value);
        text += "</";
        text += name;
        text += '>';
    }
    return text;
}

std::string actionElement(std::string_view action, std::string_view service, std::string_view inside) {
    std::string text = "<u:";
    text += action;
    text += " xmlns:u=\"";
    text += xmlEscaped(service);
    text += "\">";
    text += inside;
    text += "</u:";
    text += action;
    text += '>';
    return text;
}

// For the action "Play" the element is "u:PlayResponse".
std::string responseElement(std::string_view action, std::string_view service, std::string_view inside) {
    return actionElement(std::string(action) + "Response", service, inside);
}

// The prefix "s" is declared by `soapEnvelope`, so the fault is complete XML only inside that
// envelope.
std::string faultElement(int code, std::string_view description) {
    std::string text = "<s:Fault><faultcode>s:Client</faultcode><faultstring>UPnPError</faultstring><detail>"
                       "<UPnPError xmlns=\"urn:schemas-upnp-org:control-1-0\"><errorCode>";
    text += std::to_string(code);
    text += "</errorCode><errorDescription>";
    text += xmlEscaped(description);
    text += "</errorDescription></UPnPError></detail></s:Fault>";
    return text;
}

}  // namespace vistagon::upnp
