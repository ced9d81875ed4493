// Feeds arbitrary datagrams to the M-SEARCH reading and the answers it leads to.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "VistagonServer/Server/SSDPMessages.h"

using namespace vistagon::server;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    // Built once and reused, since the fuzzer calls this function for each input.
    static const ssdp::Advertisement advertisement{"http://192.168.1.20:8200/device.xml",
                                                   "uuid:0",
                                                   "Linux UPnP/1.0 Vistagon/0.1",
                                                   {"urn:schemas-upnp-org:device:MediaServer:1"}};
    const std::string_view datagram(reinterpret_cast<const char*>(data), size);
    const auto target = ssdp::searchTarget(datagram);
    if (!target)
        return 0;
    // The target is a piece of one header line, so it must be shorter than the datagram and hold
    // no line break.
    if (target->size() >= size || target->find("\r\n") != std::string::npos)
        std::abort();
    const auto answers = ssdp::answers(advertisement, *target);
    // With one device type advertised, ssdp:all must give exactly three answers and another target
    // from none to three.
    if (answers.size() > 3 || (*target == "ssdp:all" && answers.size() != 3))
        std::abort();
    return 0;
}
