/*
 * Finds the tracks and the duration of an MPEG transport stream from its head and its tail. A walk
 * over the packets feeds a section assembler, first for the program association table, which gives
 * the PID of the program map, then for the map itself, whose entries become tracks and which names
 * the PID carrying the clock. The duration is the distance from the first clock reference in the
 * head to the last one in the tail. The head may be a prefix of a longer one: a walk limit and a
 * `needsMore` flag then separate "not there" from "not decided yet".
 */
#include "VistagonServer/Media/TransportStreamTracks.h"

#include <algorithm>
#include <limits>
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

// The three bits above a PID belong to other fields and are masked off: the bytes 0x41 0x00 give
// PID 0x0100.
std::uint16_t pidAt(Bytes bytes, std::size_t offset) { return bigEndian16(bytes, offset) & 0x1FFF; }
std::size_t twelveBitsAt(Bytes bytes, std::size_t offset) { return bigEndian16(bytes, offset) & 0x0FFF; }

// Where a section's entries end: before the CRC, and never past the bytes at hand.
std::size_t entriesEnd(Bytes section) {
    // The length field counts what follows the first three bytes, the four CRC bytes included. A
    // declared length of 13 makes a section of 16 bytes whose entries end at 12. The caller must
    // have checked that the length field itself is there.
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
    {0x81, {MediaTrack::Kind::audio, "A_AC3"}},   // ATSC AC-3
    {0x87, {MediaTrack::Kind::audio, "A_EAC3"}},  // ATSC E-AC-3
};

}  // namespace

// The sync byte's value can also occur inside a packet, so a candidate must be followed by sync
// bytes at the next four packet starts. Just those whose whole packet lies in the buffer are
// checked: with three packets left two more are tested, and with one left the candidate stands
// alone.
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

namespace {

// No offset past this limit: the walk uses the whole buffer.
constexpr std::size_t noLimit = std::numeric_limits<std::size_t>::max();

// `finished` means the buffer was used up, `stopped` that the visitor had enough, and `limited`
// that a longer buffer might still show something more.
enum class WalkEnd { finished, stopped, limited };

// Visits the packets of the buffer in order as `packets` lists them, until `visit` returns false. Packets (and
// alignment searches) starting past `limit` are not visited: up to there the walk of a prefix of a longer buffer
// sees what the walk of the whole buffer sees, as long as the prefix reaches five packets past the limit.
template <typename Visit>
WalkEnd walkPackets(Bytes bytes, std::size_t limit, Visit&& visit) {
    const auto align = [&](std::size_t from) -> std::optional<std::size_t> {
        const auto offset = syncOffset(bytes, from);
        if (!offset || *offset > limit)
            return std::nullopt;
        return offset;
    };
    auto offset = align(0);
    // Under a limit, finding no alignment settles nothing, because the bytes beyond may hold the
    // first packet.
    if (!offset)
        return limit == noLimit ? WalkEnd::finished : WalkEnd::limited;
    std::size_t at = *offset;
    // `at` moves past a packet only when that packet was there in full, so it never exceeds the
    // size and the subtraction cannot wrap.
    while (bytes.size() - at >= packetSize) {
        if (at > limit)
            return WalkEnd::limited;
        // Alignment is lost: the search resumes at the very next byte, as bytes may have been
        // dropped or inserted by any amount.
        if (bytes[at] != syncByte) {
            offset = align(at + 1);
            if (!offset)
                return limit == noLimit ? WalkEnd::finished : WalkEnd::limited;
            at = *offset;
            continue;
        }
        const auto packet = bytes.subspan(at, packetSize);
        // Advanced before the checks below, so that each `continue` goes on with the next packet
        // instead of repeating this one.
        at += packetSize;
        if (packet[1] & 0x80)  // transport error indicator
            continue;
        Packet parsed;
        parsed.pid = pidAt(packet, 1);
        parsed.startsUnit = (packet[1] & 0x40) != 0;
        std::size_t payloadStart = 4;
        // The adaptation field starts with its own length byte at offset 4, and the payload
        // follows it: a length of 7 puts the payload at 12 and gives a view of 8 bytes, length
        // byte included. A field reaching exactly to the packet's end is valid and leaves an empty
        // payload; a longer one drops the packet.
        if (packet[3] & 0x20) {
            const std::size_t length = packet[4];
            payloadStart = 5 + length;
            if (payloadStart > packetSize)
                continue;
            parsed.adaptation = packet.subspan(4, 1 + length);
        }
        if (packet[3] & 0x10)
            parsed.payload = packet.subspan(payloadStart);
        if (!visit(parsed))
            return WalkEnd::stopped;
    }
    return limit == noLimit || at <= limit ? WalkEnd::finished : WalkEnd::limited;
}

// Collects one table's section from the packets of its PID, as `section` describes.
class SectionAssembler {
public:
    SectionAssembler(std::uint16_t pid, std::uint8_t tableID) : pid_(pid), tableID_(tableID) {}

