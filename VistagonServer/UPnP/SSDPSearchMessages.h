#pragma once

#include <array>
#include <optional>
#include <string>
#include <string_view>

// The SSDP texts of a control point's search: the M-SEARCH it multicasts and what it reads from the answers.
// The responder's side (VistagonServer/Server/SSDPMessages.h) shares the group and port; both sides of the protocol
// stand here below the media server and the TV control that use them.
namespace vistagon::upnp::ssdp {

inline constexpr std::string_view groupAddress = "239.255.255.250";
inline constexpr unsigned short port = 1900;

/// What a TV search asks for, in the order the requests go out: renderers first, then every device, for TVs that
/// answer only "ssdp:all".
inline constexpr std::array<std::string_view, 2> televisionSearchTargets = {
    "urn:schemas-upnp-org:device:MediaRenderer:1", "ssdp:all"};

/// The value of the first line of `text` (lines end with CR LF only) that begins with `name` (such as "st:", any
/// letter case), without the name and trimmed of blanks and tabs.
std::optional<std::string> firstHeaderValue(std::string_view text, std::string_view name);

/// The M-SEARCH request for `target`: five CR LF lines and an empty one, with a response window of 2 s.
std::string searchRequest(std::string_view target);

/// The value of an answer's first location line (the line's name in any letter case), without its name and
/// trimmed of blanks and tabs. Lines end with CR LF only; bytes that are not UTF-8 become U+FFFD. Nothing when no
/// line names a location; the status line is not looked at.
std::optional<std::string> answerLocation(std::string_view datagram);

}  // namespace vistagon::upnp::ssdp
