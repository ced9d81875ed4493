/*
 * Checks the EBML parser from its smallest unit upwards: variable-length integers, element
 * headers, walks over children, and payloads read as integers, floats and text. Inputs are raw
 * bytes or come from the builders in EBMLWriter.h, which can produce unknown sizes and cut-off
 * elements. An Element holds the identifier and the positions of its start, its payload and its
 * end; the payload readers take it together with the same bytes. Malformed input has to give an
 * empty result or a shorter list, without a read past the bytes.
 */
#include "VistagonServer/Media/EBML.h"

#include <gtest/gtest.h>

#include <cmath>

#include "tests/VistagonServer/Media/EBMLWriter.h"

using namespace vistagon;
using namespace vistagon::test::ebml;
using EBML::Element;

namespace {

struct VariableIntegerCase {
    Bytes bytes;
    std::int64_t offset;
    // Identifiers keep the length marker bit as part of their value and sizes drop it: 0x81 reads
    // as 0x81 or as 1.
    bool keepsMarker;
    std::optional<EBML::VariableInteger> expected;
};

}  // namespace

// The leading zero bits of the first byte give the length. 0x40 has one, so two bytes are read,
// and 0x4002 without its marker 0x4000 is 2. 0x1A has three, so four bytes are read, and dropping
// the marker 0x10 turns 0x1A into 0x0A.
TEST(EBML, VariableIntegers) {
    const std::vector<VariableIntegerCase> cases = {
        {{0x81}, 0, false, EBML::VariableInteger{1, 1}},
        {{0x81}, 0, true, EBML::VariableInteger{0x81, 1}},
        {{0x40, 0x02}, 0, false, EBML::VariableInteger{2, 2}},
        {{0x1A, 0x45, 0xDF, 0xA3}, 0, true, EBML::VariableInteger{0x1A45DFA3, 4}},
        {{0x1A, 0x45, 0xDF, 0xA3}, 0, false, EBML::VariableInteger{0x0A45DFA3, 4}},
        // Eight bytes: the first contributes nothing but its marker.
        {{0x01, 0xFF, 1, 2, 3, 4, 5, 6}, 0, false, EBML::VariableInteger{0xFF010203040506, 8}},
        {{0x00, 0x81}, 0, false, std::nullopt},  // no marker in the first byte
        {{0x40}, 0, false, std::nullopt},        // runs past the end
        {{0x81, 0x82}, 1, false, EBML::VariableInteger{2, 1}},
        {{0x81}, 1, false, std::nullopt},
        {{0x81}, -1, false, std::nullopt},
        {{}, 0, false, std::nullopt},
    };
    for (const auto& item : cases)
        EXPECT_EQ(EBML::variableInteger(item.bytes, item.offset, item.keepsMarker), item.expected)
            << "offset " << item.offset << " of " << item.bytes.size() << " bytes";
}

TEST(EBML, ElementHeaders) {
    const Bytes header = {0x1A, 0x45, 0xDF, 0xA3, 0x84, 1, 2, 3, 4};
    // Four identifier bytes and one size byte put the payload at 5; 0x84 states a size of 4, so
    // the element ends at 9.
    EXPECT_EQ(EBML::element(header, 0), (Element{0x1A45DFA3, 0, 5, 9}));

    // Sizes of unknown length: all value bits set, in one byte and in eight.
    EXPECT_EQ(EBML::element(Bytes{0x18, 0x53, 0x80, 0x67, 0xFF}, 0)->end, EBML::unknownEnd);
    EXPECT_EQ(EBML::element(join({id(EBML::ids::segment), unknownSize(8)}), 0)->end, EBML::unknownEnd);
    // One below all bits set is an ordinary size.
    EXPECT_EQ(EBML::element(Bytes{0xEC, 0xFE}, 0), (Element{0xEC, 0, 2, 2 + 126}));
    // The largest eight-byte size is far past the bytes but is an end, not an overflow.
    EXPECT_EQ(EBML::element(join({id(0xEC), size((std::uint64_t{1} << 56) - 2, 8)}), 0)->end,
              9 + (std::int64_t{1} << 56) - 2);

    // Identifiers have at most four bytes, and 0x08 with its four leading zero bits announces
    // five.
    EXPECT_FALSE(EBML::element(Bytes{0x08, 1, 2, 3, 4, 0x81}, 0));  // a five-byte identifier
    EXPECT_FALSE(EBML::element(Bytes{0x1A, 0x45, 0xDF}, 0));        // identifier cut off
    EXPECT_FALSE(EBML::element(Bytes{0xEC}, 0));                    // size missing
    EXPECT_FALSE(EBML::element(Bytes{0xEC, 0x00}, 0));              // size without marker
}

