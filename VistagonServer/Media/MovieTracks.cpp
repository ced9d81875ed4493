/*
 * Finds the movie box of an MP4-family file and reduces it to at most one video and one audio
 * track. The loader walks the top-level boxes through a small window, then hands the movie body to
 * a parser that descends from each track box to its first sample entry, collecting codec, picture,
 * language and channel count on the way. Below the loader everything works on one span in memory
 * with offsets from its start. The box walker reports just ranges that lie inside that span, so
 * its callers take subspans without checking again.
 */
#include "VistagonServer/Media/MovieTracks.h"

#include <algorithm>
#include <array>
#include <limits>
#include <string_view>
#include <unordered_set>

#include "Platform/Text.h"
#include "VistagonServer/Media/detail/BigEndian.h"
#include "VistagonServer/Media/detail/MediaFile.h"

namespace vistagon::MovieTracks {

namespace {

using detail::bigEndian16;
using detail::bigEndian32;
using detail::bigEndian64;
using Bytes = std::span<const std::uint8_t>;

// A hostile file of millions of empty boxes before the movie box would otherwise cost a read per box.
constexpr int largestTopLevelBoxCount = 65'536;

// The caller must guarantee four bytes at offset. Plain ASCII is copied as it stands; any byte of
// 0x80 or more sends the type through UTF-8 repair, so nothing may count on the result being four
// bytes long.
std::string boxType(Bytes bytes, std::size_t offset) {
    const std::string_view raw(reinterpret_cast<const char*>(bytes.data() + offset), 4);
    if (std::all_of(raw.begin(), raw.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; }))
        return std::string(raw);
    return text::repairedUTF8(raw);
}

// What is gathered about one track while its boxes are walked. The defaults stand for "not seen":
// id 0, no kind or an empty codec makes track() drop the result.
struct Track {
    std::int64_t id = 0;
    std::optional<MediaTrack::Kind> kind;
    std::string codec;
    std::optional<std::string> language;
    std::optional<std::int64_t> channels;
    // Stays empty when the sample entry is too short to hold the picture fields; tracks() then
    // passes the video track over.
    std::optional<VideoFormat> format;
    // Kept apart from the format because the track header and the sample entry are separate boxes;
    // track() joins the two at the end.
    std::int64_t rotation = 0;
    bool enabled = true;
};

struct SampleEntryCodec {
    std::string_view type;
    std::string_view codec;
};

// Sample-entry types of the codecs the plans know by name; Dolby Vision entries carry HEVC or AVC.
constexpr std::array videoCodecs = {
    SampleEntryCodec{"hvc1", "V_MPEGH/ISO/HEVC"}, SampleEntryCodec{"hev1", "V_MPEGH/ISO/HEVC"},
    SampleEntryCodec{"dvh1", "V_MPEGH/ISO/HEVC"}, SampleEntryCodec{"dvhe", "V_MPEGH/ISO/HEVC"},
    SampleEntryCodec{"avc1", "V_MPEG4/ISO/AVC"},  SampleEntryCodec{"avc3", "V_MPEG4/ISO/AVC"},
    SampleEntryCodec{"dva1", "V_MPEG4/ISO/AVC"},  SampleEntryCodec{"dvav", "V_MPEG4/ISO/AVC"},
};
constexpr std::array audioCodecs = {
    SampleEntryCodec{"mp4a", "A_AAC"},  SampleEntryCodec{"ac-3", "A_AC3"},  SampleEntryCodec{"ec-3", "A_EAC3"},
    SampleEntryCodec{"Opus", "A_OPUS"}, SampleEntryCodec{"fLaC", "A_FLAC"}, SampleEntryCodec{"alac", "A_ALAC"},
};

template <std::size_t count>
std::string codecName(const std::array<SampleEntryCodec, count>& table, std::string_view prefix,
                      const std::string& type) {
    // The comparison is exact, so case counts: "Opus" matches and "opus" does not. An unlisted
    // type becomes prefix plus upper case, as "apac" gives "A_APAC", a name that tracks() relies
    // on.
    for (const auto& entry : table)
        if (entry.type == type)
            return std::string(entry.codec);
    return std::string(prefix) + text::uppercased(type);
}

void readVideoEntry(const std::string& type, Bytes bytes, std::size_t from, std::size_t to, Track& track) {
    // Set before the length check, so a truncated entry still names its codec although it gets no
    // format.
    track.codec = codecName(videoCodecs, "V_", type);
    // The fixed part of a visual sample entry takes 78 bytes after the box header; child boxes
    // such as "hvcC" and "colr" follow it.
    if (to - from < 78)
        return;
    VideoFormat format;
    format.width = bigEndian16(bytes, from + 24);
    format.height = bigEndian16(bytes, from + 26);
    for (const auto& box : boxes(bytes, from + 78, to)) {
        const auto body = bytes.subspan(box.bodyStart, box.bodyEnd - box.bodyStart);
        if (box.type == "hvcC") {
            // Byte 0 is the configuration version, and the low three bits of byte 17 hold the luma
            // bit depth minus 8: a value of 2 gives 10 bits. A short record or another version
            // clears the depth instead of leaving an earlier value.
            if (body.size() > 17 && body[0] == 1)
                format.bitDepth = (body[17] & 7) + 8;
            else
                format.bitDepth.reset();
        } else if (box.type == "colr") {
            // The colour type takes 4 bytes, then come primaries, transfer and matrix of 2 bytes
            // each, hence 10 bytes and the transfer at 6. Other colour types, such as an ICC
            // profile, leave the transfer as it was.
            if (body.size() >= 10) {
                const std::string_view colourType(reinterpret_cast<const char*>(body.data()), 4);
                if (colourType == "nclx" || colourType == "nclc")
                    format.transfer = bigEndian16(body, 6);
            }
        }
    }
    track.format = format;
}

// Bit reader for the few fields of an AudioSpecificConfig; reads past the end give nothing.
class BitReader {
public:
    explicit BitReader(Bytes bytes) : bytes_(bytes) {}
    // Takes bits from the highest of each byte down. A read that runs out leaves the position at
    // the end, so later reads fail too; callers can therefore skip over fields unchecked and test
    // just the last one they need. The count must not exceed 32.
    std::optional<std::uint32_t> read(int count) {
        std::uint32_t value = 0;
        for (int bit = 0; bit < count; ++bit, ++position_) {
            if (position_ / 8 >= bytes_.size())
                return std::nullopt;
            value = value << 1 | ((bytes_[position_ / 8] >> (7 - position_ % 8)) & 1);
        }
        return value;
    }

private:
    Bytes bytes_;
    std::size_t position_ = 0;
};

// MPEG-4 descriptors: a tag, a size in 1 to 4 bytes of 7 bits, then the body.
std::optional<Bytes> descriptorBody(Bytes bytes, std::size_t& at, std::uint8_t tag) {
    // On success at moves past the whole descriptor; on failure it stays where it was.
    if (at >= bytes.size() || bytes[at] != tag)
        return std::nullopt;
    std::size_t size = 0;
    std::size_t position = at + 1;
    for (int count = 0; count < 4; ++count) {
        if (position >= bytes.size())
            return std::nullopt;
        const auto byte = bytes[position++];
        // Each byte adds seven bits and its top bit says that another follows: 0x81 0x00 gives 1
        // << 7 | 0 = 128. Four bytes make 28 bits at most, so the size cannot overflow.
        size = size << 7 | (byte & 0x7F);
        if (!(byte & 0x80))
            break;
    }
    // The position is at most the buffer's size here, so the subtraction cannot wrap, whereas
    // adding size to position would need an overflow check of its own.
    if (size > bytes.size() - position)
        return std::nullopt;
    at = position + size;
    return bytes.subspan(position, size);
}

// The channel configuration of the AudioSpecificConfig inside an "esds" body.
std::optional<std::int64_t> channelsOfElementaryStream(Bytes body) {
    std::size_t at = 4;  // version and flags
    const auto elementary = descriptorBody(body, at, 0x03);
    if (!elementary || elementary->size() < 3)
        return std::nullopt;
    // The descriptor opens with a two-byte ES_ID; this third byte tells which optional fields lie
    // before the decoder configuration. Skipping them may carry inner past the end, which
    // descriptorBody then refuses.
    const std::uint8_t flags = (*elementary)[2];
    std::size_t inner = 3;
    if (flags & 0x80)
        inner += 2;  // depends-on ES_ID
    if (flags & 0x40) {
        if (inner >= elementary->size())
            return std::nullopt;
        // One length byte plus the text it counts. The length byte is read here directly, which is
        // why the bound is checked just above.
        inner += 1 + std::size_t{(*elementary)[inner]};  // URL
    }
    if (flags & 0x20)
        inner += 2;  // OCR ES_ID
    const auto decoderConfig = descriptorBody(*elementary, inner, 0x04);
    if (!decoderConfig)
        return std::nullopt;
    // The decoder configuration has 13 fixed bytes: object type, stream type, 3 of buffer size and
    // two bit rates of 4 each.
    std::size_t specificAt = 13;
    const auto specific = descriptorBody(*decoderConfig, specificAt, 0x05);
    if (!specific)
        return std::nullopt;
    // Worked example: 0x12 0x10 is 00010 0100 0010 000 in bits, so object type 2, frequency index
    // 4 and configuration 2, which means two channels.
    BitReader reader(*specific);
    const auto objectType = reader.read(5);
    // Object type 31 is an escape followed by 6 more bits. An empty first read does not equal 31
    // and falls through, but the configuration read below then fails as well.
    if (objectType == 31u && !reader.read(6))
        return std::nullopt;
    const auto frequencyIndex = reader.read(4);
    // Index 15 means that the frequency is written out in 24 bits before the channel
    // configuration.
    if (frequencyIndex == 15u && !reader.read(24))
        return std::nullopt;
    const auto configuration = reader.read(4);
    // 0 defers to a program config element; the sample entry's count stands then.
    if (!configuration || *configuration == 0 || *configuration > 7)
        return std::nullopt;
    // Configurations 1 to 6 equal their channel count; 7 stands for 7.1, which is eight channels.
    return *configuration == 7 ? 8 : *configuration;
}

// Full-range channels by the three-bit audio coding mode; the low-frequency channel is counted
// separately. Mode 7 gives 5, and with that channel 6.
constexpr std::array<std::int64_t, 8> channelsOfAC3Mode = {2, 1, 2, 3, 3, 4, 4, 5};

std::optional<std::int64_t> channelsOfAC3(Bytes body) {
    // Three bytes hold 24 bits and the reads below take 14, so mode and lowFrequency have values
    // and are used without a check. A three-bit mode cannot exceed the table's last index.
    if (body.size() < 3)
        return std::nullopt;
    BitReader reader(body);
    reader.read(2 + 5 + 3);  // fscod, bsid, bsmod
    const auto mode = reader.read(3);
    const auto lowFrequency = reader.read(1);
    return channelsOfAC3Mode[*mode] + *lowFrequency;
}

std::optional<std::int64_t> channelsOfEnhancedAC3(Bytes body) {
    BitReader reader(body);
    reader.read(13 + 3);                  // data rate, number of independent substreams
    if (!reader.read(2 + 5 + 1 + 1 + 3))  // fscod, bsid, reserved, asvc, bsmod
        return std::nullopt;
    const auto mode = reader.read(3);
    const auto lowFrequency = reader.read(1);
    reader.read(3);
    const auto dependents = reader.read(4);
    if (!mode || !lowFrequency || !dependents)
        return std::nullopt;
    // Describes the first independent substream; any further independent ones are not read.
    std::int64_t channels = channelsOfAC3Mode[*mode] + *lowFrequency;
    if (*dependents > 0) {
        // Channel locations of the dependent substreams, each bit a pair or a single channel.
        constexpr std::array<std::int64_t, 9> locationChannels = {2, 2, 1, 1, 2, 2, 2, 1, 1};
        // When the location field is cut off, the count of the independent substream still stands.
        const auto locations = reader.read(9);
        if (!locations)
            return channels;
        // Index 0 tests the highest of the nine bits. With mode 7 and the low-frequency channel
        // the count starts at 6; locations of 0x080 set index 1, a pair, and make it 8.
        for (std::size_t bit = 0; bit < locationChannels.size(); ++bit)
            if (*locations >> (8 - bit) & 1)
                channels += locationChannels[bit];
    }
    return channels;
}

// MP4 writers leave 2 in the sample entry whatever the stream holds; the codec configuration says the truth.
std::optional<std::int64_t> configuredChannels(Bytes bytes, std::size_t from, std::size_t to, int depth = 0) {
    // The first box that yields a count wins; one that cannot be decoded lets the search go on.
    // Only depth 0 enters a "wave" box, so recursion goes one level deep however far the file
    // nests them.
    for (const auto& box : boxes(bytes, from, to)) {
        const auto body = bytes.subspan(box.bodyStart, box.bodyEnd - box.bodyStart);
        std::optional<std::int64_t> channels;
        if (box.type == "esds")
            channels = channelsOfElementaryStream(body);
        else if (box.type == "dac3")
            channels = channelsOfAC3(body);
        else if (box.type == "dec3")
            channels = channelsOfEnhancedAC3(body);
        else if (box.type == "wave" && depth == 0)  // QuickTime wraps the configuration
            channels = configuredChannels(bytes, box.bodyStart, box.bodyEnd, depth + 1);
        if (channels)
            return channels;
    }
    return std::nullopt;
}

// Depends on track.kind, so the handler box has to come before the media information. With no kind
// set nothing is read here, and the empty codec makes track() drop the track.
void readSampleEntry(const std::string& type, Bytes bytes, std::size_t from, std::size_t to, Track& track) {
    if (track.kind == MediaTrack::Kind::audio) {
        track.codec = codecName(audioCodecs, "A_", type);
        // Sound description versions 0 and 1 keep the channel count at 16; version 2 moves it.
        if (to - from >= 18) {
            // The version follows 6 reserved bytes and a 2-byte data reference index.
            const auto version = bigEndian16(bytes, from + 8);
            if (version == 0 || version == 1)
                track.channels = bigEndian16(bytes, from + 16);
            // Where child boxes begin, by version: 28 fixed bytes, 16 more in version 1, and 64 in
            // all for version 2. The check below keeps a higher version from indexing past this
            // table. A start beyond the entry gives no boxes, and the entry's own count stays.
            constexpr std::array<std::size_t, 3> extensionsStart = {28, 44, 64};
            if (version <= 2)
                if (const auto channels = configuredChannels(bytes, from + extensionsStart[version], to))
                    track.channels = channels;
        }
    } else if (track.kind == MediaTrack::Kind::video) {
        readVideoEntry(type, bytes, from, to, track);
    }
}

std::optional<Box> firstBox(Bytes bytes, std::size_t from, std::size_t to, std::string_view type) {
    // The temporary vector lives until the loop ends, so the match can be moved out of it.
    for (auto& box : boxes(bytes, from, to))
        if (box.type == type)
            return std::move(box);
    return std::nullopt;
}

void readMediaInformation(Bytes bytes, const Box& information, Track& track) {
    const auto sampleTable = firstBox(bytes, information.bodyStart, information.bodyEnd, "stbl");
    if (!sampleTable)
        return;
    const auto description = firstBox(bytes, sampleTable->bodyStart, sampleTable->bodyEnd, "stsd");
    // Eight bytes or fewer leave no room for an entry after the version, flags and count.
    if (!description || description->bodyEnd - description->bodyStart <= 8)
        return;
    // Version, flags and the entry count come first; the first entry describes the track.
    const auto entries = boxes(bytes, description->bodyStart + 8, description->bodyEnd);
    if (!entries.empty())
        readSampleEntry(entries.front().type, bytes, entries.front().bodyStart, entries.front().bodyEnd, track);
}

std::int64_t rotationOfMatrix(std::int32_t a, std::int32_t b) {
    // Matrix values are 16.16 fixed point, so 65536 is 1.0. With a as cosine and b as sine, (0, 1)
    // is 90 degrees, (-1, 0) is 180 and (0, -1) is 270. Identity, scaled and oblique matrices
    // count as unrotated.
    constexpr std::int32_t one = 65536;
    if (a == -one)
        return b == 0 ? 180 : 0;
    if (a == 0)
        return b == one ? 90 : b == -one ? 270 : 0;
    return 0;
}

void readTrackHeader(Bytes body, Track& track) {
    if (body.size() < 4) {
        // Id 0 marks the track as unusable, so track() leaves it out.
        track.id = 0;
        track.rotation = 0;
        return;
    }
    // Version 1 stores creation time, modification time and duration in 8 bytes instead of 4. The
    // two times move the id from 12 to 20, and the duration brings the matrix from 40 to 52.
    const bool version1 = body[0] == 1;
    const std::size_t idOffset = version1 ? 20 : 12;
    track.id = body.size() >= idOffset + 4 ? bigEndian32(body, idOffset) : 0;
    const std::size_t matrixOffset = version1 ? 52 : 40;
    track.rotation = body.size() >= matrixOffset + 16
                         ? rotationOfMatrix(static_cast<std::int32_t>(bigEndian32(body, matrixOffset)),
                                            static_cast<std::int32_t>(bigEndian32(body, matrixOffset + 4)))
                         : 0;
    // The low bit of the 24-bit flags means "enabled"; tracks() prefers such audio.
    track.enabled = (body[3] & 1) != 0;
}

std::optional<Track> track(Bytes bytes, std::size_t from, std::size_t to) {
    Track track;
    for (const auto& box : boxes(bytes, from, to)) {
        if (box.type == "tkhd") {
            readTrackHeader(bytes.subspan(box.bodyStart, box.bodyEnd - box.bodyStart), track);
            continue;
        }
        if (box.type != "mdia")
            continue;
        for (const auto& media : boxes(bytes, box.bodyStart, box.bodyEnd)) {
            if (media.type == "mdhd") {
                // The walk is one pass, so a repeated box overwrites what an earlier one set.
                track.language = language(bytes, media.bodyStart, media.bodyEnd);
            } else if (media.type == "hdlr") {
                // The handler type occupies bytes 8 to 11, so 12 are needed. A shorter box is
                // skipped and the kind stays unset.
                if (media.bodyEnd - media.bodyStart <= 11)
                    continue;
                const std::string handler = boxType(bytes, media.bodyStart + 8);
                // Subtitle, text, timed-metadata and hint tracks are never reported.
                if (handler == "vide")
                    track.kind = MediaTrack::Kind::video;
                else if (handler == "soun")
                    track.kind = MediaTrack::Kind::audio;
                else
                    return std::nullopt;
            } else if (media.type == "minf") {
                readMediaInformation(bytes, media, track);
            }
        }
    }
    if (!track.kind || track.id < 1 || track.codec.empty())
        return std::nullopt;
    // Done after the walk, so the rotation arrives whether the track header came before or after
    // the media box.
    if (track.format)
        track.format->rotation = track.rotation;
    return track;
}

std::optional<double> movieDuration(Bytes body) {
    if (body.size() < 20)
        return std::nullopt;
    // Version 0 has the time scale at 12 and the duration at 16; 8-byte times in version 1 move
    // them to 20 and 24. A time scale of 600 and a duration of 72,000 give 120 seconds.
    std::uint64_t timeScale = 0;
    std::uint64_t duration = 0;
    if (body[0] == 1 && body.size() >= 32) {
        timeScale = bigEndian32(body, 20);
        duration = bigEndian64(body, 24);
    } else {
        timeScale = bigEndian32(body, 12);
        duration = bigEndian32(body, 16);
    }
    // All bits set means "unknown" in either width.
    if (timeScale == 0 || duration == 0 || duration == std::numeric_limits<std::uint32_t>::max()
        || duration == std::numeric_limits<std::uint64_t>::max())
        return std::nullopt;
    return static_cast<double>(duration) / static_cast<double>(timeScale);
}

}  // namespace

