#pragma once

#include <map>
#include <optional>
#include <string>
#include <string_view>

#include "Platform/Http/HttpRequest.h"
#include "Platform/Http/HttpResponse.h"
#include "VistagonServer/UPnP/UPnPError.h"

// The SOAP 1.1 side of UPnP control as the media server answers it: the action a request names, the envelopes of
// answers and faults, and the arguments of a request body.
namespace vistagon::server {

using upnp::UPnPError;

/// The action of the first "SOAPAction" header: quotes trimmed from both ends, the last non-empty part after "#".
/// Empty for no header or nothing left.
std::string soapAction(const HttpRequest& request);

/// A response of `status` whose body is the XML declaration and a SOAP envelope around `body`, typed
/// "text/xml; charset=utf-8".
HttpResponse soapEnvelope(std::string_view body, unsigned status);

/// 200 with the element "u:<action>Response" in the namespace `service`, holding `body` unchanged.
HttpResponse soapResponse(std::string_view action, std::string_view service, std::string_view body);

/// 500 with a SOAP fault carrying the UPnP error.
HttpResponse soapFault(int code, std::string_view description);
inline HttpResponse soapFault(UPnPError error) { return soapFault(error.code, error.description); }

/// The arguments of a control request body: the first element anywhere whose local name is `action` (prefixes
/// play no part), and for each of its child elements, by local name, the text it holds (all its descendants'
/// text, joined); the first child of a name wins. Nothing when the body is not well-formed XML, carries a document
/// type declaration (refused whole, so no entity is ever declared, let alone expanded), refers in its text to an
/// entity other than the five predefined ones or to a character XML does not allow, or holds no such element.
/// Pure and never throws.
std::optional<std::map<std::string, std::string, std::less<>>> soapArguments(std::string_view body,
                                                                             std::string_view action);

}  // namespace vistagon::server
