/*
 * Decodes element headers and payload values from a byte span in memory. element() calls
 * variableInteger() for the identifier and again for the size, and walkChildren() steps from the
 * end of one element to the next. The value readers take an Element found this way and fetch its
 * bytes through clampedPayload(). An Element holds offsets but no bytes, so it must be used with
 * the span it was parsed from.
 */
#include "VistagonServer/Media/EBML.h"

#include <bit>
#include <cstring>
#include <string_view>

#include "Platform/Text.h"

namespace vistagon::EBML {

namespace {

bool inside(Bytes bytes, std::int64_t offset) {
    return offset >= 0 && offset < static_cast<std::int64_t>(bytes.size());
}

/// The payload's bytes that lie inside the span.
Bytes clampedPayload(Bytes bytes, const Element& element) {
    const auto size = static_cast<std::int64_t>(bytes.size());
    if (element.dataStart < 0 || element.dataStart >= size || element.end <= element.dataStart)
        return {};
    // An unknown end is the largest 64-bit value, so this cut covers it too. In a span of 100
    // bytes, a payload from 90 to 120 gives 10 bytes.
    const std::int64_t end = element.end < size ? element.end : size;
    return bytes.subspan(static_cast<std::size_t>(element.dataStart),
                         static_cast<std::size_t>(end - element.dataStart));
}

std::uint64_t bigEndian(Bytes bytes) {
    std::uint64_t value = 0;
    for (const auto byte : bytes)
        value = (value << 8) | byte;
    return value;
}

}  // namespace

std::optional<VariableInteger> variableInteger(Bytes bytes, std::int64_t offset, bool keepsMarker) {
    if (!inside(bytes, offset))
        return std::nullopt;
    const std::uint8_t first = bytes[static_cast<std::size_t>(offset)];
    if (first == 0)
        return std::nullopt;
    // The leading zero bits of the first byte tell the length: 0x40 has one, so the integer takes
    // 2 bytes. The bytes 0x40 0x02 give 2 without the marker and 0x4002 with it.
    const int length = std::countl_zero(first) + 1;
    if (length > static_cast<std::int64_t>(bytes.size()) - offset)
        return std::nullopt;
    std::uint64_t value = keepsMarker ? first : (first & (0x7Fu >> (length - 1)));
    for (int index = 1; index < length; ++index)
        value = (value << 8) | bytes[static_cast<std::size_t>(offset + index)];
    return VariableInteger{value, length};
}

std::optional<Element> element(Bytes bytes, std::int64_t offset) {
    const auto id = variableInteger(bytes, offset, true);
    // Four bytes are the most that the 32-bit id can hold.
    if (!id || id->length > 4)
        return std::nullopt;
    const auto size = variableInteger(bytes, offset + id->length, false);
    if (!size)
        return std::nullopt;
    Element result;
    result.id = static_cast<std::uint32_t>(id->value);
    result.start = offset;
    result.dataStart = offset + id->length + size->length;
    // Each size byte carries 7 value bits, so a one-byte size of 0xFF decodes to 127, equals this
    // mask and means unknown.
    const std::uint64_t allValueBits = (std::uint64_t{1} << (7 * size->length)) - 1;
    if (size->value == allValueBits)
        result.end = unknownEnd;
    else if (size->value > static_cast<std::uint64_t>(unknownEnd - result.dataStart))
        result.end = unknownEnd;  // a size so large it cannot be told from an unknown one
    else
        result.end = result.dataStart + static_cast<std::int64_t>(size->value);
    return result;
}

std::vector<Element> children(Bytes bytes, std::int64_t from, std::int64_t to) {
    std::vector<Element> result;
    walkChildren(bytes, from, to, [&](const Element& child) {
        result.push_back(child);
        return true;
    });
    return result;
}

std::uint64_t unsignedInteger(Bytes bytes, const Element& element) {
    const auto data = clampedPayload(bytes, element);
    return bigEndian(data.size() > 8 ? data.last(8) : data);
}

std::optional<double> floatValue(Bytes bytes, const Element& element) {
    if (element.end - element.dataStart != 8 && element.end - element.dataStart != 4)
        return std::nullopt;
    const auto data = clampedPayload(bytes, element);
    if (data.size() == 8)
        return std::bit_cast<double>(bigEndian(data));
    if (data.size() == 4)
        return static_cast<double>(std::bit_cast<float>(static_cast<std::uint32_t>(bigEndian(data))));
    return std::nullopt;
}

std::string text(Bytes bytes, const Element& element) {
    const auto data = clampedPayload(bytes, element);
    std::string_view view(reinterpret_cast<const char*>(data.data()), data.size());
    // Without a 0 byte, find() returns npos and substr() keeps the whole view.
    view = view.substr(0, view.find('\0'));
    return text::repairedUTF8(view);
}

Bytes payload(Bytes bytes, const Element& element) { return clampedPayload(bytes, element); }

std::optional<Element> segmentOfHead(Bytes head) {
    const auto header = element(head, 0);
    // The Segment is looked for where the header ends, so a header of unknown size leaves no place
    // to look. The Segment itself may have an unknown size.
    if (!header || header->id != ids::ebmlHeader || header->hasUnknownSize())
        return std::nullopt;
    const auto segment = element(head, header->end);
    if (!segment || segment->id != ids::segment)
        return std::nullopt;
    return segment;
}

}  // namespace vistagon::EBML
