#include "VistagonServer/Media/TransportStreamTracks.h"

#include <algorithm>
#include <string_view>

#include "Platform/Text.h"
#include "VistagonServer/Media/detail/BigEndian.h"
#include "VistagonServer/Media/detail/MediaFile.h"

namespace vistagon::TransportStreamTracks {

namespace {

using detail::bigEndian16;

constexpr std::uint8_t syncByte = 0x47;
constexpr std::uint16_t nullPID = 0x1FFF;
constexpr std::uint8_t associationTable = 0x00;
constexpr std::uint8_t programMapTable = 0x02;

std::uint16_t pidAt(Bytes bytes, std::size_t offset) { return bigEndian16(bytes, offset) & 0x1FFF; }
std::size_t twelveBitsAt(Bytes bytes, std::size_t offset) { return bigEndian16(bytes, offset) & 0x0FFF; }

// Where a section's entries end: before the CRC, and never past the bytes at hand.
std::size_t entriesEnd(Bytes section) {
    const std::size_t declared = twelveBitsAt(section, 1) + 3;
    const std::size_t available = std::min(declared, section.size());
    return available < 4 ? 0 : available - 4;
}

bool isASCIILetter(std::uint8_t byte) { return (byte >= 'a' && byte <= 'z') || (byte >= 'A' && byte <= 'Z'); }

struct DescriptorCodec {
    std::uint8_t tag;
    const char* registration;  // tried when the tag is absent
    StreamCodec codec;
};

// Stream type 0x06 (private data) says what it carries through its descriptors, tried in this order.
const DescriptorCodec privateDataCodecs[] = {
    {0x6A, "AC-3", {MediaTrack::Kind::audio, "A_AC3"}},
    {0x7A, "EAC3", {MediaTrack::Kind::audio, "A_EAC3"}},
    {0x7B, nullptr, {MediaTrack::Kind::audio, "A_DTS"}},
    {0x7C, nullptr, {MediaTrack::Kind::audio, "A_AAC"}},
    {0x59, nullptr, {MediaTrack::Kind::subtitle, "S_DVBSUB"}},
    {0x56, nullptr, {MediaTrack::Kind::subtitle, "S_TELETEXT"}},
};

struct StreamTypeCodec {
    std::uint8_t streamType;
    StreamCodec codec;
};

const StreamTypeCodec streamTypeCodecs[] = {
    {0x01, {MediaTrack::Kind::video, "V_MPEG1"}},
    {0x02, {MediaTrack::Kind::video, "V_MPEG2"}},
    {0x03, {MediaTrack::Kind::audio, "A_MPEG/L2"}},
    {0x04, {MediaTrack::Kind::audio, "A_MPEG/L2"}},
    {0x0F, {MediaTrack::Kind::audio, "A_AAC"}},
    {0x10, {MediaTrack::Kind::video, "V_MPEG4/ISO/ASP"}},
    {0x11, {MediaTrack::Kind::audio, "A_AAC"}},
    {0x1B, {MediaTrack::Kind::video, "V_MPEG4/ISO/AVC"}},
    {0x24, {MediaTrack::Kind::video, "V_MPEGH/ISO/HEVC"}},
    {0x81, {MediaTrack::Kind::audio, "A_AC3"}},  // ATSC AC-3
    {0x87, {MediaTrack::Kind::audio, "A_EAC3"}},  // ATSC E-AC-3
};

std::optional<std::uint64_t> lastClockReference(std::uint16_t pid, std::span<const Packet> packets) {
    const auto all = clockReferences(pid, packets);
    if (all.empty())
        return std::nullopt;
    return all.back();
}

}  // namespace

std::optional<std::size_t> syncOffset(Bytes bytes, std::size_t from) {
    for (std::size_t offset = from; offset < bytes.size() && bytes.size() - offset >= packetSize; ++offset) {
        if (bytes[offset] != syncByte)
            continue;
        bool aligned = true;
        for (std::size_t k = 1; k <= 4 && aligned; ++k) {
            const std::size_t next = offset + k * packetSize;
            if (bytes.size() - offset >= (k + 1) * packetSize && bytes[next] != syncByte)
                aligned = false;
        }
        if (aligned)
            return offset;
    }
    return std::nullopt;
}

std::vector<Packet> packets(Bytes bytes) {
    std::vector<Packet> found;
    auto offset = syncOffset(bytes, 0);
    if (!offset)
        return found;
    found.reserve((bytes.size() - *offset) / packetSize);
    std::size_t at = *offset;
    while (bytes.size() - at >= packetSize) {
        if (bytes[at] != syncByte) {
            offset = syncOffset(bytes, at + 1);
            if (!offset)
                break;
            at = *offset;
            continue;
        }
        const auto packet = bytes.subspan(at, packetSize);
        at += packetSize;
        if (packet[1] & 0x80)  // transport error indicator
            continue;
        Packet parsed;
        parsed.pid = pidAt(packet, 1);
        parsed.startsUnit = (packet[1] & 0x40) != 0;
        std::size_t payloadStart = 4;
        if (packet[3] & 0x20) {
            const std::size_t length = packet[4];
            payloadStart = 5 + length;
            if (payloadStart > packetSize)
                continue;
            parsed.adaptation = packet.subspan(4, 1 + length);
        }
        if (packet[3] & 0x10)
            parsed.payload = packet.subspan(payloadStart);
        found.push_back(parsed);
    }
    return found;
}

std::optional<std::vector<std::uint8_t>> section(std::uint16_t pid, std::uint8_t tableID,
                                                 std::span<const Packet> packets) {
    std::optional<std::vector<std::uint8_t>> underWay;
    for (const auto& packet : packets) {
        if (packet.pid != pid)
            continue;
        const auto payload = packet.payload;
        if (packet.startsUnit) {
            underWay.reset();
            if (!payload.empty()) {
                const std::size_t start = 1 + std::size_t{payload[0]};
                if (start < payload.size() && payload[start] == tableID)
                    underWay.emplace(payload.begin() + static_cast<std::ptrdiff_t>(start), payload.end());
            }
        } else if (underWay) {
            underWay->insert(underWay->end(), payload.begin(), payload.end());
        }
        if (!underWay || underWay->size() < 3)
            continue;
        const std::size_t length = twelveBitsAt(*underWay, 1);
        if (underWay->size() < length + 3)
            continue;
        if (length >= 9) {
            underWay->resize(length + 3);
            return underWay;
        }
        underWay.reset();
    }
    return std::nullopt;
}

std::optional<std::vector<std::uint8_t>> section(std::uint16_t pid, std::uint8_t tableID, Bytes bytes) {
    return section(pid, tableID, packets(bytes));
}

std::optional<std::uint16_t> programMapPID(Bytes section) {
    if (section.size() < 3)
        return std::nullopt;
    const std::size_t end = entriesEnd(section);
    for (std::size_t entry = 8; entry + 4 <= end; entry += 4)
        if (bigEndian16(section, entry) != 0)  // program 0 names the network PID
            return pidAt(section, entry + 2);
    return std::nullopt;
}

ProgramMap streams(Bytes section) {
    ProgramMap map;
    map.pcrPID = nullPID;
    if (section.size() < 12)
        return map;
    map.pcrPID = pidAt(section, 8);
    const std::size_t end = entriesEnd(section);
    std::size_t entry = 12 + twelveBitsAt(section, 10);
    std::int64_t counts[3] = {0, 0, 0};
    while (entry + 5 <= end) {
        const std::uint8_t streamType = section[entry];
        const std::uint16_t pid = pidAt(section, entry + 1);
        const std::size_t infoLength = twelveBitsAt(section, entry + 3);
        const std::size_t descriptorsStart = entry + 5;
        const auto summary = descriptors(section, descriptorsStart, std::min(descriptorsStart + infoLength, end));
        entry = descriptorsStart + infoLength;
        const auto found = codec(streamType, summary.tags, summary.registration);
        if (!found)
            continue;
        MediaTrack track;
        track.number = pid;
        track.kind = found->kind;
        track.codec = found->codec;
        if (found->kind != MediaTrack::Kind::video)
            track.language = summary.language;
        track.ordinal = counts[static_cast<int>(found->kind)]++;
        map.tracks.push_back(std::move(track));
    }
    return map;
}

DescriptorSummary descriptors(Bytes bytes, std::size_t from, std::size_t to) {
    DescriptorSummary summary;
    to = std::min(to, bytes.size());
    std::size_t at = from;
    while (at < to && to - at >= 2) {
        const std::uint8_t tag = bytes[at];
        const std::size_t length = bytes[at + 1];
        if (length > to - at - 2)
            break;
        const auto body = bytes.subspan(at + 2, length);
        at += 2 + length;
        summary.tags.push_back(tag);
        if (tag == 0x05 && body.size() > 3) {
            summary.registration = text::repairedUTF8(std::string_view(reinterpret_cast<const char*>(body.data()), 4));
        } else if ((tag == 0x0A || tag == 0x56 || tag == 0x59) && !summary.language && body.size() >= 3 &&
                   isASCIILetter(body[0]) && isASCIILetter(body[1]) && isASCIILetter(body[2])) {
            std::string code;
            for (std::size_t index = 0; index < 3; ++index)
                code.push_back(static_cast<char>(body[index] | 0x20));
            if (code != "und")
                summary.language = std::move(code);
        }
    }
    return summary;
}

std::optional<StreamCodec> codec(std::uint8_t streamType, std::span<const std::uint8_t> descriptorTags,
                                 const std::optional<std::string>& registration) {
    if (streamType == 0x06) {
        for (const auto& entry : privateDataCodecs) {
            if (std::find(descriptorTags.begin(), descriptorTags.end(), entry.tag) != descriptorTags.end())
                return entry.codec;
            if (entry.registration && registration == entry.registration)
                return entry.codec;
        }
        return std::nullopt;
    }
    for (const auto& entry : streamTypeCodecs)
        if (entry.streamType == streamType)
            return entry.codec;
    if (registration == "HEVC")
        return StreamCodec{MediaTrack::Kind::video, "V_MPEGH/ISO/HEVC"};
    return std::nullopt;
}

std::vector<std::uint64_t> clockReferences(std::uint16_t pid, std::span<const Packet> packets) {
    std::vector<std::uint64_t> bases;
    if (pid == nullPID)
        return bases;
    for (const auto& packet : packets) {
        if (packet.pid != pid || !packet.adaptation || packet.adaptation->size() < 7)
            continue;
        const auto field = *packet.adaptation;
        if (!(field[1] & 0x10))
            continue;
        bases.push_back(std::uint64_t{field[2]} << 25 | std::uint64_t{field[3]} << 17 | std::uint64_t{field[4]} << 9 |
                        std::uint64_t{field[5]} << 1 | std::uint64_t{field[6]} >> 7);
    }
    return bases;
}

std::vector<std::uint64_t> clockReferences(std::uint16_t pid, Bytes bytes) {
    return clockReferences(pid, packets(bytes));
}

std::optional<MediaTracks> parse(Bytes head, Bytes tail) {
    const auto headPackets = packets(head);
    const auto association = section(0, associationTable, headPackets);
    if (!association)
        return std::nullopt;
    const auto mapPID = programMapPID(*association);
    if (!mapPID)
        return std::nullopt;
    const auto programMap = section(*mapPID, programMapTable, headPackets);
    if (!programMap)
        return std::nullopt;
    auto map = streams(*programMap);
    if (std::all_of(map.tracks.begin(), map.tracks.end(),
                    [](const MediaTrack& track) { return track.kind == MediaTrack::Kind::subtitle; }))
        return std::nullopt;

    MediaTracks result;
    result.tracks = std::move(map.tracks);
    const auto first = clockReferences(map.pcrPID, headPackets);
    const bool sameBuffer = tail.data() == head.data() && tail.size() == head.size();
    const auto last = sameBuffer ? lastClockReference(map.pcrPID, headPackets)
                                 : lastClockReference(map.pcrPID, packets(tail));
    if (!first.empty() && last) {
        // The clock is 33 bits wide: one wrap between head and tail is absorbed.
        constexpr std::uint64_t clockRange = std::uint64_t{1} << 33;
        const std::uint64_t elapsed = (*last - first.front() + clockRange) % clockRange;
        if (elapsed != 0)
            result.duration = static_cast<double>(elapsed) / 90000.0;
    }
    return result;
}

std::optional<MediaTracks> load(const std::filesystem::path& path) {
    if (text::lowercased(path.extension().string()) != ".ts")
        return std::nullopt;
    const auto file = detail::MediaFile::open(path);
    if (!file)
        return std::nullopt;
    const auto length = file->length();
    if (!length)
        return std::nullopt;
    const auto head = file->read(0, readLength);
    if (!head)
        return std::nullopt;
    if (*length <= readLength)
        return parse(head->bytes(), head->bytes());
    const auto tail = file->read(*length - readLength, readLength);
    if (!tail)
        return std::nullopt;
    return parse(head->bytes(), tail->bytes());
}

}  // namespace vistagon::TransportStreamTracks