std::vector<Box> boxes(Bytes bytes, std::size_t from, std::size_t to) {
    std::vector<Box> found;
    // Clamping to the buffer makes each returned range valid for subspan, even when the caller's
    // end lies beyond it.
    to = std::min(to, bytes.size());
    std::size_t start = from;
    // The first test keeps the subtraction from wrapping when the start lies past the end.
    // Accepted sizes are at least 8, so each turn advances and the loop ends.
    while (start < to && to - start >= 8) {
        const std::size_t remaining = to - start;
        std::uint64_t size = bigEndian32(bytes, start);
        std::size_t header = 8;
        // A size of 0 means that the box runs to the end of the range; a size of 1 means that the
        // real size follows the type in 8 bytes.
        if (size == 0) {
            size = remaining;
        } else if (size == 1) {
            if (remaining < 16)
                break;
            size = bigEndian64(bytes, start + 8);
            if (size < 16)
                break;
            header = 16;
        } else if (size < 8) {
            break;
        }
        // Compared in 64 bits before the casts below, so a huge declared size cannot be cut down
        // to a small one. Boxes found earlier are still returned.
        if (size > remaining)
            break;
        found.push_back(Box{boxType(bytes, start + 4), start + header, start + static_cast<std::size_t>(size)});
        start += static_cast<std::size_t>(size);
    }
    return found;
}

