/*
 * Builds small transport streams in memory, runs them through closeContinuityCounters by way of
 * two files and compares the packets before and after. In a closed segment the counters of each
 * identifier, null packets aside, start at 0 and end at 15, so segments can follow each other
 * without a jump. Results are sorted by identifier, which lets counters and payload bytes be
 * checked apart. Input that is not a whole run of packets must be refused.
 */
#include "VistagonServer/Conversion/detail/ContinuityCounters.h"

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tests/VistagonServer/Media/TransportStreamPackets.h"
#include "tests/support/TestSupport.h"

namespace vistagon {
namespace {

using namespace std::string_literals;
using namespace test::ts;

struct Seen {
    bool startsUnit = false;
    bool hasPayload = false;
    int counter = 0;
    ByteString payload;
};

// The packets of each identifier as a receiver sees them.
std::map<std::uint16_t, std::vector<Seen>> demultiplexed(const ByteString& stream) {
    std::map<std::uint16_t, std::vector<Seen>> found;
    for (std::size_t at = 0; at + 188 <= stream.size(); at += 188) {
        const auto* packet = reinterpret_cast<const std::uint8_t*>(stream.data() + at);
        EXPECT_EQ(packet[0], 0x47) << at;
        // The identifier has 13 bits: the low five of byte 1, then byte 2. Bytes 0x41 0x00 give
        // 0x100, since the 0x40 bit is the unit start flag.
        const auto pid = static_cast<std::uint16_t>((packet[1] & 0x1F) << 8 | packet[2]);
        Seen seen;
        seen.startsUnit = (packet[1] & 0x40) != 0;
        seen.hasPayload = (packet[3] & 0x10) != 0;
        seen.counter = packet[3] & 0x0F;
        // With an adaptation field, byte 4 holds its length without counting itself. A length of
        // 183 gives start 188: a packet full of stuffing with no room for payload.
        const std::size_t start = (packet[3] & 0x20) ? 5 + packet[4] : 4;
        EXPECT_LE(start, 188U) << at;
        if (seen.hasPayload)
            seen.payload = stream.substr(at + start, 188 - start);
        found[pid].push_back(seen);
    }
    return found;
}

ByteString payloadOf(const std::vector<Seen>& packets) {
    ByteString bytes;
    for (const auto& packet : packets)
        bytes += packet.payload;
    return bytes;
}

ByteString numbered(std::size_t count, char seed) {
    ByteString bytes;
    // 7 is odd, so the values repeat only after 256 steps and the 184 bytes of one packet all
    // differ.
    for (std::size_t index = 0; index < count; ++index)
        bytes += static_cast<char>(seed + index * 7);
    return bytes;
}

// A PES start, then `continuations` full packets of distinct bytes.
ByteString elementaryPackets(std::uint16_t pid, int continuations, char seed) {
    // 9 header bytes and 175 numbered ones make 184, exactly what fits behind a 4-byte packet
    // header. The s suffix keeps the zero bytes in the literal.
    ByteString packets = packet(pid, true, "\x00\x00\x01\xE0\x00\x00\x80\x00\x00"s + numbered(175, seed));
    for (int index = 0; index < continuations; ++index)
        packets += packet(pid, false, numbered(184, static_cast<char>(seed + index)));
    return packets;
}

class ContinuityCounters : public ::testing::Test {
protected:
    ByteString closed(const ByteString& segment) {
        test::writeFile(folder_ / "in.ts", segment);
        EXPECT_TRUE(detail::closeContinuityCounters(folder_ / "in.ts", folder_ / "out.ts"));
        return test::readFile(folder_ / "out.ts");
    }

