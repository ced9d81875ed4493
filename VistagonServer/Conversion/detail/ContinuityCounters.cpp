#include "VistagonServer/Conversion/detail/ContinuityCounters.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <fstream>
#include <functional>
#include <map>
#include <optional>
#include <vector>

namespace vistagon::detail {

namespace {

constexpr std::size_t packetSize = 188;
constexpr std::size_t headerSize = 4;
constexpr std::size_t payloadSize = packetSize - headerSize;
constexpr std::uint8_t syncByte = 0x47;
constexpr std::uint16_t nullPID = 0x1FFF;
constexpr std::uint8_t counterCycle = 16;
constexpr std::size_t packetsPerRead = 4096;

struct Header {
    std::uint16_t pid = 0;
    bool startsUnit = false;
    bool hasAdaptation = false;
    bool hasPayload = false;
    /// Where the payload begins; past the packet when the adaptation field's length is impossible.
    std::size_t payloadStart = headerSize;
};

Header headerOf(const std::uint8_t* packet) {
    Header header;
    header.pid = static_cast<std::uint16_t>((packet[1] & 0x1F) << 8 | packet[2]);
    header.startsUnit = (packet[1] & 0x40) != 0;
    header.hasAdaptation = (packet[3] & 0x20) != 0;
    header.hasPayload = (packet[3] & 0x10) != 0;
    if (header.hasAdaptation)
        header.payloadStart = headerSize + 1 + packet[headerSize];
    return header;
}

bool startsPESPacket(const std::uint8_t* packet, const Header& header) {
    return header.payloadStart + 3 <= packetSize && packet[header.payloadStart] == 0
           && packet[header.payloadStart + 1] == 0 && packet[header.payloadStart + 2] == 1;
}

// A unit start that holds one whole table section right after a pointer field of 0, so sending it again repeats
// the table and nothing else.
bool holdsWholeSection(const std::uint8_t* packet, const Header& header) {
    if (header.hasAdaptation || !header.startsUnit || packet[headerSize] != 0)
        return false;
    const std::size_t sectionLength = (packet[headerSize + 2] & 0x0F) << 8 | packet[headerSize + 3];
    return headerSize + 1 + 3 + sectionLength <= packetSize;
}

// What one packet identifier needs, learnt in the first pass and used in the second.
struct Stream {
    std::uint64_t payloadPackets = 0;
    /// Decided by its first unit start: tables (sections) or a stream of PES packets.
    std::optional<bool> carriesTables;
    /// Packets whose 184 payload bytes continue a unit, which can be split without touching what they carry.
    std::vector<std::uint64_t> splittable;
    std::optional<std::uint64_t> lastWholeSection;

    std::uint8_t next = 0;
    /// The counter of the last packet with a payload; packets without one repeat it. The previous segment ended on
    /// 15.
    std::uint8_t last = counterCycle - 1;

    std::uint8_t take() {
        last = next;
        next = static_cast<std::uint8_t>((next + 1) % counterCycle);
        return last;
    }
};

using PacketVisitor = std::function<bool(std::uint64_t index, const std::uint8_t* packet)>;

bool forEachPacket(const std::filesystem::path& file, const PacketVisitor& visit) {
    std::ifstream input(file, std::ios::binary);
    if (!input)
        return false;
    std::vector<std::uint8_t> buffer(packetsPerRead * packetSize);
    std::uint64_t index = 0;
    while (input) {
        input.read(reinterpret_cast<char*>(buffer.data()), static_cast<std::streamsize>(buffer.size()));
        const auto count = static_cast<std::size_t>(input.gcount());
        if (count % packetSize != 0 || input.bad())
            return false;
        for (std::size_t at = 0; at < count; at += packetSize, ++index)
            if (buffer[at] != syncByte || !visit(index, buffer.data() + at))
                return false;
    }
    return input.eof();
}

void setCounter(std::uint8_t* packet, std::uint8_t counter) {
    packet[3] = static_cast<std::uint8_t>((packet[3] & 0xF0) | counter);
}

class Writer {
public:
    explicit Writer(const std::filesystem::path& file) : output_(file, std::ios::binary | std::ios::trunc) {
        buffer_.reserve(packetsPerRead * packetSize);
    }

    std::uint8_t* append() {
        if (buffer_.size() + packetSize > buffer_.capacity())
            flush();
        buffer_.resize(buffer_.size() + packetSize);
        return buffer_.data() + buffer_.size() - packetSize;
    }

