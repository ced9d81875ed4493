#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

namespace vistagon {

/// Received bytes not yet split into messages. Taken frames advance an offset; the consumed front is dropped only
/// when new bytes arrive and it is at least as large as what remains, so a burst of frames costs no moving of
/// everything behind each one.
class CastFrameBuffer {
public:
    void append(std::string_view bytes);
    /// The bytes not yet taken.
    std::string_view unread() const { return std::string_view(bytes_).substr(offset_); }
    std::size_t size() const { return bytes_.size() - offset_; }
    /// Marks the first `count` unread bytes as taken.
    void consume(std::size_t count);

private:
    std::string bytes_;
    std::size_t offset_ = 0;
};

/// One message to or from a Cast receiver: endpoints, namespace and a text (JSON) or binary payload. On the wire
/// it is a 4-byte big-endian length and a protobuf record of seven fields.
struct CastMessage {
    /// The longest body a received frame may declare.
    static constexpr std::uint32_t maximumBodyLength = 65'536;

    std::string sourceID;
    std::string destinationID;
    std::string namespace_;
    /// UTF-8 text; a JSON object in everything this system sends.
    std::string payload;
    /// Present only in a binary message; none of ours is.
    std::optional<std::string> binaryPayload;

    bool operator==(const CastMessage&) const = default;

    /// The protobuf body: every field written (protocol version 0, the three identifiers, the payload type), then
    /// the text payload, or the binary one instead when there is one.
    std::string encoded() const;
    /// The body behind its 4-byte big-endian length: what the channel sends in one piece.
    std::string framed() const;

    /// Reads a body. Unknown fields and fields 1 and 5 are skipped whatever their wire type; texts with invalid
    /// UTF-8 get U+FFFD; a later occurrence of a field wins. Throws `CastError::malformedMessage` for wire types
    /// 3, 4, 6 and 7, a varint past 10 bytes or past the end, and a length or fixed field past the end.
    static CastMessage decoding(std::string_view body);
    /// Takes the whole frames at the front of `buffer`, in order; an incomplete frame stays. Throws
    /// `CastError::malformedMessage` as soon as a length above `maximumBodyLength` is seen, or for a malformed body;
    /// frames taken before it in the same call are consumed and lost.
    static std::vector<CastMessage> frames(CastFrameBuffer& buffer);

    /// The payload parsed, when it is a JSON object.
    std::optional<nlohmann::json> json() const;
    /// "type" of the payload object, when it is a string.
    std::optional<std::string> type() const;
    /// "requestId" of the payload object, when it is a whole number.
    std::optional<std::int64_t> requestID() const;

    /// "type" and "requestId" of a payload already parsed with `json`.
    static std::optional<std::string> typeIn(const std::optional<nlohmann::json>& payload);
    static std::optional<std::int64_t> requestIDIn(const std::optional<nlohmann::json>& payload);

    /// A JSON number with a whole value that fits 64 bits ("2" and "2.0" alike); none for anything else.
    static std::optional<std::int64_t> wholeNumber(const nlohmann::json& value);
};

}  // namespace vistagon