    test::TemporaryFolder folder_;
};

TEST_F(ContinuityCounters, EveryIdentifierRunsFromZeroToFifteenAndKeepsWhatItCarries) {
    const ByteString association = associationSection({{1, 0x1000}});
    const ByteString programMap = programMapSection(0x100, {{0x1B, 0x100, {}}, {0x0F, 0x101, {}}, {0x0F, 0x102, {}}});
    const ByteString null = packet(0x1FFF, false, "");
    // FFmpeg's counters start at 0 in every run; these start at 0 too but stop anywhere.
    ByteString segment = sectionPackets(0, association) + sectionPackets(0x1000, programMap) + clockPacket(0x100, 0)
                         + elementaryPackets(0x100, 10, 'a') + null + clockPacket(0x100, 9000)
                         + elementaryPackets(0x100, 10, 'k') + elementaryPackets(0x101, 15, 'A')
                         + elementaryPackets(0x102, 1, '0') + sectionPackets(0, association) + null
                         + sectionPackets(0, association);
    const auto before = demultiplexed(segment);
    const auto after = demultiplexed(closed(segment));

    for (const auto& [pid, packets] : after) {
        if (pid == 0x1FFF)
            continue;
        int payloads = 0;
        int last = 15;  // where the previous segment ended
        for (const auto& packet : packets) {
            // Only packets with payload advance the counter; one without must repeat the last
            // value.
            if (packet.hasPayload)
                last = payloads++ % 16;
            EXPECT_EQ(packet.counter, last) << pid << " packet " << payloads;
        }
        // A multiple of 16 payloads ends on counter 15, so the next segment can start at 0.
        EXPECT_EQ(payloads % 16, 0) << pid;
    }
    // Streams keep their bytes (split packets carry them in pieces); the audio stream had 16 packets and is as it was.
    for (const std::uint16_t pid : {0x100, 0x101, 0x102})
        EXPECT_EQ(payloadOf(after.at(pid)), payloadOf(before.at(pid))) << pid;
    // One start and 15 continuations are already 16 packets, so nothing may be split or added
    // here.
    EXPECT_EQ(after.at(0x101).size(), 16U);
    EXPECT_EQ(after.at(0x102).size(), 16U);  // one packet cut into 15
    // Tables are sent again whole.
    for (const auto& [pid, section] : {std::pair{std::uint16_t{0}, association}, {std::uint16_t{0x1000}, programMap}})
        for (const auto& packet : after.at(pid)) {
            // A repeated section must begin in its own packet. Its payload starts with a pointer
            // byte, which substr(1) skips.
            EXPECT_TRUE(packet.startsUnit);
            EXPECT_EQ(packet.payload.substr(1, section.size()), section) << pid;
        }
    EXPECT_EQ(after.at(0x1FFF).size(), 2U);
}

TEST_F(ContinuityCounters, ASegmentThatIsAlreadyClosedStaysAsItIs) {
    ByteString segment;
    for (int index = 0; index < 16; ++index)
        segment += sectionPackets(0, associationSection({{1, 0x1000}}));
    segment += elementaryPackets(0x100, 31, 'x');
    // One running counter serves both identifiers because the 16 table packets come first and the
    // 32 of 0x100 follow: packet 16 gets 0 again. 0x10 marks payload without an adaptation field.
    for (std::size_t at = 0, counter = 0; at < segment.size(); at += 188, ++counter)
        segment[at + 3] = static_cast<char>(0x10 | (counter % 16));
    EXPECT_EQ(closed(segment), segment);
}

TEST_F(ContinuityCounters, WhatIsNoStreamOfPacketsIsLeftAlone) {
    const ByteString good = elementaryPackets(0x100, 3, 'a');
    ByteString unsynchronised = good;
    // Byte 188 is the sync byte of the second packet, so checking the first packet alone would not
    // be enough.
    unsynchronised[188] = 'g';
    for (const auto& [what, bytes] :
         std::vector<std::pair<std::string, ByteString>>{{"a cut packet", good.substr(0, good.size() - 1)},
                                                         {"a packet without its sync byte", unsynchronised},
                                                         {"text", "segment at 6.000"}}) {
        test::writeFile(folder_ / "in.ts", bytes);
        EXPECT_FALSE(detail::closeContinuityCounters(folder_ / "in.ts", folder_ / "out.ts")) << what;
    }
    EXPECT_FALSE(detail::closeContinuityCounters(folder_ / "missing.ts", folder_ / "out.ts"));
}

}  // namespace
}  // namespace vistagon
