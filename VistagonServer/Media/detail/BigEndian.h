/*
 * Assembles unsigned integers from bytes stored most significant first, whatever the byte order of
 * the machine; the 64-bit reader joins two 32-bit halves.
 */
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

namespace vistagon::detail {

// Callers check that the bytes are there; these only assemble them.

inline std::uint16_t bigEndian16(std::span<const std::uint8_t> bytes, std::size_t offset) {
    // Bytes 0x12 and 0x34 give 0x1234.
    return static_cast<std::uint16_t>(bytes[offset] << 8 | bytes[offset + 1]);
}

inline std::uint32_t bigEndian32(std::span<const std::uint8_t> bytes, std::size_t offset) {
    // Each byte is widened before shifting, since 0x80 or more shifted by 24 wouldn't fit a signed
    // int.
    return std::uint32_t{bytes[offset]} << 24 | std::uint32_t{bytes[offset + 1]} << 16
           | std::uint32_t{bytes[offset + 2]} << 8 | bytes[offset + 3];
}

inline std::uint64_t bigEndian64(std::span<const std::uint8_t> bytes, std::size_t offset) {
    return std::uint64_t{bigEndian32(bytes, offset)} << 32 | bigEndian32(bytes, offset + 4);
}

}  // namespace vistagon::detail
