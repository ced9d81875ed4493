// Cast frames and their protobuf bodies, byte for byte, and the JSON view of a payload.
#include "VistagonServer/Television/CastMessage.h"

#include <gtest/gtest.h>

#include "VistagonServer/Television/CastError.h"

namespace vistagon {
namespace {

// Takes ints so that values above 127, such as 0xFF, can be listed without a cast, and appends one
// by one so that zero bytes stay in the string.
std::string bytes(std::initializer_list<int> values) {
    std::string out;
    for (const int value : values)
        out.push_back(static_cast<char>(value));
    return out;
}

// Writes the four-byte prefix of a frame, highest byte first: 65,537 becomes 0, 1, 0, 1.
std::string lengthPrefix(std::uint32_t length) {
    return bytes({static_cast<int>(length >> 24), static_cast<int>((length >> 16) & 0xFF),
                  static_cast<int>((length >> 8) & 0xFF), static_cast<int>(length & 0xFF)});
}

CastMessage ping() {
    return {"sender-0", "receiver-0", "urn:x-cast:com.google.cast.tp.heartbeat", R"({"type":"PING"})", std::nullopt};
}

// True only for the malformed-message error. Another CastError or no exception at all gives false,
// and an exception of another type passes through and fails the test.
bool throwsMalformed(const std::function<void()>& action) {
    try {
        action();
    } catch (const CastError& error) {
        return error == CastError::malformedMessage();
    }
    return false;
}

TEST(CastMessage, APingFramesAsItsEightyEightBytes) {
    const auto expected = bytes({0, 0, 0, 0x54, 0x08, 0x00, 0x12, 0x08}) + "sender-0" + bytes({0x1A, 0x0A})
                          + "receiver-0" + bytes({0x22, 0x27}) + "urn:x-cast:com.google.cast.tp.heartbeat"
                          + bytes({0x28, 0x00, 0x32, 0x0F}) + R"({"type":"PING"})";
    // The prefix takes 4 bytes and announces 0x54, or 84. The body adds up to that: 2 for the
    // version, 10, 12 and 41 for source, destination and namespace, 2 for the payload type and 17
    // for the text.
    ASSERT_EQ(expected.size(), 88u);
    EXPECT_EQ(ping().framed(), expected);
    EXPECT_EQ(CastMessage::decoding(ping().encoded()), ping());
}

TEST(CastMessage, EveryFieldIsWrittenAndABinaryPayloadReplacesTheText) {
    const CastMessage empty{};
    // Empty strings and zeros are still written, each as its key followed by 0, where proto3
    // habits would leave them out.
    EXPECT_EQ(empty.encoded(), bytes({0x08, 0, 0x12, 0, 0x1A, 0, 0x22, 0, 0x28, 0, 0x32, 0}));

    // The explicit length of 2 matters: without it the string would end at its leading zero byte
    // and be empty.
    CastMessage binary{"a", "b", "c", "ignored text", std::string("\x00\x01", 2)};
    // With a binary payload field 5 changes from 0 to 1, and field 7 (key 0x3A) takes the place of
    // field 6 (key 0x32).
    EXPECT_EQ(binary.encoded(), bytes({0x08, 0, 0x12, 1, 'a', 0x1A, 1, 'b', 0x22, 1, 'c', 0x28, 1, 0x3A, 2, 0, 1}));
    // Read back, the text that was not written is empty.
    binary.payload.clear();
    EXPECT_EQ(CastMessage::decoding(binary.encoded()), binary);

    // Lengths past 127 take two varint bytes.
    const CastMessage large{"s", "d", "n", std::string(300, 'x'), std::nullopt};
    // The payload key sits at offset 13, after 2 bytes of version, three fields of 3 bytes and 2
    // of payload type. The length 300 splits into 7-bit groups, low one first: 44 with the
    // continuation bit is 0xAC, then 2.
    EXPECT_EQ(large.encoded().substr(13, 3), bytes({0x32, 0xAC, 0x02}));
    EXPECT_EQ(CastMessage::decoding(large.encoded()), large);
}

TEST(CastMessage, DecodingSkipsWhatItDoesNotUseAndRefusesWhatItCannotRead) {
    // Key and length take one byte each, so this works for values of up to 127 bytes.
    const auto field = [](int key, const std::string& value) {
        return bytes({key, static_cast<int>(value.size())}) + value;
    };
    // Unknown field 9, a 32-bit and a 64-bit field, field 1 as bytes, field 5 as a long varint, a repeated source.
    const auto tolerated = field(0x4A, "nine") + bytes({0x2D, 1, 2, 3, 4}) + bytes({0x29, 1, 2, 3, 4, 5, 6, 7, 8})
                           + field(0x0A, "v1") + bytes({0x28, 0xFF, 0xFF, 0x01}) + field(0x12, "first")
                           + field(0x12, "second") + field(0x32, "hi");
    // A key is the field number times 8 plus the wire type: 0x4A is field 9 as bytes, 0x2D field 5
    // as 32 bits, 0x29 field 5 as 64 bits. A known number with an unexpected wire type is skipped
    // by its size like an unknown field, and of a repeated field the last value counts.
    const auto message = CastMessage::decoding(tolerated);
    EXPECT_EQ(message.sourceID, "second");
    EXPECT_EQ(message.payload, "hi");
    // No field is required, so an empty body is a valid message with empty members.
    EXPECT_EQ(CastMessage::decoding(""), CastMessage{});

    // Invalid UTF-8 becomes U+FFFD instead of failing.
    EXPECT_EQ(CastMessage::decoding(field(0x32, "a\xFF"
                                                "b"))
                  .payload,
              "a\xEF\xBF\xBD"
              "b");

    // The low three bits of a key are its wire type, so 0x0B is field 1 with type 3. Types 3, 4, 6
    // and 7 are refused because the decoder has no length to skip by, and a good field in front
    // does not rescue the message. The cut-off cases stop one byte or more short of what they
    // announce.
    const std::vector<std::pair<std::string, std::string>> malformed = {
        {"wire type 3", bytes({0x0B})},
        {"wire type 4", bytes({0x0C})},
        {"wire type 6", bytes({0x0E, 0})},
        {"wire type 7 after a good field", field(0x12, "s") + bytes({0x0F})},
        {"length past the end", bytes({0x32, 5, 'a', 'b'})},
        {"key varint cut off", bytes({0x80})},
        {"varint of eleven bytes", bytes({0x08, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x01})},
        {"32-bit field cut off", bytes({0x2D, 1, 2, 3})},
        {"64-bit field cut off", bytes({0x29, 1, 2, 3, 4, 5, 6, 7})},
    };
    for (const auto& [name, body] : malformed)
        EXPECT_TRUE(throwsMalformed([&] { CastMessage::decoding(body); })) << name;
    // Ten varint bytes are still a varint.
    EXPECT_NO_THROW(CastMessage::decoding(bytes({0x08, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x01})));
}

TEST(CastMessage, SplittingTakesWholeFramesAndLeavesTheRest) {
    CastFrameBuffer shortBuffer;
    shortBuffer.append(bytes({0, 0, 0}));
    // Three bytes are not even a whole length prefix, so nothing is returned and nothing is taken;
    // more bytes may still arrive.
    EXPECT_TRUE(CastMessage::frames(shortBuffer).empty());
    EXPECT_EQ(shortBuffer.unread(), bytes({0, 0, 0}));

    const CastMessage second{"receiver-0", "sender-0", "n", "{}", std::nullopt};
    const auto third = ping().framed();
    CastFrameBuffer buffer;
    // Two whole frames and the first 40 of the third one's 88 bytes, as a single read from a
    // socket might deliver them.
    buffer.append(ping().framed() + second.framed() + third.substr(0, 40));
    EXPECT_EQ(CastMessage::frames(buffer), (std::vector<CastMessage>{ping(), second}));
    EXPECT_EQ(buffer.unread(), third.substr(0, 40));
    // The rest of the frame completes it, however it arrives.
    buffer.append(third.substr(40));
    EXPECT_EQ(CastMessage::frames(buffer), std::vector<CastMessage>{ping()});
    EXPECT_EQ(buffer.size(), 0u);
}

TEST(CastMessage, ALengthAboveSixtyFourKiBIsRefusedBeforeItsBody) {
    // 65,536 bytes of body: one field 9 holding the rest.
    const std::string filler(65'536 - 4, 'x');
    // The length is 65,532, written as the varint FC FF 03 (124 + 127 * 128 + 3 * 16,384). With
    // the key that makes 4 bytes in front of the filler, which brings the body to exactly the
    // limit.
    const auto largest = bytes({0x4A, 0xFC, 0xFF, 0x03}) + filler;
    ASSERT_EQ(largest.size(), 65'536u);
    CastFrameBuffer buffer;
    buffer.append(lengthPrefix(65'536) + largest);
    EXPECT_EQ(CastMessage::frames(buffer).size(), 1u);

    CastFrameBuffer tooLong;
    // Only the prefix is in the buffer, so the error has to come from the length alone, without
    // waiting for a body.
    tooLong.append(lengthPrefix(65'537));
    EXPECT_TRUE(throwsMalformed([&] { CastMessage::frames(tooLong); }));

    // A frame before a malformed one is consumed with it.
    CastFrameBuffer mixed;
    mixed.append(ping().framed() + lengthPrefix(1) + bytes({0x0B}));
    EXPECT_TRUE(throwsMalformed([&] { CastMessage::frames(mixed); }));
    // The 5 bytes left are the malformed frame, 4 of prefix and 1 of body. The ping's 88 are gone
    // although the exception kept its message from being returned.
    EXPECT_EQ(mixed.size(), 5u);
}

TEST(CastMessage, TheJsonViewReadsOnlyAnObjectWithTypedMembers) {
    struct Case {
        std::string payload;
        bool object;
        std::optional<std::string> type;
        std::optional<std::int64_t> requestID;
    };
    // A list is valid JSON but not an object, so it has no view. Within an object a member of the
    // wrong type is merely absent: 2.0 counts as the id 2, 2.5 does not, and 18446744073709551615
    // exceeds a signed 64-bit integer and is dropped instead of wrapping to -1.
    const std::vector<Case> cases = {
        {R"({"type":"PONG","requestId":7})", true, "PONG", 7},
        {R"({"type":5,"requestId":"7"})", true, std::nullopt, std::nullopt},
        {R"({"requestId":2.0})", true, std::nullopt, 2},
        {R"({"requestId":2.5})", true, std::nullopt, std::nullopt},
        {R"({"requestId":18446744073709551615})", true, std::nullopt, std::nullopt},
        {R"([{"type":"PING"}])", false, std::nullopt, std::nullopt},
        {"PING", false, std::nullopt, std::nullopt},
        {"", false, std::nullopt, std::nullopt},
    };
    for (const auto& [payload, object, type, requestID] : cases) {
        const CastMessage message{"s", "d", "n", payload, std::nullopt};
        EXPECT_EQ(message.json().has_value(), object) << payload;
        EXPECT_EQ(message.type(), type) << payload;
        EXPECT_EQ(message.requestID(), requestID) << payload;
    }
}

TEST(CastFrameBuffer, TakenBytesAreDroppedOnlyOnceTheyOutweighTheRest) {
    CastFrameBuffer buffer;
    buffer.append("abcdef");
    // Whatever the buffer still stores of the taken bytes, unread() must begin after them, and
    // later appends must follow the unread ones.
    buffer.consume(2);
    EXPECT_EQ(buffer.unread(), "cdef");
    buffer.append("g");
    EXPECT_EQ(buffer.unread(), "cdefg");
    // Four of "cdefg" leave "g", so the next append has to give "ghi" and bring back nothing
    // already taken.
    buffer.consume(4);
    buffer.append("hi");
    EXPECT_EQ(buffer.unread(), "ghi");
    // Taking 10 with only 3 unread empties the buffer instead of running past its end.
    buffer.consume(10);
    EXPECT_EQ(buffer.size(), 0u);
}

TEST(CastError, EachCaseHasItsSentence) {
    const std::vector<std::pair<CastError, std::string>> cases = {
        {CastError::loadFailed("LOAD_FAILED"), "The Cast device couldn't play this video (LOAD_FAILED)."},
        {CastError::malformedMessage(), "The Cast device sent a message Vistagon couldn't read."},
        {CastError::connectionClosed(), "The connection to the Cast device was closed."},
        {CastError::timedOut(), "The Cast device didn't answer in time."},
        {CastError::launchFailed(), "The Cast device couldn't start its media player."},
        {CastError::noMediaSession(), "Nothing is playing on the Cast device."},
    };
    for (const auto& [error, sentence] : cases)
        EXPECT_EQ(error.what(), sentence);
    EXPECT_EQ(CastError::loadFailed("a"), CastError::loadFailed("a"));
    // The reason is part of the comparison, so two load failures are equal only when their reasons
    // are.
    EXPECT_FALSE(CastError::loadFailed("a") == CastError::loadFailed("b"));
}

}  // namespace
}  // namespace vistagon
