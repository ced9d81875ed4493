#pragma once

// Builds small EBML documents for the Matroska reader tests: elements with chosen size lengths, unknown sizes and
// truncations that encoders never write.
#include <bit>
#include <cstdint>
#include <initializer_list>
#include <string_view>
#include <vector>

#include "VistagonServer/Media/EBML.h"

namespace vistagon::test::ebml {

using Bytes = std::vector<std::uint8_t>;

inline Bytes join(std::initializer_list<Bytes> parts) {
    Bytes result;
    for (const auto& part : parts)
        result.insert(result.end(), part.begin(), part.end());
    return result;
}

/// The identifier's bytes as stored (0x1A45DFA3 is four bytes, 0xAE one).
inline Bytes id(std::uint32_t value) {
    Bytes result;
    for (int shift = 24; shift >= 0; shift -= 8)
        if (const auto byte = static_cast<std::uint8_t>(value >> shift); byte != 0 || !result.empty())
            result.push_back(byte);
    return result;
}

/// A size as a variable-length integer of `length` bytes (the shortest that holds it when 0).
inline Bytes size(std::uint64_t value, int length = 0) {
    if (length == 0)
        for (length = 1; length < 8 && value >= (std::uint64_t{1} << (7 * length)) - 1; ++length) {
        }
    Bytes result(static_cast<std::size_t>(length));
    for (int index = length - 1; index >= 0; --index, value >>= 8)
        result[static_cast<std::size_t>(index)] = static_cast<std::uint8_t>(value);
    result[0] |= static_cast<std::uint8_t>(0x80 >> (length - 1));
    return result;
}

/// A size with all value bits set: unknown.
inline Bytes unknownSize(int length = 1) { return size((std::uint64_t{1} << (7 * length)) - 1, length); }

inline Bytes element(std::uint32_t identifier, const Bytes& payload, int sizeLength = 0) {
    return join({id(identifier), size(payload.size(), sizeLength), payload});
}

inline Bytes master(std::uint32_t identifier, std::initializer_list<Bytes> children, int sizeLength = 0) {
    return element(identifier, join(children), sizeLength);
}

inline Bytes unsignedElement(std::uint32_t identifier, std::uint64_t value) {
    Bytes payload;
    do {
        payload.insert(payload.begin(), static_cast<std::uint8_t>(value));
        value >>= 8;
    } while (value != 0);
    return element(identifier, payload);
}

inline Bytes textElement(std::uint32_t identifier, std::string_view text) {
    return element(identifier, Bytes(text.begin(), text.end()));
}

inline Bytes floatElement(std::uint32_t identifier, double value) {
    Bytes payload;
    const auto bits = std::bit_cast<std::uint64_t>(value);
    for (int shift = 56; shift >= 0; shift -= 8)
        payload.push_back(static_cast<std::uint8_t>(bits >> shift));
    return element(identifier, payload);
}

/// An EBML header with a DocType, as every Matroska file begins.
inline Bytes ebmlHeader(std::string_view docType = "matroska") {
    return master(EBML::ids::ebmlHeader, {textElement(0x4282, docType)});
}

/// A whole file: EBML header and a Segment holding `children`.
inline Bytes matroskaFile(std::initializer_list<Bytes> children) {
    return join({ebmlHeader(), master(EBML::ids::segment, children)});
}

inline Bytes trackEntry(std::uint64_t number, std::uint64_t type, std::string_view codec,
                        std::initializer_list<Bytes> more = {}) {
    Bytes entry = join({unsignedElement(EBML::ids::trackNumber, number), unsignedElement(EBML::ids::trackType, type),
                        textElement(EBML::ids::codecID, codec)});
    for (const auto& part : more)
        entry.insert(entry.end(), part.begin(), part.end());
    return element(EBML::ids::trackEntry, entry);
}

}  // namespace vistagon::test::ebml
