/*
 * Writes the search datagram and picks single header values out of the answers, line by line and
 * without a full HTTP parser.
 */
#include "VistagonServer/UPnP/SSDPSearchMessages.h"

#include <fmt/core.h>

#include "Platform/Text.h"

namespace vistagon::upnp::ssdp {

std::optional<std::string> firstHeaderValue(std::string_view text, std::string_view name) {
    std::size_t start = 0;
    while (start <= text.size()) {
        auto end = text.find("\r\n", start);
        if (end == std::string_view::npos)
            end = text.size();
        const auto line = text.substr(start, end - start);
        if (text::startsWithIgnoringASCIICase(line, name))
            return std::string(text::trimmed(line.substr(name.size()), " \t"));
        // When no CR LF was found, `end` is the text's size, so `start` lands 2 past it and the
        // loop ends.
        start = end + 2;
    }
    return std::nullopt;
}

std::string searchRequest(std::string_view target) {
    return fmt::format("M-SEARCH * HTTP/1.1\r\n"
                       "HOST: {}:{}\r\n"
                       "MAN: \"ssdp:discover\"\r\n"
                       "MX: 2\r\n"
                       "ST: {}\r\n"
                       "\r\n",
                       groupAddress, port, target);
}

std::optional<std::string> answerLocation(std::string_view datagram) {
    // The colon belongs to the name, so a longer header that merely begins with "location" does
    // not match.
    return firstHeaderValue(text::repairedUTF8(datagram), "location:");
}

}  // namespace vistagon::upnp::ssdp
