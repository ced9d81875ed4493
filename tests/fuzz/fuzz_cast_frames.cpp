// Feeds arbitrary bytes as a Cast receiver's TLS stream. The first byte chooses how the rest arrives (in pieces of
// 1 to 256 bytes); the rest is split into frames once whole and once piece by piece, and both must agree. A malformed
// frame is fine, a crash is not; every message read must come back unchanged from its own encoding and framing.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>
#include <vector>

#include "VistagonServer/Television/CastError.h"
#include "VistagonServer/Television/CastMessage.h"

namespace {

using vistagon::CastError;
using vistagon::CastFrameBuffer;
using vistagon::CastMessage;

struct Split {
    std::vector<CastMessage> messages;
    bool malformed = false;
    std::size_t left = 0;
};

Split split(std::string_view stream, std::size_t piece) {
    Split result;
    CastFrameBuffer buffer;
    try {
        for (std::size_t at = 0; at < stream.size(); at += piece) {
            buffer.append(stream.substr(at, piece));
            for (auto& message : CastMessage::frames(buffer))
                result.messages.push_back(std::move(message));
        }
    } catch (const CastError&) {
        result.malformed = true;
    }
    result.left = buffer.size();
    return result;
}

void checkRoundTrip(const CastMessage& message) {
    // A binary message carries no text payload on the wire.
    auto expected = message;
    if (expected.binaryPayload)
        expected.payload.clear();
    if (!(CastMessage::decoding(message.encoded()) == expected))
        std::abort();
    // Writing every field and U+FFFD for each bad byte may take a body past the longest one a receiver may send.
    const auto frame = message.framed();
    const bool tooLong = frame.size() - 4 > CastMessage::maximumBodyLength;
    CastFrameBuffer buffer;
    buffer.append(frame);
    try {
        const auto framed = CastMessage::frames(buffer);
        if (tooLong || framed.size() != 1 || !(framed[0] == expected) || buffer.size() != 0)
            std::abort();
    } catch (const CastError&) {
        if (!tooLong)
            std::abort();
    }
    const auto payload = message.json();
    if (CastMessage::typeIn(payload) != message.type() || CastMessage::requestIDIn(payload) != message.requestID())
        std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0)
        return 0;
    const std::size_t piece = std::size_t{data[0]} + 1;
    const std::string_view stream(reinterpret_cast<const char*>(data + 1), size - 1);

    const auto whole = split(stream, std::max<std::size_t>(stream.size(), 1));
    const auto pieces = split(stream, piece);
    if (whole.malformed != pieces.malformed)
        std::abort();
    if (!whole.malformed) {
        if (whole.messages.size() != pieces.messages.size() || whole.left != pieces.left)
            std::abort();
        for (std::size_t index = 0; index < whole.messages.size(); ++index)
            if (!(whole.messages[index] == pieces.messages[index]))
                std::abort();
    }
    for (const auto& message : pieces.messages)
        checkRoundTrip(message);

    try {
        (void)CastMessage::decoding(stream);
    } catch (const CastError&) {
    }
    return 0;
}
