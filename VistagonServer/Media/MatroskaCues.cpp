/*
 * Gets the cue times of a Matroska or WebM file's video track, in seconds. load() reads the start
 * of the file, from which layout() takes the place of the Cues, the time scale and the video
 * track. load() then reads the Cues element itself, and fromCuesElement() turns it into sorted
 * times with the help of that layout. The offset from layout() counts from the start of the file,
 * while offsets inside the Cues bytes count from the element's own first byte. A step that finds
 * nothing usable ends the whole load with nothing.
 */
#include "VistagonServer/Media/MatroskaCues.h"

#include <algorithm>

#include "Platform/Text.h"
#include "VistagonServer/Media/EBML.h"
#include "VistagonServer/Media/detail/MediaFile.h"

namespace vistagon {

namespace {

using EBML::Element;
namespace ids = EBML::ids;

/// Enough for a Cues header: a 4-byte identifier and an 8-byte size.
constexpr std::size_t cuesHeaderLength = 12;

/// The Cues element header at the start of `bytes`, when it is one of known size within the limit.
std::optional<Element> cuesHeader(MatroskaCues::Bytes bytes) {
    // The bytes begin with the element, so header->end is its full length, header included. The
    // limit applies to that sum, and load() uses it as the number of bytes to read.
    const auto header = EBML::element(bytes, 0);
    if (!header || header->id != ids::cues || header->hasUnknownSize() || header->end > MatroskaCues::maximumCuesLength)
        return std::nullopt;
    return header;
}

}  // namespace

// Looks through a SeekHead's payload for the first Seek entry that points at the Cues and has a
// position. The result counts from the start of the Segment's payload, not from the start of the
// file.
std::optional<std::int64_t> MatroskaCues::seekPosition(Bytes bytes, std::int64_t from, std::int64_t to) {
    for (const auto& seek : EBML::children(bytes, from, to)) {
        if (seek.id != ids::seek)
            continue;
        std::optional<std::uint32_t> seekID;
        std::optional<std::uint64_t> position;
        EBML::walkChildren(bytes, seek.dataStart, seek.end, [&](const Element& child) {
            // The payload of a SeekID is an identifier with its length marker, so it compares
            // directly with the constants in ids. Both children are collected before the test, so
            // their order does not matter.
            if (child.id == ids::seekID)
                seekID = static_cast<std::uint32_t>(EBML::unsignedInteger(bytes, child));
            else if (child.id == ids::seekPosition)
                position = EBML::unsignedInteger(bytes, child);
            return true;
        });
        if (seekID == ids::cues && position)
            return static_cast<std::int64_t>(*position);  // past the signed range it turns negative and is refused
    }
    return std::nullopt;
}

std::optional<double> MatroskaCues::timestampScale(Bytes bytes, std::int64_t from, std::int64_t to) {
    std::optional<double> scale;
    EBML::walkChildren(bytes, from, to, [&](const Element& child) {
        if (child.id == ids::timestampScale)
            scale = static_cast<double>(EBML::unsignedInteger(bytes, child));
        // Stops at the first scale found. Without one the result stays empty, and layout() keeps
        // the value its Layout started with.
        return !scale;
    });
    return scale;
}

std::optional<MatroskaCues::VideoTrack> MatroskaCues::videoTrack(Bytes bytes, std::int64_t from, std::int64_t to) {
    std::optional<VideoTrack> found;
    EBML::walkChildren(bytes, from, to, [&](const Element& entry) {
        if (entry.id != ids::trackEntry)
            return true;
        std::optional<std::uint64_t> type;
        std::optional<std::int64_t> number;
        std::optional<std::string> codec;
        EBML::walkChildren(bytes, entry.dataStart, entry.end, [&](const Element& child) {
            if (child.id == ids::trackType)
                type = EBML::unsignedInteger(bytes, child);
            else if (child.id == ids::trackNumber)
                number = static_cast<std::int64_t>(EBML::unsignedInteger(bytes, child));
            else if (child.id == ids::codecID)
                codec = EBML::text(bytes, child);
            return true;
        });
        // Track type 1 is video in Matroska. The first such entry with a number wins; a missing
        // codec does not rule it out and leaves that field empty.
        if (type == 1u && number)
            found = VideoTrack{*number, std::move(codec)};
        return !found;
    });
    return found;
}

// Keeps the cue points that name `track`, as well as those that name no track at all. The scale is
// in nanoseconds per tick.
std::vector<double> MatroskaCues::keyframesOfCues(Bytes bytes, std::int64_t from, std::int64_t to, std::int64_t track,
                                                  double timestampScale) {
    std::vector<double> times;
    EBML::walkChildren(bytes, from, to, [&](const Element& cuePoint) {
        if (cuePoint.id != ids::cuePoint)
            return true;
        std::optional<std::uint64_t> time;
        std::vector<std::int64_t> tracks;
        EBML::walkChildren(bytes, cuePoint.dataStart, cuePoint.end, [&](const Element& child) {
            if (child.id == ids::cueTime) {
                time = EBML::unsignedInteger(bytes, child);
            } else if (child.id == ids::cueTrackPositions) {
                EBML::walkChildren(bytes, child.dataStart, child.end, [&](const Element& position) {
                    if (position.id != ids::cueTrack)
                        return true;
                    tracks.push_back(static_cast<std::int64_t>(EBML::unsignedInteger(bytes, position)));
                    // One CueTrack is enough for each CueTrackPositions; this ends only the
                    // innermost walk, so further positions of the same cue point are still read.
                    return false;
                });
            }
            return true;
        });
        // With a scale of 1,000,000, a cue time of 5000 becomes 5000 × 1,000,000 / 1,000,000,000 =
        // 5 seconds. A cue point without a time is dropped.
        if (time && (tracks.empty() || std::find(tracks.begin(), tracks.end(), track) != tracks.end()))
            times.push_back(static_cast<double>(*time) * timestampScale / 1'000'000'000);
        return true;
    });
    std::sort(times.begin(), times.end());
    return times;
}

std::optional<MatroskaCues::Layout> MatroskaCues::layout(Bytes head) {
    const auto segment = EBML::segmentOfHead(head);
    if (!segment)
        return std::nullopt;
    Layout result;
    std::optional<std::int64_t> position;
    std::optional<VideoTrack> video;
    // The head may end in the middle of a Segment child, and examiningLast still hands that child
    // over, so that its complete entries can be used.
    EBML::walkChildren(
        head, segment->dataStart, segment->end,
        [&](const Element& child) {
            switch (child.id) {
            case ids::seekHead:
                if (!position)
                    position = seekPosition(head, child.dataStart, child.end);
                break;
            case ids::info:
                if (const auto scale = timestampScale(head, child.dataStart, child.end))
                    result.timestampScale = *scale;
                break;
            case ids::tracks:
                if (!video)
                    video = videoTrack(head, child.dataStart, child.end);
                break;
            case ids::cues:
                // Cues met directly are stored relative to the Segment's payload, like a SeekHead
                // position, so the addition below serves both. Whichever source comes first wins.
                if (!position)
                    position = child.start - segment->dataStart;
                break;
            // Nothing behind the first Cluster is examined, so Cues stored there are found only
            // through a SeekHead that comes before it.
            case ids::cluster: return false;
            default: break;
            }
            return true;
        },
        EBML::Walk::examiningLast);
    // Testing against the room left below the largest value keeps the addition that follows from
    // overflowing. A payload start of 50 and a position of 1000 give the offset 1050.
    if (!position || !video || *position < 0 || *position > EBML::unknownEnd - segment->dataStart)
        return std::nullopt;
    result.cuesOffset = segment->dataStart + *position;
    result.videoTrack = video->number;
    result.videoCodec = std::move(video->codec);
    return result;
}

std::optional<MatroskaCues> MatroskaCues::fromCuesElement(Bytes element, const Layout& layout) {
    const auto header = cuesHeader(element);
    if (!header)
        return std::nullopt;
    // If the bytes stop before header->end, the strict walk still yields the cue points that are
    // complete.
    auto times = keyframesOfCues(element, header->dataStart, header->end, layout.videoTrack, layout.timestampScale);
    if (times.empty())
        return std::nullopt;
    return MatroskaCues{std::move(times), layout.videoCodec};
}

std::optional<MatroskaCues> MatroskaCues::load(const std::filesystem::path& file) {
    // "mka" files have no video to cue.
    const std::string extension = text::lowercased(file.extension().string());
    if (extension != ".mkv" && extension != ".webm")
        return std::nullopt;
    const auto opened = detail::MediaFile::open(file);
    if (!opened)
        return std::nullopt;
    const auto head = opened->read(0, EBML::headLength);
    if (!head || head->size() == 0)
        return std::nullopt;
    const auto found = layout(head->bytes());
    if (!found)
        return std::nullopt;
    const auto offset = static_cast<std::uint64_t>(found->cuesOffset);
    // The length of the Cues is not known yet, so a short read fetches the header first, and its
    // checked length then sizes the full read.
    const auto start = opened->read(offset, cuesHeaderLength);
    const auto header = start ? cuesHeader(start->bytes()) : std::nullopt;
    if (!header)
        return std::nullopt;
    const auto element = opened->read(offset, static_cast<std::size_t>(header->end));
    if (!element || element->size() == 0)
        return std::nullopt;
    return fromCuesElement(element->bytes(), *found);
}

}  // namespace vistagon