    /// True once the section is complete.
    bool add(const Packet& packet) {
        if (packet.pid != pid_)
            return false;
        const auto payload = packet.payload;
        // A unit start discards whatever was under way. Its first payload byte tells how many
        // bytes precede the new section, so 0 places the section at index 1. If another table
        // starts there, nothing is collected until the next unit start.
        if (packet.startsUnit) {
            underWay_.reset();
            if (!payload.empty()) {
                const std::size_t start = 1 + std::size_t{payload[0]};
                if (start < payload.size() && payload[start] == tableID_)
                    underWay_.emplace(payload.begin() + static_cast<std::ptrdiff_t>(start), payload.end());
            }
        } else if (underWay_) {
            underWay_->insert(underWay_->end(), payload.begin(), payload.end());
        }
        // The length field ends with the third byte, so the size needed is unknown before that.
        if (!underWay_ || underWay_->size() < 3)
            return false;
        const std::size_t length = twelveBitsAt(*underWay_, 1);
        if (underWay_->size() < length + 3)
            return false;
        // Nine is the least a section can declare: five more header bytes and the four of the CRC.
        // A shorter one is dropped and the next unit start awaited. The cut to the declared size
        // removes stuffing behind the section.
        if (length >= 9) {
            underWay_->resize(length + 3);
            return true;
        }
        underWay_.reset();
        return false;
    }

