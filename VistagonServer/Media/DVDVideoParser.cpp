// The DVD-Video navigation files (VIDEO_TS.IFO and VTS_nn_0.IFO) read into titles.
#include "VistagonServer/Media/DVDVideo.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <map>
#include <set>
#include <string_view>
#include <unicode/locid.h>

#include <fmt/format.h>

#include "Platform/FileDescriptor.h"
#include "Platform/Text.h"
#include "VistagonServer/Media/MediaTracks.h"
#include "VistagonServer/ResourceBundle.h"

namespace vistagon {
namespace {

constexpr std::int64_t sectorSize = 2048;
// A program chain is accepted when this many bytes of it lie in the file, which covers the fixed
// fields read from it, the last being the two bytes at 0xE8.
constexpr std::int64_t programChainHeaderSize = 0xEC;
constexpr std::int64_t cellEntrySize = 24;
constexpr std::int64_t maximumTitles = 99;
constexpr std::int64_t maximumAudioStreams = 8;
// DVD-Video allows 999 parts per title; a list beyond that is no real disc and is not walked further.
constexpr std::size_t maximumPartsOfTitle = 999;
// Far above any real disc (99 titles of a few hundred cells), it bounds the memory a hostile IFO can claim.
constexpr std::size_t maximumCellsPerDisc = 100'000;

/// An IFO file in which every byte beyond the end reads as 0, so no table walk can leave the file.
class IFO {
public:
    explicit IFO(std::vector<std::uint8_t> bytes) : bytes_(std::move(bytes)) {}

