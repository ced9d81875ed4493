// Feeds arbitrary bodies to the reading of Browse requests and of SOAP arguments in general.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>
#include <variant>

#include "VistagonServer/Server/ContentDirectory.h"

using namespace vistagon::server;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view body(reinterpret_cast<const char*>(data), size);
    const auto parsed = BrowseRequest::parse(body);
    if (const auto* request = std::get_if<BrowseRequest>(&parsed)) {
        if (request->startingIndex < 0 || request->requestedCount < 0)
            std::abort();
    } else if (std::get<UPnPError>(parsed).code != 402) {
        std::abort();
    }
    (void)soapArguments(body, "Envelope");
    return 0;
}
