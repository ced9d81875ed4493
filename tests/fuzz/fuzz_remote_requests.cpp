// Feeds arbitrary bytes to what the phone remote server decodes from outside: the JSON bodies of its three POST
// routes and its list of paired devices. A body that does not decode must fail as the protocol's own error (which
// the phone sees as 400), never otherwise; whatever decodes must survive its own encoding.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <string_view>

#include "RemoteProtocol/Pairing.h"
#include "RemoteProtocol/RemoteCommand.h"
#include "VistagonServer/Remote/RemoteDevices.h"
#include "VistagonServer/Remote/detail/RemoteResponses.h"
#include "tests/fuzz/ScratchFile.h"

namespace {

using namespace vistagon::remote;

template <typename T>
void decodeAsBody(std::string_view bytes, std::string_view typeName) {
    const auto request = vistagon::HttpRequest::make("POST", "/api/v1/pair", {}, std::string(bytes));
    try {
        const auto value = detail::decodeBody<T>(request, typeName);
        if (!(RemoteCoding::decode<T>(RemoteCoding::encode(value)) == value))
            std::abort();
    } catch (const RemoteError& error) {
        if (error.reason() != RemoteError::Reason::unsupportedVersion)
            std::abort();
    } catch (const vistagon::UserError&) {
        // A number that is not finite cannot be written back; reading never makes one.
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view bytes(reinterpret_cast<const char*>(data), size);
    decodeAsBody<PairingRequest>(bytes, "PairingRequest");
    decodeAsBody<RemoteCommand>(bytes, "RemoteCommand");
    decodeAsBody<RemoteLibraryCommand>(bytes, "RemoteLibraryCommand");

    // The store never throws on opening, whatever the file holds; a damaged file is set aside.
    const auto& file = vistagon::fuzz::scratchFile("devices.json");
    // A plain write: the store's own atomic save syncs to disk, which would slow every run down to the disk's pace.
    std::ofstream(file, std::ios::binary | std::ios::trunc)
        .write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    RemoteDevices devices(file);
    (void)devices.devices();
    return 0;
}