    // Call it once, and only after `add` returned true: it dereferences the section without a
    // check and moves it out.
    std::vector<std::uint8_t> take() { return std::move(*underWay_); }

private:
    std::uint16_t pid_;
    std::uint8_t tableID_;
    std::optional<std::vector<std::uint8_t>> underWay_;
};

std::optional<std::uint64_t> clockReference(const Packet& packet, std::uint16_t pid) {
    // The null PID stands for "no clock" here, so padding packets must not match it. Seven bytes
    // are the length, the flags and the five bytes that hold the clock base.
    if (pid == nullPID || packet.pid != pid || !packet.adaptation || packet.adaptation->size() < 7)
        return std::nullopt;
    const auto field = *packet.adaptation;
    if (!(field[1] & 0x10))
        return std::nullopt;
    // The 33-bit base fills four bytes and the top bit of a fifth, in ticks of 90 kHz. The bytes
    // 00 00 00 2D 80 give 45 * 2 + 1 = 91 ticks, about a millisecond.
    return std::uint64_t{field[2]} << 25 | std::uint64_t{field[3]} << 17 | std::uint64_t{field[4]} << 9
           | std::uint64_t{field[5]} << 1 | std::uint64_t{field[6]} >> 7;
}

// A search over the head that may need more of it.
template <typename T>
struct Found {
    std::optional<T> value;
    // Set only without a value, when a longer head might hold one; no value and false is a final
    // answer.
    bool needsMore = false;
};

Found<std::vector<std::uint8_t>> findSection(Bytes bytes, std::size_t limit, std::uint16_t pid, std::uint8_t tableID) {
    SectionAssembler assembler(pid, tableID);
    const auto end = walkPackets(bytes, limit, [&](const Packet& packet) { return !assembler.add(packet); });
    if (end == WalkEnd::stopped)
        return {assembler.take(), false};
    return {std::nullopt, end == WalkEnd::limited};
}

Found<std::uint64_t> firstClockReference(Bytes bytes, std::size_t limit, std::uint16_t pid) {
    if (pid == nullPID)
        return {};
    std::optional<std::uint64_t> first;
    const auto end = walkPackets(bytes, limit, [&](const Packet& packet) {
        first = clockReference(packet, pid);
        return !first;
    });
    return {first, !first && end == WalkEnd::limited};
}

std::optional<std::uint64_t> lastClockReference(Bytes bytes, std::uint16_t pid) {
    std::optional<std::uint64_t> last;
    if (pid == nullPID)
        return last;
    // Which reference is the last shows only at the end, so this walk never stops early.
    walkPackets(bytes, noLimit, [&](const Packet& packet) {
        if (const auto reference = clockReference(packet, pid))
            last = reference;
        return true;
    });
    return last;
}

// What the head of a stream gives: its tracks, and where the clock starts.
struct Head {
    std::vector<MediaTrack> tracks;
    std::uint16_t pcrPID = nullPID;
    std::optional<std::uint64_t> firstClock;
};

Found<Head> readHead(Bytes head, std::size_t limit) {
    const auto association = findSection(head, limit, 0, associationTable);
    if (!association.value)
        return {std::nullopt, association.needsMore};
    const auto mapPID = programMapPID(*association.value);
    if (!mapPID)
        return {};
    // This walk starts again at the beginning of the head, so a program map that precedes the
    // association table is found as well.
    const auto programMap = findSection(head, limit, *mapPID, programMapTable);
    if (!programMap.value)
        return {std::nullopt, programMap.needsMore};
    auto map = streams(*programMap.value);
    // Also true of an empty list: a stream without a video or audio track that is recognized
    // counts as no result.
    if (std::all_of(map.tracks.begin(), map.tracks.end(),
                    [](const MediaTrack& track) { return track.kind == MediaTrack::Kind::subtitle; }))
        return {};
    // A stream whose clock never shows keeps its tracks and merely has no duration; only an
    // undecided search asks for a longer head.
    const auto first = firstClockReference(head, limit, map.pcrPID);
    if (first.needsMore)
        return {std::nullopt, true};
    return {Head{std::move(map.tracks), map.pcrPID, first.value}, false};
}

std::optional<MediaTracks> headerOf(Head head, Bytes tail) {
    MediaTracks result;
    result.tracks = std::move(head.tracks);
    const auto last = lastClockReference(tail, head.pcrPID);
    if (head.firstClock && last) {
        // The clock is 33 bits wide: one wrap between head and tail is absorbed.
        constexpr std::uint64_t clockRange = std::uint64_t{1} << 33;
        // With a first reference of 2^33 - 90000 and a last of 90000 this gives 180000 ticks, or 2
        // seconds. The unsigned subtraction may wrap without harm, since 2^33 divides 2^64. Equal
        // references, as when the same one is found in head and tail, leave the duration absent.
        const std::uint64_t elapsed = (*last - *head.firstClock + clockRange) % clockRange;
        if (elapsed != 0)
            result.duration = static_cast<double>(elapsed) / 90000.0;
    }
    return result;
}

}  // namespace

// The packets are views into `bytes`, which must outlive them.
std::vector<Packet> packets(Bytes bytes) {
    std::vector<Packet> found;
    found.reserve(bytes.size() / packetSize);
    walkPackets(bytes, noLimit, [&](const Packet& packet) {
        found.push_back(packet);
        return true;
    });
    return found;
}

std::optional<std::vector<std::uint8_t>> section(std::uint16_t pid, std::uint8_t tableID,
                                                 std::span<const Packet> packets) {
    SectionAssembler assembler(pid, tableID);
    for (const auto& packet : packets)
        if (assembler.add(packet))
            return assembler.take();
    return std::nullopt;
}

std::optional<std::vector<std::uint8_t>> section(std::uint16_t pid, std::uint8_t tableID, Bytes bytes) {
    return findSection(bytes, noLimit, pid, tableID).value;
}

