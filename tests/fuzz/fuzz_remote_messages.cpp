// Feeds arbitrary bytes to every phone-protocol message reader and the invitation URL reader: a decoding error is
// fine, a crash is not, and whatever decodes must come back unchanged from its own encoding.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "RemoteProtocol/Pairing.h"
#include "RemoteProtocol/RemoteError.h"
#include "RemoteProtocol/RemoteEvent.h"
#include "RemoteProtocol/RemoteLibrary.h"

namespace {

using namespace vistagon::remote;

template <typename T>
void roundTrip(std::string_view bytes) {
    try {
        const auto value = RemoteCoding::decode<T>(bytes);
        if (!(RemoteCoding::decode<T>(RemoteCoding::encode(value)) == value))
            std::abort();
    } catch (const DecodingError&) {
    } catch (const vistagon::UserError&) {
        // A number that is not finite cannot be written; reading never makes one.
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view bytes(reinterpret_cast<const char*>(data), size);
    try {
        (void)RemoteEvent::decode(bytes);
    } catch (const DecodingError&) {
    }
    roundTrip<RemoteEvent>(bytes);
    roundTrip<RemoteCommand>(bytes);
    roundTrip<RemoteLibraryCommand>(bytes);
    roundTrip<RemoteState>(bytes);
    roundTrip<RemoteLibrary>(bytes);
    roundTrip<RemoteTracks>(bytes);
    roundTrip<RemoteError>(bytes);
    roundTrip<RemoteListeningPosition>(bytes);
    roundTrip<RemoteMediaUpload>(bytes);
    roundTrip<PairingRequest>(bytes);
    roundTrip<PairingResponse>(bytes);
    if (const auto invitation = PairingInvitation::fromURL(bytes)) {
        if (PairingInvitation::fromURL(invitation->url()) != invitation)
            std::abort();
    }
    (void)PairingCode::digits(bytes);
    return 0;
}
