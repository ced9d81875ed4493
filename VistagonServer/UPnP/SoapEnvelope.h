#pragma once

#include <initializer_list>
#include <string>
#include <string_view>

#include "VistagonServer/UPnP/UPnPError.h"

// The SOAP 1.1 text of UPnP control, written the same way by the media server, the control point and the
// simulated TVs: envelopes, action and response elements, arguments and faults.
namespace vistagon::upnp {

/// The namespace of a SOAP 1.1 envelope.
inline constexpr std::string_view soapEnvelopeNamespace = "http://schemas.xmlsoap.org/soap/envelope/";
/// The SOAP 1.1 encoding named by an envelope's "s:encodingStyle".
inline constexpr std::string_view soapEncodingNamespace = "http://schemas.xmlsoap.org/soap/encoding/";

/// How an envelope starts. Each sender keeps the form its peers have always been sent: the media server's answers
/// carry the XML declaration and the encoding style, the control point's requests neither.
struct SoapEnvelopeForm {
    bool declaration = false;
    bool encodingStyle = false;
};

/// One argument of an action: the element's name (a fixed text of the caller, written as given) and its text.
struct SoapArgument {
    std::string_view name;
    std::string_view value;
};

/// The "SOAPAction" header's value for `action` of `service`: both quoted together, as every peer reads it.
std::string soapActionHeader(std::string_view service, std::string_view action);

/// `body` (already XML) in an envelope of `form`.
std::string soapEnvelope(std::string_view body, SoapEnvelopeForm form = {});

/// "<Name>value</Name>" for each argument in order, each value escaped for character data.
std::string argumentElements(std::initializer_list<SoapArgument> arguments);

/// The element of `action` in the namespace `service` (escaped for the attribute), holding `inside` (already XML)
/// unchanged. The action is written as given: callers pass their own names or one the control URL's peer named.
std::string actionElement(std::string_view action, std::string_view service, std::string_view inside);

/// The element "u:<action>Response", otherwise as `actionElement`.
std::string responseElement(std::string_view action, std::string_view service, std::string_view inside);

/// The "s:Fault" of a UPnP error, its description escaped.
std::string faultElement(int code, std::string_view description);
inline std::string faultElement(UPnPError error) { return faultElement(error.code, error.description); }

}  // namespace vistagon::upnp
