/*
 * Hand-written protobuf codec and framing for messages exchanged with a Cast receiver. Outgoing
 * messages pass through encoded, which writes the fields, and framed, which puts the length in
 * front. Incoming bytes collect in a CastFrameBuffer; frames cuts whole bodies off its front and
 * hands each to decoding, which walks the fields with a Reader. The JSON helpers then look into
 * the text payload, and they answer with nothing instead of throwing when a member is absent or of
 * the wrong kind.
 */
#include "VistagonServer/Television/CastMessage.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <utility>

#include "Platform/JsonCoding.h"
#include "VistagonServer/Television/CastError.h"

namespace vistagon {

namespace {

// Field keys as written: the field number times 8 plus the wire type.
enum Key : unsigned char {
    // For example, field 5 as a varint (wire type 0) gives 5 * 8 + 0 = 0x28, and field 6 as bytes
    // (wire type 2) gives 6 * 8 + 2 = 0x32. Every key here is below 0x80, so it is its own
    // one-byte varint and can be pushed as a single char.
    protocolVersionKey = 0x08,
    sourceIDKey = 0x12,
    destinationIDKey = 0x1A,
    namespaceKey = 0x22,
    payloadTypeKey = 0x28,
    payloadUTF8Key = 0x32,
    payloadBinaryKey = 0x3A,
};

// The 64-bit underlying type lets any received field number be cast to Field; numbers without an
// enumerator end in the default case of decoding.
enum class Field : std::uint64_t {
    protocolVersion = 1,
    sourceID = 2,
    destinationID = 3,
    namespace_ = 4,
    payloadType = 5,
    payloadUTF8 = 6,
    payloadBinary = 7,
};

// Seven bits travel in each byte, so 64 bits need ten bytes: nine carry 63 and the tenth carries
// the last.
constexpr int longestVarint = 10;

// Writes the lowest seven bits first and sets the high bit on every byte but the last. 300 becomes
// 0xAC 0x02: 300 & 0x7F is 0x2C, plus 0x80, then 300 >> 7 is 2. Zero still takes one byte.
void appendVarint(std::string& out, std::uint64_t value) {
    while (value >= 0x80) {
        out.push_back(static_cast<char>((value & 0x7F) | 0x80));
        value >>= 7;
    }
    out.push_back(static_cast<char>(value));
}

void appendField(std::string& out, Key key, std::string_view bytes) {
    out.push_back(static_cast<char>(key));
    appendVarint(out, bytes.size());
    out.append(bytes);
}

// A cursor over bytes it does not own, so the viewed buffer must outlive it and the views it
// returns. at_ never passes the end, which keeps the subtraction in take from wrapping.
class Reader {
public:
    explicit Reader(std::string_view bytes) : bytes_(bytes) {}

    bool atEnd() const { return at_ == bytes_.size(); }

    std::uint64_t varint() {
        std::uint64_t value = 0;
        for (int index = 0; index < longestVarint; ++index) {
            if (atEnd())
                throw CastError::malformedMessage();
            // char may be signed; without this cast a byte of 0x80 or more could be sign-extended
            // when widened.
            const auto byte = static_cast<unsigned char>(bytes_[at_++]);
            // The tenth byte is shifted by 63, so only its lowest bit reaches the value; its other
            // payload bits fall off without an error.
            value |= static_cast<std::uint64_t>(byte & 0x7F) << (7 * index);
            if ((byte & 0x80) == 0)
                return value;
        }
        throw CastError::malformedMessage();
    }

