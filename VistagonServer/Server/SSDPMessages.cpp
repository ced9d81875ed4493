/*
 * Turns SSDP text into answers and announcements without keeping state between calls.
 * `searchTarget` pulls the wanted target out of a datagram and `answers` matches such a target
 * against the advertisement. `answers` and `announcements` both walk `targetList`, so a search for
 * everything and an announcement cycle name the same targets in the same order. Both message
 * formats take their USN from `uniqueServiceName`, so a target has the same USN in either.
 */
#include "VistagonServer/Server/SSDPMessages.h"

#include <fmt/core.h>

#include "Platform/Text.h"

namespace vistagon::server::ssdp {

using vistagon::upnp::ssdp::firstHeaderValue;

std::vector<std::string> targetList(const Advertisement& advertisement) {
    std::vector<std::string> targets{"upnp:rootdevice", advertisement.uuid};
    targets.insert(targets.end(), advertisement.targets.begin(), advertisement.targets.end());
    return targets;
}

std::string uniqueServiceName(std::string_view uuid, std::string_view target) {
    if (target == uuid)
        return std::string(uuid);
    // For "uuid:1" and "upnp:rootdevice" this gives "uuid:1::upnp:rootdevice".
    return fmt::format("{}::{}", uuid, target);
}

std::optional<std::string> searchTarget(std::string_view datagram) {
    // The space belongs to the prefix, so a longer method name that merely begins with M-SEARCH
    // does not match.
    if (!text::isValidUTF8(datagram) || !text::startsWithIgnoringASCIICase(datagram, "M-SEARCH "))
        return std::nullopt;
    return firstHeaderValue(datagram, "st:");
}

std::string answer(const Advertisement& advertisement, std::string_view target) {
    return fmt::format("HTTP/1.1 200 OK\r\n"
                       "CACHE-CONTROL: max-age=120\r\n"
                       "EXT:\r\n"
                       "LOCATION: {}\r\n"
                       "SERVER: {}\r\n"
                       "ST: {}\r\n"
                       "USN: {}\r\n"
                       "\r\n",
                       advertisement.location, advertisement.server, target,
                       uniqueServiceName(advertisement.uuid, target));
}

std::vector<std::string> answers(const Advertisement& advertisement, std::string_view searchTarget) {
    std::vector<std::string> result;
    for (const auto& target : targetList(advertisement)) {
        // The loop does not stop at a match, so a target listed twice is answered twice.
        if (searchTarget == "ssdp:all" || searchTarget == target)
            result.push_back(answer(advertisement, target));
    }
    return result;
}

std::string announcement(const Advertisement& advertisement, std::string_view target) {
    // Arguments fill the braces by position, and SERVER is last here but second in `answer`:
    // moving a header line means moving its argument.
    return fmt::format("NOTIFY * HTTP/1.1\r\n"
                       "HOST: {}:{}\r\n"
                       "CACHE-CONTROL: max-age=120\r\n"
                       "LOCATION: {}\r\n"
                       "NT: {}\r\n"
                       "NTS: ssdp:alive\r\n"
                       "USN: {}\r\n"
                       "SERVER: {}\r\n"
                       "\r\n",
                       groupAddress, port, advertisement.location, target,
                       uniqueServiceName(advertisement.uuid, target), advertisement.server);
}

std::vector<std::string> announcements(const Advertisement& advertisement) {
    std::vector<std::string> result;
    for (const auto& target : targetList(advertisement))
        result.push_back(announcement(advertisement, target));
    return result;
}

}  // namespace vistagon::server::ssdp