std::optional<std::uint16_t> programMapPID(Bytes section) {
    if (section.size() < 3)
        return std::nullopt;
    const std::size_t end = entriesEnd(section);
    // An entry is a program number and a PID, two bytes each, after eight header bytes: 00 01 E1
    // 00 is program 1 with its map on PID 0x0100. The first real program wins.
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
    // The program's own descriptors lie between the fixed header and the first stream entry and
    // are skipped by their length.
    std::size_t entry = 12 + twelveBitsAt(section, 10);
    std::int64_t counts[3] = {0, 0, 0};
    while (entry + 5 <= end) {
        const std::uint8_t streamType = section[entry];
        const std::uint16_t pid = pidAt(section, entry + 1);
        const std::size_t infoLength = twelveBitsAt(section, entry + 3);
        const std::size_t descriptorsStart = entry + 5;
        // Clipped to the entries' end, so an overlong descriptor length cannot make the CRC read
        // as descriptors.
        const auto summary = descriptors(section, descriptorsStart, std::min(descriptorsStart + infoLength, end));
        // Moved on before the codec is known, so an unrecognized stream is stepped over and takes
        // no ordinal.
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
        // Counted per kind in the map's order: a video, two audio tracks and a subtitle get 0, 0,
        // 1 and 0. The kind's value indexes `counts`, so a fourth kind would need a larger array.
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
        // A descriptor that claims more than is left ends the reading; those before it still
        // count.
        if (length > to - at - 2)
            break;
        const auto body = bytes.subspan(at + 2, length);
        at += 2 + length;
        summary.tags.push_back(tag);
        // A later registration replaces an earlier one, whereas the first usable language stays.
        if (tag == 0x05 && body.size() > 3) {
            summary.registration = text::repairedUTF8(std::string_view(reinterpret_cast<const char*>(body.data()), 4));
        } else if ((tag == 0x0A || tag == 0x56 || tag == 0x59) && !summary.language && body.size() >= 3
                   && isASCIILetter(body[0]) && isASCIILetter(body[1]) && isASCIILetter(body[2])) {
            std::string code;
            // Setting bit 0x20 lower-cases an ASCII letter ('E' 0x45 becomes 'e' 0x65), which is
            // why the bytes were checked to be letters. "und" leaves the language open for a later
            // descriptor.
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
        // Each entry is tried by tag and then by registration before the next one, so a
        // registration of "AC-3" decides over a tag 0x7B.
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
    // Reached for stream types outside the table, where the registration alone can still identify
    // HEVC.
    if (registration == "HEVC")
        return StreamCodec{MediaTrack::Kind::video, "V_MPEGH/ISO/HEVC"};
    return std::nullopt;
}

std::vector<std::uint64_t> clockReferences(std::uint16_t pid, std::span<const Packet> packets) {
    std::vector<std::uint64_t> bases;
    for (const auto& packet : packets)
        if (const auto base = clockReference(packet, pid))
            bases.push_back(*base);
    return bases;
}

std::vector<std::uint64_t> clockReferences(std::uint16_t pid, Bytes bytes) {
    return clockReferences(pid, packets(bytes));
}

std::optional<MediaTracks> parse(Bytes head, Bytes tail) {
    auto found = readHead(head, noLimit);
    if (!found.value)
        return std::nullopt;
    return headerOf(std::move(*found.value), tail);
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
    const auto bounded = [&length](std::optional<MediaTracks> header) {
        if (header)
            header->duration = MediaTracks::credibleDuration(header->duration, *length);
        return header;
    };
    // A file this short is read once, and the same bytes serve as head and tail.
    if (*length <= readLength) {
        const auto whole = file->read(0, static_cast<std::size_t>(*length));
        if (!whole)
            return std::nullopt;
        return bounded(parse(whole->bytes(), whole->bytes()));
    }

    // The tables and the first clock reference usually sit in the first packets: a prefix of the head is read
    // first, and a longer one only when the answer may lie past what the prefix can decide.
    std::optional<Head> head;
    for (const std::size_t prefixLength : {std::size_t{64} * 1024, std::size_t{512} * 1024, readLength}) {
        const auto prefix = file->read(0, prefixLength);
        if (!prefix)
            return std::nullopt;
        // A read that comes back short has reached the file's end, so its answer is final and no
        // limit applies. This also keeps the subtraction below from wrapping, as it is done only
        // for a full prefix.
        const bool whole = prefixLength == readLength || prefix->size() < prefixLength;
        // A candidate packet and the four whose sync bytes confirm it: up to this distance from
        // the prefix's end, alignment comes out as it would with more bytes.
        constexpr std::size_t decidingLength = 5 * packetSize;
        auto found = readHead(prefix->bytes(), whole ? noLimit : prefix->size() - decidingLength);
        if (!found.needsMore) {
            if (!found.value)
                return std::nullopt;
            head = std::move(found.value);
            break;
        }
    }
    if (!head)
        return std::nullopt;
    // The file is longer than `readLength` here, so the offset cannot wrap. The tail may begin in
    // the middle of a packet; the walk aligns itself.
    const auto tail = file->read(*length - readLength, readLength);
    if (!tail)
        return std::nullopt;
    return bounded(headerOf(std::move(*head), tail->bytes()));
}

}  // namespace vistagon::TransportStreamTracks