    std::int64_t size() const { return static_cast<std::int64_t>(bytes_.size()); }
    // Comparing `count` with the bytes left, instead of adding it to `position`, keeps large
    // values from overflowing.
    bool contains(std::int64_t position, std::int64_t count) const {
        return position >= 0 && count >= 0 && position <= size() && count <= size() - position;
    }
    std::uint32_t u8(std::int64_t position) const {
        return position >= 0 && position < size() ? bytes_[static_cast<std::size_t>(position)] : 0;
    }
    // The files are big-endian: the bytes 0x01 0x02 read as 258.
    std::uint32_t u16(std::int64_t position) const { return u8(position) << 8 | u8(position + 1); }
    std::uint32_t u32(std::int64_t position) const { return u16(position) << 16 | u16(position + 2); }
    /// A table that a 32-bit sector number points to.
    std::int64_t table(std::int64_t pointerPosition) const { return std::int64_t{u32(pointerPosition)} * sectorSize; }
    bool hasIdentifier(std::string_view identifier) const {
        return contains(0, static_cast<std::int64_t>(identifier.size()))
               && std::memcmp(bytes_.data(), identifier.data(), identifier.size()) == 0;
    }

private:
    std::vector<std::uint8_t> bytes_;
};

// `vobs` is in part order, because cell sectors are counted across these files as if they were
// one.
struct TitleSet {
    IFO ifo;
    std::vector<DiscFile> vobs;
};

// A run of neighbouring parts of a title that lie in the same program chain, with their program
// numbers in listed order.
struct ProgramChainGroup {
    std::uint32_t programChain = 0;
    std::vector<std::uint32_t> programs;
};

// `number` is the 1-based place in the chain's cell table, counting skipped cells, since the
// program map refers to cells by it. `lastSector` is inclusive.
struct CellEntry {
    std::uint32_t number = 0;
    double duration = 0;
    std::int64_t firstSector = 0;
    std::int64_t lastSector = 0;
};

// `base` is the identifier of the codec's first stream; the stream's index is added to it.
struct CodingMode {
    const char* codec;
    std::int64_t base;
};

// Audio coding modes of the title set's audio attributes and the stream identifiers that carry them.
std::optional<CodingMode> codingMode(std::uint32_t mode) {
    switch (mode) {
    case 0: return CodingMode{"A_AC3", 0x80};
    case 2:
    case 3: return CodingMode{"A_MPEG/L2", 0xC0};
    case 4: return CodingMode{"A_LPCM", 0xA0};
    case 6: return CodingMode{"A_DTS", 0x88};
    default: return std::nullopt;
    }
}

// Hours, minutes, seconds and frames are one BCD byte each, and the top two bits of the frame byte
// choose the rate. For example 01 23 45 52 (hex) is 1:23:45 plus 12 frames at 25 per second,
// 5025.48 seconds.
double playbackTime(const IFO& ifo, std::int64_t position) {
    const auto bcd = [](std::uint32_t byte) { return static_cast<double>((byte >> 4) * 10 + (byte & 0x0F)); };
    const std::uint32_t frameByte = ifo.u8(position + 3);
    const double rate = (frameByte >> 6) == 1 ? 25.0 : 29.97;
    const double frames = static_cast<double>(((frameByte >> 4) & 0x03) * 10 + (frameByte & 0x0F));
    return bcd(ifo.u8(position)) * 3600 + bcd(ifo.u8(position + 1)) * 60 + bcd(ifo.u8(position + 2)) + frames / rate;
}

// `titleInSet` must be at least 1, which `parse` checks. A chain may span several parts, so
// neighbouring entries with the same chain are gathered into one group and its cells are later
// laid out once.
std::vector<ProgramChainGroup> programChainGroups(const IFO& ifo, std::uint32_t titleInSet) {
    const std::int64_t table = ifo.table(0xC8);
    const std::uint32_t count = ifo.u16(table);
    if (count < titleInSet)
        return {};
    const std::int64_t start = table + ifo.u32(table + 8 + 4 * (std::int64_t{titleInSet} - 1));
    // A title's list ends where the next one starts. The last title uses the table's end field,
    // which names the last byte, hence the added 1. With offsets 16 and 28, the first title has 12
    // bytes, or three entries.
    const std::int64_t end =
        titleInSet < count ? table + ifo.u32(table + 8 + 4 * std::int64_t{titleInSet}) : table + ifo.u32(table + 4) + 1;
    if (start >= end || end > ifo.size())
        return {};
    std::vector<ProgramChainGroup> groups;
    std::set<std::uint32_t> seen;
    std::size_t parts = 0;
    // Stopping at `end - 3` leaves out a final entry that has fewer than four bytes. Skipped
    // entries count towards the limit too.
    for (std::int64_t entry = start; entry < end - 3 && parts < maximumPartsOfTitle; entry += 4, ++parts) {
        const std::uint32_t programChain = ifo.u16(entry);
        const std::uint32_t program = ifo.u16(entry + 2);
        if (programChain == 0)
            continue;
        if (!groups.empty() && groups.back().programChain == programChain) {
            groups.back().programs.push_back(program);
            continue;
        }
        // A chain that comes back after another one was played already.
        if (!seen.insert(programChain).second)
            continue;
        groups.push_back({programChain, {program}});
    }
    return groups;
}

std::optional<std::int64_t> programChain(const IFO& ifo, std::uint32_t number) {
    const std::int64_t table = ifo.table(0xCC);
    if (number < 1 || number > ifo.u16(table))
        return std::nullopt;
    // Each 8-byte entry holds the chain's offset in its second half, relative to the table, so
    // chain 1 is read from `table + 12`.
    const std::int64_t chain = table + ifo.u32(table + 8 + 8 * (std::int64_t{number} - 1) + 4);
    if (!ifo.contains(chain, programChainHeaderSize))
        return std::nullopt;
    return chain;
}

std::vector<CellEntry> cellsOf(const IFO& ifo, std::optional<std::int64_t> chain) {
    if (!chain)
        return {};
    const std::uint32_t count = ifo.u8(*chain + 3);
    const std::int64_t table = *chain + ifo.u16(*chain + 0xE8);
    std::vector<CellEntry> cells;
    for (std::uint32_t index = 0; index < count; ++index) {
        const std::int64_t entry = table + cellEntrySize * index;
        // The count comes from the file, so the walk ends at the first entry that does not fit in
        // it.
        if (!ifo.contains(entry, cellEntrySize))
            break;
        // Cells of an angle block after its first: only the first angle plays.
        const std::uint32_t category = ifo.u8(entry);
        // The category 0x50 opens an angle block and is kept, while 0x90 and 0xD0 continue or
        // close it and are skipped. Playing them too would repeat the same scene.
        if ((category & 0x80) && !(category & 0x20) && (category & 0x10))
            continue;
        const std::int64_t first = ifo.u32(entry + 8);
        const std::int64_t last = ifo.u32(entry + 20);
        if (last >= first)
            cells.push_back({index + 1, playbackTime(ifo, entry + 4), first, last});
    }
    return cells;
}

/// The stretches of the title set's VOB files, laid end to end, that hold a cell's sectors.
void appendCellPieces(const TitleSet& set, const CellEntry& cell, std::vector<DVDVideo::Piece>& pieces,
                      std::int64_t& position) {
    // The last sector belongs to the cell, hence the added 1. In 64 bits, a 32-bit sector number
    // times 2048 cannot overflow.
    const std::int64_t cellEnd = (cell.lastSector + 1) * sectorSize;
    std::int64_t next = cell.firstSector * sectorSize;
    std::int64_t base = 0;
    for (const auto& vob : set.vobs) {
        const std::int64_t fileEnd = base + vob.size;
        // With VOBs of 10240 and 8192 bytes, sectors 3 to 6 cover bytes 6144 to 14336: 4096 bytes
        // from offset 6144 of the first file, then 4096 from the start of the second. Sectors past
        // the last VOB add nothing, so a cell may come out shorter than it claims.
        if (next >= base && next < cellEnd && next < fileEnd) {
            const std::int64_t end = std::min(fileEnd, cellEnd);
            // `vob.offset` is where the VOB begins inside `vob.url`, so the same sum serves a VOB
            // that lies within an image.
            pieces.push_back({vob.url, vob.offset + next - base, end - next, position});
            position += end - next;
            next = end;
        }
        base = fileEnd;
    }
}

std::optional<std::string> language(std::uint32_t first, std::uint32_t second) {
    const auto letter = [](std::uint32_t byte) { return (byte >= 'a' && byte <= 'z') || (byte >= 'A' && byte <= 'Z'); };
    if (!letter(first) || !letter(second))
        return std::nullopt;
    const std::string code{text::asciiLowercased(static_cast<char>(first)),
                           text::asciiLowercased(static_cast<char>(second))};
    // ICU turns a two-letter code into three letters, "en" into "eng". For a code it does not know
    // it returns an empty string, and the two letters are kept.
    const icu::Locale locale(code.c_str());
    const char* alpha3 = locale.getISO3Language();
    if (alpha3 && std::strlen(alpha3) == 3)
        return std::string(alpha3);
    return code;
}

std::vector<MediaTrack> audioTracks(const IFO& ifo, std::optional<std::int64_t> chain,
                                    const std::function<std::string()>& commentaryName) {
    if (ifo.size() < 515)
        return {};
    const std::int64_t count = std::min<std::int64_t>(ifo.u16(0x202), maximumAudioStreams);
    std::vector<std::uint32_t> controls;
    for (std::int64_t stream = 0; stream < count; ++stream)
        controls.push_back(chain ? ifo.u16(*chain + 12 + 2 * stream) : 0);
    // The top bit of a control word marks a stream as present in this chain. If no word has it, or
    // there is no chain, the control words are ignored and streams are taken by their place in the
    // attribute table.
    const bool controlled = std::any_of(controls.begin(), controls.end(), [](auto word) { return word & 0x8000; });

    std::vector<MediaTrack> tracks;
    for (std::int64_t stream = 0; stream < count; ++stream) {
        const std::int64_t attributes = 0x204 + 8 * stream;
        if (!ifo.contains(attributes, 8))
            break;
        const std::uint32_t control = controls[static_cast<std::size_t>(stream)];
        if (controlled && !(control & 0x8000))
            continue;
        const auto mode = codingMode(ifo.u8(attributes) >> 5);
        if (!mode)
            continue;
        MediaTrack track;
        // The control word can map a stream to another index: AC-3 with control 0x8200 becomes
        // 0x80 + 2 = 0x82, whatever its place in the table. Without control words the third entry
        // gets the index 2.
        track.number = mode->base + (controlled ? (control >> 8) & 0x07 : stream);
        track.kind = MediaTrack::Kind::audio;
        track.codec = mode->codec;
        if (((ifo.u8(attributes) >> 2) & 0x03) == 1)
            track.language = language(ifo.u8(attributes + 2), ifo.u8(attributes + 3));
        if (const auto extension = ifo.u8(attributes + 5); extension == 3 || extension == 4)
            track.name = commentaryName();
        // Ordinals count the tracks kept so far, so they have no gaps even where streams were
        // skipped.
        track.ordinal = static_cast<std::int64_t>(tracks.size());
        // The field holds the channel count less one, so 5 means six channels.
        track.channels = (ifo.u8(attributes + 1) & 0x07) + 1;
        tracks.push_back(std::move(track));
    }
    return tracks;
}

VideoFormat videoFormat(const IFO& ifo) {
    // Bytes beyond a short IFO read 0: resolution code 0, 480 lines.
    const std::int64_t lines = ((ifo.u8(0x200) >> 4) & 0x03) == 1 ? 576 : 480;
    VideoFormat format;
    switch ((ifo.u8(0x201) >> 2) & 0x03) {
    case 0: format.width = 720, format.height = lines; break;
    case 1: format.width = 704, format.height = lines; break;
    case 2: format.width = 352, format.height = lines; break;
    // The remaining code halves the lines too, giving 352x288 or 352x240.
    default: format.width = 352, format.height = lines / 2; break;
    }
    format.bitDepth = 8;
    return format;
}

// Cells that follow each other in one file become a single piece. The pieces arrive back to back
// in stream order, so lengthening the earlier one keeps each `start` correct.
std::vector<DVDVideo::Piece> mergedPieces(const std::vector<DVDVideo::Piece>& pieces) {
    std::vector<DVDVideo::Piece> merged;
    for (const auto& piece : pieces) {
        if (!merged.empty() && merged.back().url == piece.url
            && merged.back().offset + merged.back().length == piece.offset)
            merged.back().length += piece.length;
        else
            merged.push_back(piece);
    }
    return merged;
}

// Lays the cells of the title's chains one after another, advancing `time` and `position`
// together, so each cell links a playing time to a place in the stream. `cellBudget` is shared by
// the disc's titles and is spent even when the title is rejected afterwards.
std::optional<DVDVideo::Title> buildTitle(const TitleSet& set, std::uint32_t titleInSet, std::int64_t number,
                                          const std::function<std::string()>& commentaryName, std::size_t& cellBudget) {
    const auto groups = programChainGroups(set.ifo, titleInSet);
    if (groups.empty())
        return std::nullopt;
    DVDVideo::Title title;
    title.number = number;
    std::vector<DVDVideo::Piece> pieces;
    double time = 0;
    std::int64_t position = 0;
    for (const auto& group : groups) {
        // Cell numbers start again in each chain, so this map must not outlive its group.
        std::map<std::uint32_t, double> cellTimes;
        const auto chain = programChain(set.ifo, group.programChain);
        const auto cells = cellsOf(set.ifo, chain);
        if (cells.size() > cellBudget)
            return std::nullopt;
        cellBudget -= cells.size();
        for (const auto& cell : cells) {
            cellTimes[cell.number] = time;
            const std::int64_t start = position;
            appendCellPieces(set, cell, pieces, position);
            // A cell whose sectors lie in no VOB gets the length 0 but still adds its playing
            // time, which keeps later cells and chapters on the disc's timeline.
            title.cells.push_back({time, cell.duration, start, position - start});
            time += cell.duration;
        }
        if (!chain)
            continue;
        const std::uint32_t programCount = set.ifo.u8(*chain + 2);
        const std::int64_t programMap = *chain + set.ifo.u16(*chain + 0xE6);
        for (const auto program : group.programs) {
            if (program < 1 || program > programCount)
                continue;
            // The program map has one byte per program, the number of its first cell: with the map
            // 1, 4, program 2 starts a chapter where cell 4 begins. If that cell was skipped, the
            // program adds no chapter.
            if (const auto found = cellTimes.find(set.ifo.u8(programMap + program - 1)); found != cellTimes.end())
                title.chapterStarts.push_back(found->second);
        }
    }
    // Cells that claim more time than their sectors can carry make no title.
    if (position <= 0 || !MediaTracks::credibleDuration(time, static_cast<std::uint64_t>(position)))
        return std::nullopt;
    // Parts may list programs out of playing order, while `chapterStarts` must ascend.
    std::sort(title.chapterStarts.begin(), title.chapterStarts.end());
    title.duration = time;
    // The first chain's control words decide the tracks for the whole title, even when later
    // chains differ.
    title.audio = audioTracks(set.ifo, programChain(set.ifo, groups.front().programChain), commentaryName);
    title.videoFormat = videoFormat(set.ifo);
    title.isPAL = set.ifo.size() >= 513 && ((set.ifo.u8(0x200) >> 4) & 0x03) == 1;
    title.pieces = mergedPieces(pieces);
    return title;
}

std::optional<TitleSet> loadTitleSet(const DiscListing& listing, const DVDVideo::IFOReader& readIFO,
                                     std::uint32_t set) {
    const std::string base = fmt::format("VTS_{:02d}_", set);
    auto bytes = readIFO(listing, base + "0.IFO");
    if (!bytes)
        return std::nullopt;
    TitleSet titleSet{IFO(std::move(*bytes)), {}};
    if (!titleSet.ifo.hasIdentifier("DVDVIDEO-VTS"))
        return std::nullopt;
    // Part 0 holds the set's menus and is left out, because the sectors of title cells are counted
    // from the start of part 1.
    for (int part = 1; part <= 9; ++part) {
        if (const auto vob = listing.find(fmt::format("{}{}.VOB", base, part)); vob != listing.end())
            titleSet.vobs.push_back(vob->second);
    }
    if (titleSet.vobs.empty())
        return std::nullopt;
    return titleSet;
}

}  // namespace

std::optional<std::vector<std::uint8_t>> DVDVideo::readIFO(const DiscListing& listing, const std::string& name) {
    const auto entry = listing.find(name);
    // The size is checked before the buffer is allocated, so a listing cannot ask for more than
    // `maximumIFOSize`.
    if (entry == listing.end() || entry->second.size < 1 || entry->second.size > maximumIFOSize
        || entry->second.offset < 0)
        return std::nullopt;
    const FileDescriptor descriptor(::open(entry->second.url.c_str(), O_RDONLY | O_CLOEXEC));
    if (!descriptor)
        return std::nullopt;
    std::vector<std::uint8_t> bytes(static_cast<std::size_t>(entry->second.size));
    std::size_t done = 0;
    // `pread` may return fewer bytes than asked or be interrupted by a signal, so reading goes on
    // until the buffer is full or the file ends.
    while (done < bytes.size()) {
        const ssize_t count = ::pread(descriptor.get(), bytes.data() + done, bytes.size() - done,
                                      static_cast<off_t>(entry->second.offset + static_cast<std::int64_t>(done)));
        if (count < 0 && errno == EINTR)
            continue;
        if (count < 0)
            return std::nullopt;
        if (count == 0)
            break;  // a shorter file than listed keeps what arrived
        done += static_cast<std::size_t>(count);
    }
    bytes.resize(done);
    return bytes;
}

std::optional<DVDVideo> DVDVideo::parse(const DiscListing& listing) {
    return parse(listing, &DVDVideo::readIFO, [] {
        return localized(TranslatorComment{"A DVD audio track with director’s comments"}, "Commentary");
    });
}

// Walks the manager's title table and builds each title from the title set it names. A damaged set
// or title is skipped without failing the disc; an unreadable or misidentified manager fails it at
// once.
std::optional<DVDVideo> DVDVideo::parse(const DiscListing& listing, const IFOReader& readIFO,
                                        const std::function<std::string()>& commentaryName) {
    auto managerBytes = readIFO(listing, "VIDEO_TS.IFO");
    if (!managerBytes)
        return std::nullopt;
    const IFO manager(std::move(*managerBytes));
    if (!manager.hasIdentifier("DVDVIDEO-VMG"))
        return std::nullopt;
    const std::int64_t table = manager.table(0xC4);
    const std::int64_t count = std::min<std::int64_t>(manager.u16(table), maximumTitles);

    std::map<std::uint32_t, std::optional<TitleSet>> sets;  // loaded once per parse, failures too
    std::size_t cellBudget = maximumCellsPerDisc;
    DVDVideo video;
    for (std::int64_t number = 1; number <= count; ++number) {
        // Entries are 12 bytes long after an 8-byte header, so title 2 is read at `table + 20`.
        const std::int64_t entry = table + 8 + 12 * (number - 1);
        const std::uint32_t setNumber = manager.u8(entry + 6);
        const std::uint32_t titleInSet = manager.u8(entry + 7);
        if (setNumber < 1 || setNumber > 99 || titleInSet == 0)
            continue;
        auto found = sets.find(setNumber);
        // A failed load is stored as an empty optional, so further titles in that set do not read
        // its files again.
        if (found == sets.end())
            found = sets.emplace(setNumber, loadTitleSet(listing, readIFO, setNumber)).first;
        if (!found->second)
            continue;
        // `number` is the place in the table, not in `video.titles`, so title numbers stay the
        // same when earlier entries are skipped.
        if (auto title = buildTitle(*found->second, titleInSet, number, commentaryName, cellBudget))
            video.titles.push_back(std::move(*title));
    }
    if (video.titles.empty())
        return std::nullopt;
    return video;
}

}  // namespace vistagon