    bool finish() {
        flush();
        output_.flush();
        return static_cast<bool>(output_);
    }

private:
    void flush() {
        output_.write(reinterpret_cast<const char*>(buffer_.data()), static_cast<std::streamsize>(buffer_.size()));
        buffer_.clear();
    }

    std::ofstream output_;
    std::vector<std::uint8_t> buffer_;
};

// The payload of a packet without adaptation field, cut into `pieces` packets whose adaptation fields are only
// stuffing; the first pieces take one byte more when the bytes do not share out evenly.
void writePieces(Writer& writer, const std::uint8_t* packet, int pieces, Stream& stream) {
    const std::uint8_t* payload = packet + headerSize;
    for (int piece = 0; piece < pieces; ++piece) {
        const std::size_t length = payloadSize / pieces + (piece < static_cast<int>(payloadSize % pieces) ? 1 : 0);
        const std::size_t adaptationLength = payloadSize - 1 - length;
        std::uint8_t* out = writer.append();
        out[0] = syncByte;
        out[1] = packet[1];
        out[2] = packet[2];
        out[3] = static_cast<std::uint8_t>((packet[3] & 0xC0) | 0x30 | stream.take());
        out[4] = static_cast<std::uint8_t>(adaptationLength);
        if (adaptationLength > 0) {
            out[5] = 0;  // no flags
            std::fill(out + 6, out + 5 + adaptationLength, std::uint8_t{0xFF});
        }
        std::copy(payload, payload + length, out + 5 + adaptationLength);
        payload += length;
    }
}

}  // namespace

bool closeContinuityCounters(const std::filesystem::path& from, const std::filesystem::path& to) {
    std::map<std::uint16_t, Stream> streams;
    const bool read = forEachPacket(from, [&streams](std::uint64_t index, const std::uint8_t* packet) {
        const auto header = headerOf(packet);
        if (header.pid == nullPID || !header.hasPayload)
            return true;
        auto& stream = streams[header.pid];
        ++stream.payloadPackets;
        if (header.startsUnit && !stream.carriesTables && header.payloadStart < packetSize)
            stream.carriesTables = !startsPESPacket(packet, header);
        if (stream.carriesTables == true && holdsWholeSection(packet, header))
            stream.lastWholeSection = index;
        if (!header.startsUnit && !header.hasAdaptation && stream.splittable.size() + 1 < counterCycle)
            stream.splittable.push_back(index);
        return true;
    });
    if (!read)
        return false;

    // Each identifier gets as many more packets as bring its count to a whole number of counter cycles.
    std::map<std::uint64_t, int> piecesOf;
    std::map<std::uint64_t, int> repeatsOf;
    for (const auto& [pid, stream] : streams) {
        const int missing = (counterCycle - static_cast<int>(stream.payloadPackets % counterCycle)) % counterCycle;
        if (missing == 0)
            continue;
        if (stream.carriesTables == true && stream.lastWholeSection) {
            repeatsOf[*stream.lastWholeSection] = missing;
        } else if (!stream.splittable.empty()) {
            const int candidates = static_cast<int>(stream.splittable.size());
            for (int at = 0; at < candidates; ++at)
                if (const int more = missing / candidates + (at < missing % candidates ? 1 : 0); more > 0)
                    piecesOf[stream.splittable[static_cast<std::size_t>(at)]] = 1 + more;
        }
    }

    Writer writer(to);
    const bool written = forEachPacket(from, [&](std::uint64_t index, const std::uint8_t* packet) {
        const auto header = headerOf(packet);
        if (header.pid == nullPID) {
            std::copy(packet, packet + packetSize, writer.append());
            return true;
        }
        auto& stream = streams[header.pid];
        if (const auto split = piecesOf.find(index); split != piecesOf.end()) {
            writePieces(writer, packet, split->second, stream);
            return true;
        }
        std::uint8_t* out = writer.append();
        std::copy(packet, packet + packetSize, out);
        setCounter(out, header.hasPayload ? stream.take() : stream.last);
        if (const auto repeat = repeatsOf.find(index); repeat != repeatsOf.end()) {
            for (int copy = 0; copy < repeat->second; ++copy) {
                std::uint8_t* again = writer.append();
                std::copy(packet, packet + packetSize, again);
                setCounter(again, stream.take());
            }
        }
        return true;
    });
    return writer.finish() && written;
}

}  // namespace vistagon::detail
