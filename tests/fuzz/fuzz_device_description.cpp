// Feeds arbitrary descriptions to the reading that turns a renderer's description into televisions.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <set>
#include <string>
#include <string_view>

#include "VistagonServer/Television/DeviceDescription.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static constexpr std::string_view base = "http://192.168.1.20:52235/dmr/description.xml";
    const std::string_view bytes(reinterpret_cast<const char*>(data), size);
    std::set<std::string> controlURLs;
    for (const auto& television : vistagon::DeviceDescription::parse(bytes, base)) {
        // Every URL taken is plain http on the description's own host, and no control URL twice.
        for (const auto* url :
             {&television.controlURL, television.renderingControlURL ? &*television.renderingControlURL : nullptr,
              television.iconURL ? &*television.iconURL : nullptr}) {
            if (url && !url->starts_with("http://192.168.1.20"))
                std::abort();
        }
        if (!controlURLs.insert(television.controlURL).second
            || !television.service.starts_with("urn:schemas-upnp-org:service:AVTransport:"))
            std::abort();
        if (television.udn && television.udn->empty())
            std::abort();
        if (!television.soap)
            std::abort();
    }
    return 0;
}
