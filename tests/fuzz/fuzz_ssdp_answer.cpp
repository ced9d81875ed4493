// Feeds arbitrary datagrams to the reading of SSDP answers that the TV search keeps or drops.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <optional>
#include <string>
#include <string_view>

#include "VistagonServer/Television/SSDPSearch.h"
#include "VistagonServer/UPnP/SSDPSearchMessages.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view datagram(reinterpret_cast<const char*>(data), size);
    const auto location = vistagon::upnp::ssdp::answerLocation(datagram);
    const auto kept = vistagon::SSDPSearch::acceptedLocation(datagram, "192.168.1.20", std::nullopt);
    if (kept) {
        // A kept location is the answer's own, on the sender, over plain http, on one line.
        if (kept != location || !kept->starts_with("http://192.168.1.20") || kept->find("\r\n") != std::string::npos)
            std::abort();
    }
    // Asking one address directly only ever narrows what is kept.
    const auto direct = vistagon::SSDPSearch::acceptedLocation(datagram, "192.168.1.20", std::string("192.168.1.21"));
    if (direct)
        std::abort();
    return 0;
}
