/*
 * Sends a UPnP action for a television, sorts the outcome into a parsed answer or a thrown error,
 * and derives a television's storage key, endpoint and Cast form. `invoke` copies what it needs
 * out of the value and hands over to `sendAction`, which builds the request, awaits the transport
 * and looks for a UPnP fault before it judges the HTTP status. The outcome is noted in the log
 * before it is returned or thrown. A television with a `castDevice` is refused before a request is
 * built.
 */
#include "VistagonServer/Television/Television.h"

#include <cstdlib>
#include <exception>
#include <system_error>
#include <typeinfo>
#include <utility>

#include <boost/system/system_error.hpp>
#include <fmt/core.h>
#include <pugixml.hpp>

#include "Platform/TypeName.h"
#include "VistagonServer/Television/TelevisionError.h"
#include "VistagonServer/UPnP/SoapEnvelope.h"
#include "VistagonServer/VistagonLog.h"

namespace vistagon {

namespace asio = boost::asio;

namespace {

constexpr std::chrono::seconds actionTimeout{5};

// The type and numeric code of a transport failure, for the log: stable texts, not sentences.
std::string failureName(const std::exception_ptr& failure) {
    // The specific handlers must stay above std::exception, which would take their failures and
    // lose the code. Boost's system_error does not derive from the standard one, so both are
    // listed.
    try {
        std::rethrow_exception(failure);
    } catch (const HttpClientError& error) {
        return fmt::format("{} {}", typeName(typeid(error)), static_cast<int>(error.kind()));
    } catch (const boost::system::system_error& error) {
        return fmt::format("{} {}", typeName(typeid(error)), error.code().value());
    } catch (const std::system_error& error) {
        return fmt::format("{} {}", typeName(typeid(error)), error.code().value());
    } catch (const std::exception& error) {
        return fmt::format("{} 0", typeName(typeid(error)));
    } catch (...) {
        return "unknown 0";
    }
}

SOAPRequest actionRequest(const std::string& action, const std::string& arguments, std::string controlURL,
                          const std::string& service) {
    SOAPRequest request;
    request.url = std::move(controlURL);
    request.method = HttpClientMethod::post;
    request.timeout = actionTimeout;
    request.headers.set("SOAPAction", upnp::soapActionHeader(service, action));
    request.headers.set("Content-Type", "text/xml; charset=utf-8");
    // `arguments` goes in as markup right after the instance element, so it must already be
    // well-formed, escaped XML.
    request.body = upnp::soapEnvelope(upnp::actionElement(action, service, "<InstanceID>0</InstanceID>" + arguments));
    return request;
}

struct UPnPFault {
    std::string code;
    std::string description;
};

// The first UPnPError anywhere, when it has both an errorCode and an errorDescription child.
std::optional<UPnPFault> upnpFault(const TelevisionXML& answer) {
    const auto error = TelevisionXML::firstElement(answer.document(), "UPnPError");
    if (!error)
        return std::nullopt;
    const auto code = TelevisionXML::firstChild(error, "errorCode");
    const auto description = TelevisionXML::firstChild(error, "errorDescription");
    // An incomplete error counts as no fault; the HTTP status then decides alone between an
    // accepted answer and a rejection.
    if (!code || !description)
        return std::nullopt;
    return UPnPFault{TelevisionXML::stringValue(code), TelevisionXML::stringValue(description)};
}

// Takes everything by value: the television the call was made on need not outlive it.
asio::awaitable<TelevisionXML> sendAction(std::shared_ptr<SOAPTransport> transport, bool cast,
                                          std::optional<std::string> model, std::string action, std::string arguments,
                                          std::string controlURL, std::string service) {
    if (cast || !transport)
        throw TelevisionError::rejected(action);
    // Built before `controlURL` is moved into the request, as the log still needs it afterwards.
    const VistagonLog::Device device{model.value_or("unknown"), controlURL};
    auto request = actionRequest(action, arguments, std::move(controlURL), service);
    SOAPResponse response;
    try {
        auto sending = transport->send(std::move(request));
        response = co_await std::move(sending);
    } catch (...) {
        VistagonLog::noteAnswer(device, action, "no answer, " + failureName(std::current_exception()));
        throw;
    }

    if (auto answer = TelevisionXML::parse(response.body)) {
        // A fault is looked for before the status because UPnP sends it with HTTP 500: such an
        // answer with errorCode 701 throws `fault` with "701" instead of a bare `rejected`, and a
        // fault under status 200 is not taken for success.
        if (auto fault = upnpFault(*answer)) {
            VistagonLog::noteAnswer(
                device, action,
                fmt::format("HTTP {}, UPnP fault {} {}", response.status, fault->code, fault->description));
            throw TelevisionError::fault(action, std::move(fault->code), std::move(fault->description));
        }
        if (response.status == 200) {
            VistagonLog::noteAnswer(device, action, std::nullopt);
            co_return std::move(*answer);
        }
    }
    // Reached by a body that does not parse, whatever its status, and by a fault-free answer with
    // a status other than 200; 204 is refused too.
    VistagonLog::noteAnswer(device, action, fmt::format("HTTP {}, {} bytes", response.status, response.body.size()));
    throw TelevisionError::rejected(action);
}

}  // namespace

// The prefix keeps the kinds apart: a UDN and a name that are both "tv" give "udn:tv" and
// "name:tv". Changing a prefix or the order would cut a TV off from what is stored under its old
// key.
std::string Television::key() const {
    if (castDevice)
        return "cast:" + castDevice->id;
    if (udn)
        return "udn:" + *udn;
    return "name:" + deviceName;
}

TelevisionCapabilities Television::capabilities(Defaults& defaults) const {
    return TelevisionCapabilities::resolve(key(), model, defaults);
}

Television::Endpoint Television::endpoint() const {
    if (castDevice)
        return Cast{*castDevice};
    return UPnP{};
}

// Not a coroutine itself: the members are copied into `sendAction`'s parameters during the call,
// before the result is awaited.
asio::awaitable<TelevisionXML> Television::invoke(std::string action, std::string arguments, std::string controlURL,
                                                  std::string service) const {
    return sendAction(soap, castDevice.has_value(), model, std::move(action), std::move(arguments),
                      std::move(controlURL), std::move(service));
}

Television Television::castReceiver(CastDevice device) {
    Television television;
    television.deviceName = device.name;
    // Any id makes a usable key here: control URLs are texts, never parsed back into an id.
    television.controlURL = "cast://" + device.id;
    television.service = "cast";
    television.model = device.model;
    // Moved last, since the lines above still read the name, id and model from it.
    television.castDevice = std::move(device);
    return television;
}

}  // namespace vistagon
