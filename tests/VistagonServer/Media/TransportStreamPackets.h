#pragma once

// Builds MPEG transport stream packets and tables for the reader's tests.
#include <cstdint>
#include <string>
#include <vector>

namespace vistagon::test::ts {

using ByteString = std::string;

/// One 188-byte packet; the payload is padded with 0xFF. With `adaptation`, that field (its length byte added here)
/// comes before the payload.
ByteString packet(std::uint16_t pid, bool startsUnit, const ByteString& payload,
                  const ByteString* adaptation = nullptr);

/// A packet on `pid` whose adaptation field carries this PCR base.
ByteString clockPacket(std::uint16_t pid, std::uint64_t base);

/// A section with table_id, 5 bytes of table header (id extension, version, section numbers), the body and a CRC
/// placeholder.
ByteString section(std::uint8_t tableID, const ByteString& body);

struct Program {
    std::uint16_t number;
    std::uint16_t mapPID;
};
ByteString associationSection(const std::vector<Program>& programs);

ByteString descriptor(std::uint8_t tag, const ByteString& body);

struct Stream {
    std::uint8_t type;
    std::uint16_t pid;
    ByteString descriptors;
};
ByteString programMapSection(std::uint16_t pcrPID, const std::vector<Stream>& streams,
                             const ByteString& programInfo = {});

/// The section in packets on `pid`: a pointer field of 0, split over as many packets as it needs.
ByteString sectionPackets(std::uint16_t pid, const ByteString& section);

std::vector<std::uint8_t> bytes(const ByteString& string);

}  // namespace vistagon::test::ts