std::optional<std::string> language(Bytes bytes, std::size_t from, std::size_t to) {
    to = std::min(to, bytes.size());
    if (from >= to)
        return std::nullopt;
    // The language follows the times, time scale and duration: 20 bytes in version 0, 32 in
    // version 1 with its wider times.
    const std::size_t offset = from + (bytes[from] == 1 ? 32 : 20);
    if (offset + 2 > to)
        return std::nullopt;
    // Three five-bit letters, with 1 for "a": 0x15C7 splits into 5, 14 and 7, which is "eng".
    const std::uint16_t packed = bigEndian16(bytes, offset);
    std::string code;
    for (const int shift : {10, 5, 0}) {
        const int letter = (packed >> shift) & 0x1F;
        // Old QuickTime files store small language numbers in this field. Below 0x400 the first
        // letter comes out as 0, so these give no language.
        if (letter < 1 || letter > 26)
            return std::nullopt;
        code.push_back(static_cast<char>(letter + 0x60));
    }
    if (code == "und")
        return std::nullopt;
    return code;
}

std::optional<MediaTracks> tracks(Bytes movieBody) {
    std::optional<double> duration;
    std::vector<MediaTrack> audio;
    std::unordered_set<std::int64_t> enabledIDs;
    std::optional<MediaTrack> video;
    std::optional<VideoFormat> videoFormat;
    for (const auto& box : boxes(movieBody, 0, movieBody.size())) {
        if (box.type == "mvhd") {
            duration = movieDuration(movieBody.subspan(box.bodyStart, box.bodyEnd - box.bodyStart));
            continue;
        }
        if (box.type != "trak")
            continue;
        auto found = track(movieBody, box.bodyStart, box.bodyEnd);
        if (!found)
            continue;
        if (found->kind == MediaTrack::Kind::audio) {
            // Remembered by id outside the track list, for the choice made after the loop.
            if (found->enabled)
                enabledIDs.insert(found->id);
            // The size before the insertion serves as the track's position among the audio tracks,
            // in file order and with spatial ones counted.
            audio.push_back(MediaTrack{found->id, MediaTrack::Kind::audio, std::move(found->codec),
                                       std::move(found->language), std::nullopt,
                                       static_cast<std::int64_t>(audio.size()), found->channels});
        } else if (!video && found->format) {
            // The first video track with a known picture is kept and later ones are ignored. Its
            // format is returned beside the tracks.
            video = MediaTrack{found->id,
                               MediaTrack::Kind::video,
                               std::move(found->codec),
                               std::move(found->language),
                               std::nullopt,
                               0,
                               std::nullopt};
            videoFormat = found->format;
        }
    }

    // Spatial audio ("apac") only when nothing else is there; otherwise the enabled track, else the first.
    const MediaTrack* chosenAudio = nullptr;
    // The name that codecName builds for the type "apac", which is not in the audio table.
    const auto notSpatial = [](const MediaTrack& track) { return track.codec != "A_APAC"; };
    // The list no longer grows, so a pointer into it stays valid until the chosen track is copied
    // into the result.
    for (const auto& track : audio)
        if (notSpatial(track) && enabledIDs.contains(track.number)) {
            chosenAudio = &track;
            break;
        }
    if (!chosenAudio)
        if (const auto first = std::find_if(audio.begin(), audio.end(), notSpatial); first != audio.end())
            chosenAudio = &*first;
    if (!chosenAudio && !audio.empty())
        chosenAudio = &audio.front();

    // A duration alone is not a usable header.
    if (!video && !chosenAudio)
        return std::nullopt;
    MediaTracks result;
    if (video)
        result.tracks.push_back(std::move(*video));
    if (chosenAudio)
        result.tracks.push_back(*chosenAudio);
    result.duration = duration;
    result.videoFormat = videoFormat;
    return result;
}

