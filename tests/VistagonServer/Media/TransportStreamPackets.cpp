/*
 * Builds transport stream bytes from the inside out: descriptors go into table bodies, bodies into
 * sections, and sections are cut into 188-byte packets. The pieces are plain strings, so tests can
 * join them with + and damage single bytes before converting the result to unsigned bytes.
 * Multi-byte numbers are written high byte first. Values are not range-checked: a PID wider than
 * 13 bits or a section length wider than 12 spills into the neighbouring flag bits.
 */
#include "tests/VistagonServer/Media/TransportStreamPackets.h"

namespace vistagon::test::ts {

namespace {

using namespace std::string_literals;

ByteString u16(std::uint16_t value) { return {static_cast<char>(value >> 8), static_cast<char>(value)}; }

}  // namespace

ByteString packet(std::uint16_t pid, bool startsUnit, const ByteString& payload, const ByteString* adaptation) {
    ByteString result = {'\x47', static_cast<char>((startsUnit ? 0x40 : 0) | (pid >> 8)), static_cast<char>(pid & 0xFF),
                         static_cast<char>((adaptation ? 0x20 : 0) | 0x10)};
    if (adaptation)
        result += static_cast<char>(adaptation->size()) + *adaptation;
    result += payload;
    // Resizing also cuts: 184 bytes follow the 4-byte header, so a longer payload loses its end.
    result.resize(188, '\xFF');
    return result;
}

ByteString clockPacket(std::uint16_t pid, std::uint64_t base) {
    // The 33-bit base fills four bytes and the top bit of the fifth; six reserved one bits and a
    // zero 9-bit extension follow. Base 90000 gives 00 00 AF C8 7E 00.
    const ByteString field = {'\x10',
                              static_cast<char>(base >> 25),
                              static_cast<char>(base >> 17),
                              static_cast<char>(base >> 9),
                              static_cast<char>(base >> 1),
                              static_cast<char>(((base & 1) << 7) | 0x7E),
                              '\0'};
    ByteString result = {'\x47', static_cast<char>(pid >> 8), static_cast<char>(pid & 0xFF), '\x20'};
    // The 4 header bytes, this length byte and 183 more make 188, so the adaptation field fills
    // the packet and leaves no payload.
    result += static_cast<char>(183) + field;
    result.resize(188, '\xFF');
    return result;
}

ByteString section(std::uint8_t tableID, const ByteString& body) {
    // Counts the bytes after the length field: 5 of header, the body and 4 of CRC. An empty body
    // gives 9, written as 0xB009.
    const std::size_t length = 5 + body.size() + 4;
    return ByteString(1, static_cast<char>(tableID)) + u16(static_cast<std::uint16_t>(0xB000 | length)) + u16(1)
           + "\xC1\0\0"s + body + "CRC!";
}

ByteString associationSection(const std::vector<Program>& programs) {
    ByteString body;
    for (const auto& program : programs)
        body += u16(program.number) + u16(static_cast<std::uint16_t>(0xE000 | program.mapPID));
    return section(0x00, body);
}

ByteString descriptor(std::uint8_t tag, const ByteString& body) {
    return ByteString(1, static_cast<char>(tag)) + static_cast<char>(body.size()) + body;
}

ByteString programMapSection(std::uint16_t pcrPID, const std::vector<Stream>& streams, const ByteString& programInfo) {
    ByteString body = u16(static_cast<std::uint16_t>(0xE000 | pcrPID))
                      + u16(static_cast<std::uint16_t>(0xF000 | programInfo.size())) + programInfo;
    for (const auto& stream : streams)
        body += ByteString(1, static_cast<char>(stream.type)) + u16(static_cast<std::uint16_t>(0xE000 | stream.pid))
                + u16(static_cast<std::uint16_t>(0xF000 | stream.descriptors.size())) + stream.descriptors;
    return section(0x02, body);
}

ByteString sectionPackets(std::uint16_t pid, const ByteString& section) {
    // Added before the split, the pointer field lands in the first packet only, which therefore
    // holds 183 section bytes where later ones hold 184.
    ByteString remaining = ByteString(1, '\0') + section;
    ByteString result;
    bool first = true;
    while (!remaining.empty()) {
        result += packet(pid, first, remaining.substr(0, 184));
        remaining.erase(0, std::min<std::size_t>(184, remaining.size()));
        first = false;
    }
    return result;
}

std::vector<std::uint8_t> bytes(const ByteString& string) { return {string.begin(), string.end()}; }

}  // namespace vistagon::test::ts
