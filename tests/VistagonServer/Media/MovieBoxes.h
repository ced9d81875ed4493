#pragma once

// Builds ISO base media boxes for the MP4/QuickTime reader's tests.
#include <cstdint>
#include <string>
#include <vector>

namespace vistagon::test::mp4 {

using ByteString = std::string;

ByteString u16(std::uint16_t value);
ByteString u32(std::uint32_t value);
ByteString u64(std::uint64_t value);
ByteString zeros(std::size_t count);

ByteString box(const std::string& type, const ByteString& body);
/// A box with the 64-bit size form (size field 1).
ByteString largeBox(const std::string& type, const ByteString& body);

ByteString movieHeader(std::uint32_t timeScale, std::uint32_t duration);
ByteString movieHeader64(std::uint32_t timeScale, std::uint64_t duration);

struct Matrix {
    std::int32_t a = 65536, b = 0, c = 0, d = 65536;
};
ByteString trackHeader(std::uint32_t id, bool enabled, Matrix matrix = {}, std::uint8_t version = 0);
/// A media header with the packed language field.
ByteString mediaHeader(std::uint16_t language, std::uint8_t version = 0);
ByteString handler(const std::string& type);

ByteString audioEntry(const std::string& type, std::uint16_t channels, std::uint16_t version = 0,
                      const ByteString& extensions = {});
ByteString videoEntry(const std::string& type, std::uint16_t width, std::uint16_t height,
                      const ByteString& extensions = {});
/// An entry body cut short (under 78 bytes for video).
ByteString shortEntry(const std::string& type, std::size_t bodyLength);

/// "trak" with "tkhd", then "mdia" holding "mdhd", "hdlr" and "minf/stbl/stsd" with one entry.
ByteString trackBox(std::uint32_t id, const std::string& handlerType, const ByteString& entry, bool enabled = true,
                    std::uint16_t language = 0x15C7, Matrix matrix = {});

std::vector<std::uint8_t> bytes(const ByteString& string);

}  // namespace vistagon::test::mp4