std::optional<MediaTracks> load(const std::filesystem::path& path) {
    // Tested before anything is opened, so other files cost no disk access.
    const std::string extension = text::lowercased(path.extension().string());
    if (extension != ".mp4" && extension != ".m4v" && extension != ".mov")
        return std::nullopt;
    const auto file = detail::MediaFile::open(path);
    if (!file)
        return std::nullopt;
    const auto fileLength = file->length();
    if (!fileLength)
        return std::nullopt;
    // Each successful return goes through here, so that the declared duration is checked against
    // the file's length.
    const auto bounded = [&fileLength](std::optional<MediaTracks> header) {
        if (header)
            header->duration = MediaTracks::credibleDuration(header->duration, *fileLength);
        return header;
    };

    // Box headers are read a window at a time: a small file's boxes, and a movie box that ends soon after its
    // header, come with the read that found them.
    std::array<std::uint8_t, 4 * 1024> window;
    std::uint64_t windowStart = 0;
    std::size_t windowLength = 0;
    bool windowRead = false;
    const auto windowHolds = [&](std::uint64_t from, std::uint64_t count) {
        // A window that stopped short stopped at the end of the file: what it lacks is not there either.
        return windowRead && from >= windowStart && from - windowStart <= windowLength
               && (count <= windowLength - (from - windowStart) || windowLength < window.size());
    };
    std::uint64_t offset = 0;
    for (int boxCount = 0; boxCount < largestTopLevelBoxCount; ++boxCount) {
        // Sixteen bytes cover the longest header. Before the first read the window holds nothing,
        // so this also triggers that read.
        if (!windowHolds(offset, 16)) {
            const auto count = file->read(offset, window);
            if (!count)
                return std::nullopt;
            windowStart = offset;
            windowLength = *count;
            windowRead = true;
        }
        const auto inWindow = static_cast<std::size_t>(offset - windowStart);
        // The offset is within the window here, either because windowHolds said so or because a
        // fresh window starts at it, so the subtraction cannot wrap.
        const Bytes headerBytes(window.data() + inWindow, std::min<std::size_t>(16, windowLength - inWindow));
        // Too little is left for a header: the file ended without a movie box.
        if (headerBytes.size() < 8)
            return std::nullopt;
        std::uint64_t size = bigEndian32(headerBytes, 0);
        std::uint64_t headerLength = 8;
        if (size == 0) {
            // The box reaches to the end of the file, whose length must still leave room for the
            // 8-byte header.
            if (offset > *fileLength || *fileLength - offset <= 7)
                return std::nullopt;
            size = *fileLength - offset;
        } else if (size == 1) {
            if (headerBytes.size() < 16)
                return std::nullopt;
            size = bigEndian64(headerBytes, 8);
            if (size < 16)
                return std::nullopt;
            headerLength = 16;
        } else if (size < 8) {
            return std::nullopt;
        }

        if (boxType(headerBytes, 4) == "moov") {
            // Each size accepted above is at least headerLength, so this cannot wrap.
            const std::uint64_t bodySize = size - headerLength;
            if (bodySize > largestMovieBody || offset > std::numeric_limits<std::uint64_t>::max() - headerLength)
                return std::nullopt;
            // A short file cannot hold the body it declares: read only what is there.
            const std::uint64_t bodyStart = offset + headerLength;
            const std::uint64_t available = *fileLength > bodyStart ? *fileLength - bodyStart : 0;
            const auto bodyLength = static_cast<std::size_t>(std::min(bodySize, available));
            if (windowHolds(bodyStart, bodyLength)) {
                const auto bodyInWindow = static_cast<std::size_t>(bodyStart - windowStart);
                // The window may have stopped at the end of the file before the whole body, hence
                // the smaller of the two lengths.
                return bounded(
                    tracks(Bytes(window.data() + bodyInWindow, std::min(bodyLength, windowLength - bodyInWindow))));
            }
            const auto body = file->read(bodyStart, bodyLength);
            if (!body)
                return std::nullopt;
            return bounded(tracks(body->bytes()));
        }
        // Keeps the offset from wrapping round to an earlier box. As sizes are at least 8, the
        // walk moves forward by each box and leaves its contents unread.
        if (size > std::numeric_limits<std::uint64_t>::max() - offset)
            return std::nullopt;
        offset += size;
    }
    // The limit on top-level boxes was reached before a movie box appeared.
    return std::nullopt;
}

}  // namespace vistagon::MovieTracks
