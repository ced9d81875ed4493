// The Matroska side of MediaTracks: reading a Matroska or WebM file's head into tracks, duration, picture format and
// the byte layout of its Tracks element. Only the head is read, never the clusters.
#include "VistagonServer/Media/MediaTracks.h"

#include <cmath>

#include "Platform/Text.h"
#include "VistagonServer/Media/EBML.h"
#include "VistagonServer/Media/detail/MediaFile.h"

namespace vistagon {

namespace {

using EBML::Bytes;
using EBML::Element;
namespace ids = EBML::ids;

constexpr std::string_view hevcCodec = "V_MPEGH/ISO/HEVC";

/// One TrackEntry as it is read; a later child of the same kind overwrites an earlier one.
struct MatroskaTrackEntry {
    // Stays 0 when the entry has no TrackNumber; `matroskaTracks` lists only entries with a number
    // above 0.
    std::int64_t number = 0;
    // Empty for a track type that `kindOfTrackType` does not map, which keeps the entry out of the
    // track list.
    std::optional<MediaTrack::Kind> kind;
    std::string codec;
    std::optional<std::string> language;
    std::optional<std::string> name;
    std::optional<std::int64_t> channels;
    std::optional<std::int64_t> width, height, bitDepth, transfer;
    std::int64_t rotation = 0;
    std::vector<std::uint8_t> codecPrivate;
};

/// Matroska's unsigned integers as the model's signed ones (values past the signed range wrap negative, which
/// every later test treats as invalid).
std::int64_t signedInteger(Bytes bytes, const Element& element) {
    return static_cast<std::int64_t>(EBML::unsignedInteger(bytes, element));
}

std::optional<MediaTrack::Kind> kindOfTrackType(std::uint64_t type) {
    switch (type) {
    case 1: return MediaTrack::Kind::video;
    case 2: return MediaTrack::Kind::audio;
    case 17: return MediaTrack::Kind::subtitle;
    default: return std::nullopt;
    }
}

// Turns the Info payload's tick count into seconds. Info without a duration gives nothing, as does
// a range that is empty or reaches outside `bytes`.
std::optional<double> matroskaDuration(Bytes bytes, std::int64_t from, std::int64_t to) {
    if (from >= to || from < 0 || to > static_cast<std::int64_t>(bytes.size()))
        return std::nullopt;
    double timestampScale = 1'000'000;
    std::optional<double> ticks;
    EBML::walkChildren(bytes, from, to, [&](const Element& child) {
        if (child.id == ids::timestampScale)
            timestampScale = static_cast<double>(EBML::unsignedInteger(bytes, child));
        else if (child.id == ids::duration)
            if (const auto value = EBML::floatValue(bytes, child))
                ticks = value;
        return true;
    });
    if (!ticks)
        return std::nullopt;
    // Multiplied only after the walk, because the scale may follow the duration among the
    // children. For example, 5,400,000 ticks of 1,000,000 ns each make 5,400 seconds.
    const double seconds = *ticks * timestampScale / 1'000'000'000;
    // Written as a negated comparison so that NaN is refused along with zero and negative values.
    if (!(seconds > 0) || !std::isfinite(seconds))
        return std::nullopt;
    return seconds;
}

// Fills only the two colour fields that the picture format uses; a field the element lacks keeps
// what `entry` already holds.
void readColour(Bytes bytes, std::int64_t from, std::int64_t to, MatroskaTrackEntry& entry) {
    EBML::walkChildren(bytes, from, to, [&](const Element& child) {
        if (child.id == ids::bitsPerChannel)
            entry.bitDepth = signedInteger(bytes, child);
        else if (child.id == ids::transferCharacteristics)
            entry.transfer = signedInteger(bytes, child);
        return true;
    });
}

void readVideo(Bytes bytes, std::int64_t from, std::int64_t to, MatroskaTrackEntry& entry) {
    // Clears what an earlier Video element of the same entry left, so values from two elements are
    // not mixed.
    entry.width = entry.height = entry.bitDepth = entry.transfer = std::nullopt;
    entry.rotation = 0;
    EBML::walkChildren(bytes, from, to, [&](const Element& child) {
        if (child.id == ids::pixelWidth)
            entry.width = signedInteger(bytes, child);
        else if (child.id == ids::pixelHeight)
            entry.height = signedInteger(bytes, child);
        else if (child.id == ids::colour)
            readColour(bytes, child.dataStart, child.end, entry);
        return true;
    });
}

// Collects the children in whatever order they come and judges nothing; `matroskaTracks` decides
// afterwards whether the entry is complete enough to list.
MatroskaTrackEntry readTrackEntry(Bytes bytes, const Element& trackEntry) {
    MatroskaTrackEntry entry;
    EBML::walkChildren(bytes, trackEntry.dataStart, trackEntry.end, [&](const Element& child) {
        switch (child.id) {
        case ids::trackType: entry.kind = kindOfTrackType(EBML::unsignedInteger(bytes, child)); break;
        case ids::trackNumber: entry.number = signedInteger(bytes, child); break;
        case ids::codecID: entry.codec = EBML::text(bytes, child); break;
        case ids::name: entry.name = EBML::text(bytes, child); break;
        case ids::language: entry.language = EBML::text(bytes, child); break;
        case ids::codecPrivate: {
            // Copied into the entry, as `videoFormatOfMatroskaTrack` needs the bytes after the
            // walk, when the codec is known too.
            const auto data = EBML::payload(bytes, child);
            entry.codecPrivate.assign(data.begin(), data.end());
            break;
        }
        case ids::video: readVideo(bytes, child.dataStart, child.end, entry); break;
        case ids::audio:
            // Muxers leave out Channels when it has its default value, 1 (mkvmerge does for mono).
            entry.channels = 1;
            EBML::walkChildren(bytes, child.dataStart, child.end, [&](const Element& sound) {
                if (sound.id == ids::channels)
                    entry.channels = signedInteger(bytes, sound);
                return true;
            });
            break;
        default: break;
        }
        return true;
    });
    return entry;
}

// A bit depth given in the Colour element wins; the codec's private data is consulted only when
// there is none. The size test comes before the indexing, as byte 17 exists only from 18 bytes on.
// Low bits of 2 there give 8 + 2 = 10 bits.
std::optional<VideoFormat> videoFormatOfMatroskaTrack(const MatroskaTrackEntry& entry) {
    VideoFormat format;
    format.width = entry.width;
    format.height = entry.height;
    format.transfer = entry.transfer;
    format.rotation = entry.rotation;
    format.bitDepth = entry.bitDepth;
    // An HEVC decoder configuration record (version 1) carries bitDepthLumaMinus8 in the low bits of byte 17.
    if (!format.bitDepth && entry.codec == hevcCodec && entry.codecPrivate.size() >= 18 && entry.codecPrivate[0] == 1)
        format.bitDepth = 8 + (entry.codecPrivate[17] & 0x07);
    // An entry that tells nothing about its picture yields no format instead of an empty one.
    if (!format.width && !format.height && !format.bitDepth && !format.transfer && format.rotation == 0)
        return std::nullopt;
    return format;
}

// Makes two things in one walk: the list of usable tracks, and the byte layout that
// `MatroskaTrackOrder::patch` needs. The layout records every child the walk reaches, while the
// list takes only entries with a positive number and a known kind.
std::optional<MediaTracks> matroskaTracks(Bytes bytes, const Element& tracksElement, std::optional<double> duration) {
    // The layout keeps a copy of the whole payload, so an element that runs past the bytes read
    // cannot be used.
    if (tracksElement.end > static_cast<std::int64_t>(bytes.size()))
        return std::nullopt;
    const std::int64_t payloadStart = tracksElement.dataStart;
    MediaTracks result;
    result.duration = duration;
    MatroskaTrackOrder order;
    order.body = {payloadStart, tracksElement.end};
    const auto body = EBML::payload(bytes, tracksElement);
    order.bodyData.assign(body.begin(), body.end());

    // One counter for each kind, indexed by the enum's value: video 0, audio 1, subtitle 2.
    std::int64_t ordinals[3] = {0, 0, 0};
    bool sawVideo = false;
    EBML::walkChildren(bytes, payloadStart, tracksElement.end, [&](const Element& child) {
        // Ranges count from the payload's start so that they index `bodyData` directly. With the
        // payload at 500, a child at 620 to 700 is stored as 120 to 200.
        MatroskaTrackOrder::Child placed{{child.start - payloadStart, child.end - payloadStart}, std::nullopt};
        if (child.id == ids::trackEntry) {
            const auto entry = readTrackEntry(bytes, child);
            placed.number = entry.number;
            // Only the first video entry sets the picture format. This comes before the test of
            // the number, so it counts even when the entry is then left out of the list.
            if (entry.kind == MediaTrack::Kind::video && !sawVideo) {
                sawVideo = true;
                result.videoFormat = videoFormatOfMatroskaTrack(entry);
            }
            if (entry.number > 0 && entry.kind) {
                MediaTrack track;
                track.number = entry.number;
                track.kind = *entry.kind;
                track.codec = entry.codec;
                // "eng" is Matroska's default for an entry without a Language element.
                track.language = entry.language.value_or("eng");
                track.name = entry.name;
                // Entries left out of the list do not advance the counter. Video, audio, audio,
                // subtitle get the ordinals 0, 0, 1, 0.
                track.ordinal = ordinals[static_cast<int>(*entry.kind)]++;
                track.channels = entry.channels;
                result.tracks.push_back(std::move(track));
            }
        }
        // Children that are not track entries go in as well, without a number; `patch` fails
        // unless the children add up to the full payload.
        order.children.push_back(placed);
        return true;
    });
    result.reorder = std::move(order);
    return result;
}

}  // namespace

// Walks the Segment's children in file order. The duration is handed to `matroskaTracks` when
// Tracks is met, so only an Info element ahead of it counts. The result stays empty when a Cluster
// comes first or the Tracks element is not wholly within `head`.
std::optional<MediaTracks> MediaTracks::fromMatroska(std::span<const std::uint8_t> head) {
    const auto segment = EBML::segmentOfHead(head);
    if (!segment)
        return std::nullopt;
    std::optional<double> duration;
    std::optional<MediaTracks> result;
    EBML::walkChildren(
        head, segment->dataStart, segment->end,
        [&](const Element& child) {
            if (child.id == ids::info) {
                duration = matroskaDuration(head, child.dataStart, child.end);
                return true;
            }
            if (child.id == ids::tracks)
                result = matroskaTracks(head, child, duration);
            // Nothing after the Tracks is needed, and media data before any Tracks means there is no header here.
            return child.id != ids::tracks && child.id != ids::cluster;
        },
        EBML::Walk::examiningLast);
    return result;
}

// Picks files by extension, which here includes the dot, before opening anything.
std::optional<MediaTracks> MediaTracks::load(const std::filesystem::path& file) {
    const std::string extension = text::lowercased(file.extension().string());
    if (extension != ".mkv" && extension != ".mka" && extension != ".webm")
        return std::nullopt;
    const auto opened = detail::MediaFile::open(file);
    const auto head = opened ? opened->read(0, EBML::headLength) : std::nullopt;
    if (!head || head->size() == 0)
        return std::nullopt;
    auto header = fromMatroska(head->bytes());
    // The claimed duration is checked against the file's real length, which `fromMatroska` cannot
    // know from the head alone. When the length is not available it counts as 0, and every claimed
    // duration is then dropped.
    if (header)
        header->duration = credibleDuration(header->duration, opened->length().value_or(0));
    return header;
}

}  // namespace vistagon
