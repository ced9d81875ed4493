/*
 * Reads and writes the small UPnP texts of the simulated TV and finds it a port to listen on. The
 * functions share no state. Control bodies go through a real parser: `parseXml` yields a document
 * that `xmlValue` then searches. DIDL-Lite metadata is instead scanned as plain text by
 * `metadataDuration` and `captionURL`, so it need not be well-formed. Answers are put together
 * from strings, with status 200 for a response and 500 for a fault.
 */
#include "VistagonServer/Simulator/SimulatedTelevisionXml.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <cerrno>
#include <string>
#include <system_error>

#include <boost/url/parse.hpp>
#include <pugixml.hpp>

#include "Platform/FileDescriptor.h"
#include "VistagonServer/Television/PlaybackTime.h"
#include "VistagonServer/Television/TelevisionError.h"
#include "VistagonServer/Television/TelevisionXML.h"
#include "VistagonServer/UPnP/SoapEnvelope.h"

namespace vistagon::simulator {

namespace {

// Compares with ASCII directly, so neither the locale nor a negative `char` matters, as they would
// with `std::isdigit`.
bool isDigit(char character) { return character >= '0' && character <= '9'; }

// The digits starting at `at`, at least `minimum` of them and at most `maximum`; the index after them, or npos.
std::size_t skipDigits(std::string_view text, std::size_t at, std::size_t minimum, std::size_t maximum) {
    // Stopping at `maximum` is not a failure: of "123" with a maximum of 2 it takes "12" and
    // leaves the caller to judge the "3".
    std::size_t count = 0;
    while (at + count < text.size() && count < maximum && isDigit(text[at + count]))
        ++count;
    return count < minimum ? std::string_view::npos : at + count;
}

// The time of a `duration="H+:MM:SS(.f+)?"` attribute value starting at `at`, without its fraction.
std::optional<std::string_view> durationAt(std::string_view text, std::size_t at) {
    // For `1:02:03.5"` this takes the hours "1", then the loop takes ":02" and ":03". "1:2:03" is
    // refused because minutes need two digits.
    auto end = skipDigits(text, at, 1, text.size());
    for (int piece = 0; piece < 2 && end != std::string_view::npos; ++piece)
        end = end < text.size() && text[end] == ':' ? skipDigits(text, end + 1, 2, 2) : std::string_view::npos;
    if (end == std::string_view::npos)
        return std::nullopt;
    auto after = end;
    // A dot without digits leaves `after` on the dot, so the check for the closing quote below
    // refuses the value.
    if (after < text.size() && text[after] == '.') {
        const auto fraction = skipDigits(text, after + 1, 1, text.size());
        if (fraction != std::string_view::npos)
            after = fraction;
    }
    if (after >= text.size() || text[after] != '"')
        return std::nullopt;
    return text.substr(at, end - at);
}

}  // namespace

// "AVTransport" gives the control path /upnp/control/AVTransport1 and the description path
// /AVTransport_1.xml. The server has to answer under these same paths.
std::string serviceXML(std::string_view name) {
    const std::string service(name);
    return "<service><serviceType>urn:schemas-upnp-org:service:" + service
           + ":1</serviceType><serviceId>urn:upnp-org:serviceId:" + service + "</serviceId><controlURL>/upnp/control/"
           + service + "1</controlURL><eventSubURL>/upnp/event/" + service + "1</eventSubURL><SCPDURL>/" + service
           + "_1.xml</SCPDURL></service>";
}

std::shared_ptr<const pugi::xml_document> parseXml(std::string_view text, std::size_t limit) {
    // Checked before parsing, so an oversized body never costs a document tree.
    if (text.size() > limit)
        return nullptr;
    auto document = std::make_shared<pugi::xml_document>();
    // Doctypes are parsed only to be refused: no DTD is read and no entity of one is ever expanded.
    const auto parsed =
        document->load_buffer(text.data(), text.size(), pugi::parse_default | pugi::parse_doctype, pugi::encoding_utf8);
    if (!parsed || !document->document_element())
        return nullptr;
    // A doctype stands beside the root element, so the document's direct children are all that
    // need checking.
    for (const auto& node : document->children())
        if (node.type() == pugi::node_doctype)
            return nullptr;
    return document;
}

std::optional<std::string> xmlValue(std::string_view name, const pugi::xml_document* document) {
    // Accepts null so that the result of `parseXml` can be passed on without a check.
    if (!document)
        return std::nullopt;
    const auto found = TelevisionXML::firstElement(*document, name);
    if (!found)
        return std::nullopt;
    return TelevisionXML::stringValue(found);
}

std::optional<std::int64_t> metadataDuration(std::string_view metadata) {
    constexpr std::string_view marker = "duration=\"";
    // A value that does not have the form of a time is skipped and the search goes on; the first
    // that has it decides, whatever `upnpSeconds` makes of it.
    for (auto at = metadata.find(marker); at != std::string_view::npos; at = metadata.find(marker, at + 1))
        if (const auto time = durationAt(metadata, at + marker.size()))
            return upnpSeconds(*time);
    return std::nullopt;
}

std::optional<std::string> captionURL(std::string_view metadata) {
    constexpr std::string_view opening = "<sec:CaptionInfoEx";
    constexpr std::string_view closing = "</sec:CaptionInfoEx>";
    for (auto at = metadata.find(opening); at != std::string_view::npos; at = metadata.find(opening, at + 1)) {
        // Skips any attributes of the opening tag. Without a ">" here no later element can have
        // one either, so the search ends.
        const auto tagEnd = metadata.find('>', at + opening.size());
        if (tagEnd == std::string_view::npos)
            return std::nullopt;
        const auto contentEnd = metadata.find('<', tagEnd + 1);
        // The closing tag must be the very next tag, so an empty element or one with nested
        // elements is passed over. The npos test comes first because `substr` would throw on that
        // index.
        if (contentEnd == std::string_view::npos || contentEnd == tagEnd + 1
            || metadata.substr(contentEnd, closing.size()) != closing)
            continue;
        auto content = metadata.substr(tagEnd + 1, contentEnd - tagEnd - 1);
        while (!content.empty() && (content.front() == ' ' || content.front() == '\t'))
            content.remove_prefix(1);
        while (!content.empty() && (content.back() == ' ' || content.back() == '\t'))
            content.remove_suffix(1);
        // The first element with text decides: a blank or unparseable link ends the search instead
        // of moving on to the next element.
        if (content.empty() || !boost::urls::parse_uri_reference(content))
            return std::nullopt;
        return std::string(content);
    }
    return std::nullopt;
}

SoapEnvelope responseEnvelope(std::string_view action, std::string_view body, std::string_view service) {
    const auto namespaceName = "urn:schemas-upnp-org:service:" + std::string(service) + ":1";
    return {200, upnp::soapEnvelope(upnp::responseElement(action, namespaceName, body), {.encodingStyle = true})};
}

SoapEnvelope faultEnvelope(int code, std::string_view description) {
    return {500, upnp::soapEnvelope(upnp::faultElement(code, description))};
}

// Binds a socket to port 0, which makes the system choose a free port, and reads the choice back.
// The probe socket closes on return, so the port is not reserved and the caller should bind it
// soon.
std::uint16_t freePort(const std::string& host) {
    const FileDescriptor probe(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
    if (!probe)
        throw std::system_error(EIO, std::generic_category(), "no socket for a free port");
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = 0;
    // `inet_pton` resolves no names, so "localhost" is refused here as well.
    if (::inet_pton(AF_INET, host.c_str(), &address.sin_addr) != 1)
        throw TelevisionError::invalidAddress();
    socklen_t length = sizeof address;
    if (::bind(probe.get(), reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0
        || ::getsockname(probe.get(), reinterpret_cast<sockaddr*>(&address), &length) != 0)
        throw std::system_error(EADDRINUSE, std::generic_category(), "no free port on " + host);
    // The address holds the port in network byte order.
    return ntohs(address.sin_port);
}

}  // namespace vistagon::simulator