// The two good children take 3 and 7 bytes, so the second spans 3 to 10 and the tail starts at 10.
// Whatever is wrong with the tail, the walk stops there and keeps both.
TEST(EBML, ChildWalkKeepsWhatItReadBeforeAMalformedChild) {
    const Bytes first = unsignedElement(0xD7, 1);
    const Bytes second = textElement(0x86, "A_AC3");
    struct Case {
        const char* what;
        Bytes tail;
    };
    const std::vector<Case> cases = {
        {"a zero byte", {0x00, 0x81, 0x00}},
        {"a five-byte identifier", {0x08, 1, 2, 3, 4, 0x81, 0}},
        {"an unknown size", join({id(0xE0), unknownSize(), {0x81}})},
        {"a child that ends after its parent", join({id(0x9F), size(40)})},
        {"an identifier cut off", {0x2A, 0xD7}},
    };
    for (const auto& item : cases) {
        const Bytes bytes = join({first, second, item.tail});
        const auto children = EBML::children(bytes, 0, static_cast<std::int64_t>(bytes.size()));
        ASSERT_EQ(children.size(), 2u) << item.what;
        EXPECT_EQ(children[0].id, 0xD7u);
        EXPECT_EQ(children[1], (Element{0x86, 3, 5, 10})) << item.what;
    }
    // The walk also stops at the given end and never passes the bytes.
    const Bytes both = join({first, second});
    // A limit of 3 is exactly the end of the first child. A start at the end of the bytes or
    // before them gives no children.
    EXPECT_EQ(EBML::children(both, 0, 3).size(), 1u);
    EXPECT_EQ(EBML::children(both, 0, 1000).size(), 2u);
    EXPECT_TRUE(EBML::children(both, 10, 1000).empty());
    EXPECT_TRUE(EBML::children(both, -1, 1000).empty());
}

// A plain walk drops a child of unknown size, but examiningLast passes it to the callback before
// stopping. The 0xA3 element after it is well formed yet not visited, because where the unknown
// child ends cannot be told.
TEST(EBML, WalkExaminingLastHandsOverTheChildThatRunsPastTheLimit) {
    const Bytes bytes = join({unsignedElement(0xD7, 1), id(0x1F43B675), unknownSize(), {0xA3, 0x81, 0}});
    std::vector<std::uint32_t> seen;
    EBML::walkChildren(
        bytes, 0, static_cast<std::int64_t>(bytes.size()),
        [&](const Element& child) {
            seen.push_back(child.id);
            return true;
        },
        EBML::Walk::examiningLast);
    EXPECT_EQ(seen, (std::vector<std::uint32_t>{0xD7, 0x1F43B675}));
}

TEST(EBML, PayloadValues) {
    // Dereferences without a check, so the header must be readable; the payload itself may be cut
    // off.
    auto at0 = [](const Bytes& bytes) { return *EBML::element(bytes, 0); };

    const Bytes nine = element(0xD7, {9, 1, 2, 3, 4, 5, 6, 7, 8});
    // With nine bytes the first is pushed out and the last eight form the value.
    EXPECT_EQ(EBML::unsignedInteger(nine, at0(nine)), 0x0102030405060708u);
    const Bytes empty = element(0xD7, {});
    EXPECT_EQ(EBML::unsignedInteger(empty, at0(empty)), 0u);
    // A payload cut off by the end of the bytes is read as far as it goes.
    const Bytes cut = {0xD7, 0x84, 0x01, 0x02};
    EXPECT_EQ(EBML::unsignedInteger(cut, at0(cut)), 0x0102u);

    const Bytes eight = floatElement(0x4489, 1234.5);
    EXPECT_EQ(EBML::floatValue(eight, at0(eight)), 1234.5);
    const Bytes four = element(0x4489, {0x3F, 0xC0, 0x00, 0x00});
    EXPECT_EQ(EBML::floatValue(four, at0(four)), 1.5);
    const Bytes ten = element(0x4489, Bytes(10, 0x40));
    // Only lengths of four and eight bytes are shown to give a float. A cut-off one gives nothing,
    // unlike an integer, since part of a float's bits would be a different number.
    EXPECT_FALSE(EBML::floatValue(ten, at0(ten)));
    const Bytes cutFloat = {0x44, 0x89, 0x88, 0x40, 0x93};
    EXPECT_FALSE(EBML::floatValue(cutFloat, at0(cutFloat)));

    const Bytes withZero = element(0x86, {'A', '_', 'A', 0, 'C', '3'});
    // Text ends at the first zero byte, which writers may use as padding.
    EXPECT_EQ(EBML::text(withZero, at0(withZero)), "A_A");
    const Bytes invalid = element(0x536E, {'a', 0xFF, 'b'});
    // The invalid byte 0xFF becomes U+FFFD. The literal is split because "b" is a hex digit and
    // would otherwise be taken into the \xBD escape.
    EXPECT_EQ(EBML::text(invalid, at0(invalid)), "a\xEF\xBF\xBD"
                                                 "b");
    EXPECT_EQ(EBML::text(empty, at0(empty)), "");
}