    std::string_view take(std::uint64_t count) {
        // Compares with what is left instead of adding to at_, because a received count near the
        // 64-bit maximum would wrap the sum and pass.
        if (count > bytes_.size() - at_)
            throw CastError::malformedMessage();
        const auto taken = bytes_.substr(at_, static_cast<std::size_t>(count));
        at_ += static_cast<std::size_t>(count);
        return taken;
    }

private:
    std::string_view bytes_;
    std::size_t at_ = 0;
};

// Reads exactly four bytes without checking, so the caller must have them; frames does. 00 00 01
// 2C gives 1 * 256 + 44 = 300.
std::uint32_t bigEndianLength(std::string_view bytes) {
    std::uint32_t length = 0;
    for (int index = 0; index < 4; ++index)
        length = (length << 8) | static_cast<unsigned char>(bytes[static_cast<std::size_t>(index)]);
    return length;
}

}  // namespace

void CastFrameBuffer::append(std::string_view bytes) {
    // With 1000 bytes held and 600 taken, 600 >= 400, so the remaining 400 are moved to the front;
    // with 300 taken nothing moves. Erasing and appending both invalidate views from unread.
    if (offset_ > 0 && offset_ >= bytes_.size() - offset_) {
        bytes_.erase(0, offset_);
        offset_ = 0;
    }
    bytes_.append(bytes);
}

void CastFrameBuffer::consume(std::size_t count) {
    // The clamp keeps offset_ within the buffer, so size() cannot wrap below zero.
    offset_ += std::min(count, size());
    // When everything is taken the buffer can restart at zero without moving a byte.
    if (offset_ == bytes_.size()) {
        bytes_.clear();
        offset_ = 0;
    }
}

std::string CastMessage::encoded() const {
    std::string out;
    // The 16 covers two 2-byte varint fields, four keys and eight bytes of lengths. Needing more
    // only costs a reallocation.
    out.reserve(16 + sourceID.size() + destinationID.size() + namespace_.size()
                + (binaryPayload ? binaryPayload->size() : payload.size()));
    out.push_back(static_cast<char>(protocolVersionKey));
    out.push_back(0);
    appendField(out, sourceIDKey, sourceID);
    appendField(out, destinationIDKey, destinationID);
    appendField(out, namespaceKey, namespace_);
    out.push_back(static_cast<char>(payloadTypeKey));
    // The payload type, 1 for binary and 0 for text, has to agree with which payload field
    // follows.
    out.push_back(binaryPayload ? 1 : 0);
    if (binaryPayload)
        appendField(out, payloadBinaryKey, *binaryPayload);
    else
        appendField(out, payloadUTF8Key, payload);
    return out;
}

std::string CastMessage::framed() const {
    const auto body = encoded();
    const auto length = static_cast<std::uint32_t>(body.size());
    std::string out;
    out.reserve(4 + body.size());
    for (int shift = 24; shift >= 0; shift -= 8)
        out.push_back(static_cast<char>((length >> shift) & 0xFF));
    out.append(body);
    return out;
}

CastMessage CastMessage::decoding(std::string_view body) {
    CastMessage message;
    Reader reader(body);
    while (!reader.atEnd()) {
        const auto key = reader.varint();
        const auto field = static_cast<Field>(key >> 3);
        // The wire type alone decides how far to advance, so the reader lands on the next key even
        // after an unknown field. Key 0x32 splits into field 6 and wire type 2.
        switch (key & 7) {
        case 0: reader.varint(); break;
        case 1: reader.take(8); break;
        case 5: reader.take(4); break;
        case 2: {
            // The inner call reads the length first, then take returns that many bytes as a view
            // into the body; the cases below copy it into the message.
            const auto bytes = reader.take(reader.varint());
            switch (field) {
            case Field::sourceID: message.sourceID = JsonCoding::replacingInvalidUtf8(bytes); break;
            case Field::destinationID: message.destinationID = JsonCoding::replacingInvalidUtf8(bytes); break;
            case Field::namespace_: message.namespace_ = JsonCoding::replacingInvalidUtf8(bytes); break;
            case Field::payloadUTF8: message.payload = JsonCoding::replacingInvalidUtf8(bytes); break;
            case Field::payloadBinary: message.binaryPayload = std::string(bytes); break;
            default: break;
            }
            break;
        }
        default: throw CastError::malformedMessage();
        }
    }
    return message;
}

std::vector<CastMessage> CastMessage::frames(CastFrameBuffer& buffer) {
    std::vector<CastMessage> messages;
    while (buffer.size() >= 4) {
        const auto unread = buffer.unread();
        const auto length = bigEndianLength(unread);
        // Checked before waiting for the body, so an oversized length fails at once and does not
        // make the buffer grow while the rest arrives.
        if (length > maximumBodyLength)
            throw CastError::malformedMessage();
        if (unread.size() < 4 + static_cast<std::size_t>(length))
            break;
        // Decoded before consuming, since the view points into the buffer. If decoding throws,
        // this frame stays at the front and the next call meets it again.
        auto message = decoding(unread.substr(4, length));
        buffer.consume(4 + static_cast<std::size_t>(length));
        messages.push_back(std::move(message));
    }
    return messages;
}

std::optional<nlohmann::json> CastMessage::json() const {
    auto parsed = JsonCoding::tryDecode(payload);
    if (!parsed || !parsed->is_object())
        return std::nullopt;
    return parsed;
}

// This and requestID each parse the payload anew; a caller that needs both can call json once and
// use typeIn and requestIDIn.
std::optional<std::string> CastMessage::type() const { return typeIn(json()); }

std::optional<std::int64_t> CastMessage::requestID() const { return requestIDIn(json()); }

std::optional<std::string> CastMessage::typeIn(const std::optional<nlohmann::json>& payload) {
    if (!payload || !payload->is_object())
        return std::nullopt;
    const auto found = payload->find("type");
    if (found == payload->end() || !found->is_string())
        return std::nullopt;
    return found->get<std::string>();
}

std::optional<std::int64_t> CastMessage::requestIDIn(const std::optional<nlohmann::json>& payload) {
    if (!payload || !payload->is_object())
        return std::nullopt;
    const auto found = payload->find("requestId");
    return found == payload->end() ? std::nullopt : wholeNumber(*found);
}

std::optional<std::int64_t> CastMessage::wholeNumber(const nlohmann::json& value) {
    // Unsigned comes first because is_number_integer is also true for unsigned values, and reading
    // one above the signed maximum there would change its value.
    if (value.is_number_unsigned()) {
        const auto number = value.get<std::uint64_t>();
        if (number > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()))
            return std::nullopt;
        return static_cast<std::int64_t>(number);
    }
    if (value.is_number_integer())
        return value.get<std::int64_t>();
    // The bound lies just below 2^63 (about 9.223e18), so the cast is always in range. 2.5 fails
    // the trunc test.
    if (value.is_number_float()) {
        const auto number = value.get<double>();
        // A whole number written with a fraction or exponent ("2.0", "2e0") is still that number.
        if (std::isfinite(number) && std::trunc(number) == number && std::fabs(number) < 9.2e18)
            return static_cast<std::int64_t>(number);
    }
    return std::nullopt;
}

}  // namespace vistagon
