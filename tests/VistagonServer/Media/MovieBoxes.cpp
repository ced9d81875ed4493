/*
 * Assembles movie file boxes as byte strings, from big-endian integers up to a complete "trak".
 * Content is built from the inside out, because a box writes its size from a finished body. The
 * functions keep no state, so their results can be joined, cut or patched freely by a test.
 */
#include "tests/VistagonServer/Media/MovieBoxes.h"

namespace vistagon::test::mp4 {

// The high byte comes first, so 0x1234 becomes 12 34. The braces list two characters; they are not
// a count and a fill character.
ByteString u16(std::uint16_t value) { return {static_cast<char>(value >> 8), static_cast<char>(value)}; }
ByteString u32(std::uint32_t value) { return u16(static_cast<std::uint16_t>(value >> 16)) + u16(value & 0xFFFF); }
ByteString u64(std::uint64_t value) { return u32(static_cast<std::uint32_t>(value >> 32)) + u32(value & 0xFFFFFFFF); }
ByteString zeros(std::size_t count) { return ByteString(count, '\0'); }

// The size includes the 8 bytes of size and type, so a 100-byte body is written as 108. The type
// has to be exactly four characters, which is not checked here.
ByteString box(const std::string& type, const ByteString& body) {
    return u32(static_cast<std::uint32_t>(body.size() + 8)) + type + body;
}

// The header is 16 bytes here: the marker 1, the type, then the 64-bit size, which counts all 16.
ByteString largeBox(const std::string& type, const ByteString& body) {
    return u32(1) + type + u64(body.size() + 16) + body;
}

ByteString movieHeader(std::uint32_t timeScale, std::uint32_t duration) {
    return box("mvhd", zeros(4) + u32(0) + u32(0) + u32(timeScale) + u32(duration) + zeros(80));
}

// Version 1 widens both times and the duration to 64 bits, while the time scale stays at 32.
ByteString movieHeader64(std::uint32_t timeScale, std::uint64_t duration) {
    return box("mvhd", ByteString(1, '\1') + zeros(3) + u64(0) + u64(0) + u32(timeScale) + u64(duration) + zeros(80));
}

// The lowest flag bit means enabled, hence 3 against 2. In version 0 the matrix starts 40 bytes
// into the body (4 + 8 + 4 + 4 + 4 + 16); the rotation test patches files at that offset, so the
// order and widths must stay.
ByteString trackHeader(std::uint32_t id, bool enabled, Matrix matrix, std::uint8_t version) {
    ByteString body = ByteString(1, static_cast<char>(version)) + zeros(2) + ByteString(1, enabled ? '\3' : '\2');
    body += version == 1 ? zeros(16) : zeros(8);  // creation and modification times
    body += u32(id) + zeros(4);
    body += version == 1 ? zeros(8) : zeros(4);  // duration
    body += zeros(8) + zeros(8);                 // reserved, layer, alternate group, volume, reserved
    // The casts keep the two's complement bits of negative entries. Entries are 16.16 fixed point,
    // so 65536 is 1.0; the closing 0x40000000 is 1.0 in 2.30 format.
    body += u32(static_cast<std::uint32_t>(matrix.a)) + u32(static_cast<std::uint32_t>(matrix.b)) + u32(0);
    body += u32(static_cast<std::uint32_t>(matrix.c)) + u32(static_cast<std::uint32_t>(matrix.d)) + u32(0);
    body += u32(0) + u32(0) + u32(0x40000000);
    body += u32(0) + u32(0);  // width, height
    return box("tkhd", body);
}

// The language packs three letters of 5 bits, each counted from 0x60: 0x15C7 splits into 5, 14 and
// 7, which is "eng".
ByteString mediaHeader(std::uint16_t language, std::uint8_t version) {
    ByteString body = ByteString(1, static_cast<char>(version)) + zeros(3);
    body += version == 1 ? zeros(16) + u32(1000) + u64(0) : zeros(8) + u32(1000) + u32(0);
    return box("mdhd", body + u16(language) + u16(0));
}

ByteString handler(const std::string& type) { return box("hdlr", zeros(8) + type + zeros(12) + ByteString(1, '\0')); }

ByteString audioEntry(const std::string& type, std::uint16_t channels, std::uint16_t version,
                      const ByteString& extensions) {
    // reserved(6) data reference(2) version(2) revision(2) vendor(4) channels(2) sample size(2) ...
    return box(type, zeros(6) + u16(1) + u16(version) + zeros(6) + u16(channels) + u16(16) + zeros(4) + u32(48000 << 16)
                         + extensions);
}

// The fixed part adds up to 78 bytes, and extensions are child boxes placed directly after it.
ByteString videoEntry(const std::string& type, std::uint16_t width, std::uint16_t height,
                      const ByteString& extensions) {
    // reserved(6) data reference(2) predefined/reserved(16) width(2) height(2) resolutions, frame count, name...
    return box(type, zeros(6) + u16(1) + zeros(16) + u16(width) + u16(height) + zeros(46) + u16(24) + u16(0xFFFF)
                         + extensions);
}

ByteString shortEntry(const std::string& type, std::size_t bodyLength) { return box(type, zeros(bodyLength)); }

// The sample description declares one entry, so the entry passed in must be a single complete box.
ByteString trackBox(std::uint32_t id, const std::string& handlerType, const ByteString& entry, bool enabled,
                    std::uint16_t language, Matrix matrix) {
    const ByteString sampleDescription = box("stsd", zeros(4) + u32(1) + entry);
    const ByteString information = box("minf", box("stbl", sampleDescription));
    return box("trak", trackHeader(id, enabled, matrix)
                           + box("mdia", mediaHeader(language) + handler(handlerType) + information));
}

std::vector<std::uint8_t> bytes(const ByteString& string) { return {string.begin(), string.end()}; }

}  // namespace vistagon::test::mp4
