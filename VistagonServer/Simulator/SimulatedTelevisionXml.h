#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace pugi {
class xml_document;
}

// The small text helpers through which the simulated TV speaks UPnP. Bodies are taken as XML: callers escape what
// they put in.
namespace vistagon::simulator {

/// One `service` element of the device description for a service name ("AVTransport").
std::string serviceXML(std::string_view name);

/// A parsed XML body; nothing for text that is not one well-formed document, that declares a DOCTYPE (no DTD is
/// ever read), or that is larger than `limit` bytes.
std::shared_ptr<const pugi::xml_document> parseXml(std::string_view text, std::size_t limit = 1024 * 1024);

/// The text of the first element whose local name is `name`, whatever its prefix: everything inside it
/// concatenated. Nothing without a document, without such an element, or when it holds no text at all.
std::optional<std::string> xmlValue(std::string_view name, const pugi::xml_document* document);

/// The whole seconds of the first `duration="H:MM:SS[.f]"` attribute in DIDL-Lite metadata.
std::optional<std::int64_t> metadataDuration(std::string_view metadata);

/// The subtitle link of a `sec:CaptionInfoEx` element, trimmed of spaces and tabs; nothing when it is not a URL.
std::optional<std::string> captionURL(std::string_view metadata);

struct SoapEnvelope {
    unsigned status = 200;
    std::string text;
};

/// A 200 answer: the action's response element in the namespace of `service` (short name, version 1 added).
SoapEnvelope responseEnvelope(std::string_view action, std::string_view body, std::string_view service);

/// A 500 answer carrying a UPnP error code and description (escaped).
SoapEnvelope faultEnvelope(int code, std::string_view description);

/// A TCP port free on `host` right now. Throws the `invalidAddress` TelevisionError for a host that is not dotted
/// IPv4, `std::system_error` EIO when no socket can be made and EADDRINUSE when none can be bound.
std::uint16_t freePort(const std::string& host);

}  // namespace vistagon::simulator
