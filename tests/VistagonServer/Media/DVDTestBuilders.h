/*
 * Lays out DVD navigation tables and ISO 9660 volumes as plain bytes, so that a test names just
 * the fields it cares about and unwritten bytes stay zero. The put helpers write at an absolute
 * position and grow the vector when needed; the builders above them compute offsets and write
 * through them. The spec structs nest as title set, program chain and cell, with defaults that
 * describe a small ordinary disc. For an ISO image, construct IsoImage, place the data made by
 * isoDirectory, and call setRoot to point the volume descriptors at the root directory.
 */
#pragma once

// Byte-level builders of DVD navigation files and ISO 9660 images, for the disc reader's tests.

#include <array>
#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace vistagon::test {

using Bytes = std::vector<std::uint8_t>;

// Writes the most significant byte first: 0x1234 with width 2 gives 12 34. The width must be 1 to
// 8, since a 64-bit shift is undefined, and higher bits that don't fit are dropped. The vector
// grows but never shrinks, so fields may be written in any order.
inline void putBE(Bytes& bytes, std::size_t position, std::uint64_t value, int width) {
    if (bytes.size() < position + static_cast<std::size_t>(width))
        bytes.resize(position + static_cast<std::size_t>(width));
    for (int index = 0; index < width; ++index)
        bytes[position + static_cast<std::size_t>(index)] =
            static_cast<std::uint8_t>(value >> (8 * (width - 1 - index)));
}

inline void putLE(Bytes& bytes, std::size_t position, std::uint64_t value, int width) {
    if (bytes.size() < position + static_cast<std::size_t>(width))
        bytes.resize(position + static_cast<std::size_t>(width));
    for (int index = 0; index < width; ++index)
        bytes[position + static_cast<std::size_t>(index)] = static_cast<std::uint8_t>(value >> (8 * index));
}

inline void putText(Bytes& bytes, std::size_t position, std::string_view text) {
    if (bytes.size() < position + text.size())
        bytes.resize(position + text.size());
    for (std::size_t index = 0; index < text.size(); ++index)
        bytes[position + index] = static_cast<std::uint8_t>(text[index]);
}

inline std::string asString(const Bytes& bytes) { return std::string(bytes.begin(), bytes.end()); }

/// A playback time of whole seconds plus frames; `pal` sets the 25 frames per second flag.
inline std::array<std::uint8_t, 4> playbackTime(int hours, int minutes, int seconds, int frames = 0, bool pal = true) {
    // Packs two decimal digits into one byte, so 25 becomes 0x25. Values must lie between 0 and
    // 99.
    const auto bcd = [](int value) { return static_cast<std::uint8_t>((value / 10) << 4 | value % 10); };
    // The top two bits of the last byte hold the rate, which leaves six for the frames: 12 frames
    // at 25 per second give 0x12 | 0x40 = 0x52. A frame count above 39 would spill into the rate
    // bits.
    return {bcd(hours), bcd(minutes), bcd(seconds), static_cast<std::uint8_t>((pal ? 0x40 : 0xC0) | bcd(frames))};
}

/// The video manager file: "DVDVIDEO-VMG" and a title table of (title set, number inside the set) entries.
inline Bytes videoManagerIFO(const std::vector<std::pair<int, int>>& titles, int countOverride = -1) {
    Bytes bytes(2048);
    putText(bytes, 0, "DVDVIDEO-VMG");
    // Tables are located by sector number, so 1 here means byte 2048, where the title table is
    // written below.
    putBE(bytes, 0xC4, 1, 4);
    const std::size_t table = 2048;
    // The override lets the stored count disagree with the entries that follow.
    putBE(bytes, table, countOverride >= 0 ? static_cast<std::uint64_t>(countOverride) : titles.size(), 2);
    for (std::size_t index = 0; index < titles.size(); ++index) {
        // An 8-byte header, then 12 bytes per title: the first entry starts at 2056 and its two
        // fields land at 2062 and 2063.
        const std::size_t entry = table + 8 + 12 * index;
        putBE(bytes, entry + 6, static_cast<std::uint64_t>(titles[index].first), 1);
        putBE(bytes, entry + 7, static_cast<std::uint64_t>(titles[index].second), 1);
    }
    // Fixes the file at two sectors. The table sector has room for 170 entries (8 + 12 * 170 =
    // 2048); later ones would be cut off.
    bytes.resize(4096);
    return bytes;
}

// Both sector numbers are inclusive, so the default of 0 and 0 is one sector, played for one
// second.
struct CellSpec {
    std::uint8_t category = 0;
    std::array<std::uint8_t, 4> time = playbackTime(0, 0, 1);
    std::uint32_t first = 0;
    std::uint32_t last = 0;
};

struct ProgramChainSpec {
    std::vector<CellSpec> cells;
    std::vector<std::uint8_t> programMap = {1};  ///< entry cell number of each program
    // Left empty, the words in the file stay zero.
    std::vector<std::uint16_t> audioControl;     ///< one word per audio stream
};

struct AudioSpec {
    int codingMode = 0;
    int channels = 2;
    std::string language;  ///< two bytes, empty for none
    int languageType = 1;
    int codeExtension = 0;
};

struct TitleSetSpec {
    std::vector<ProgramChainSpec> chains;
    /// Per title inside the set, its part-of-title list of (program chain, program).
    std::vector<std::vector<std::pair<int, int>>> titles;
    std::uint8_t videoByte0 = 0x10;  ///< 625 lines
    std::uint8_t videoByte1 = 0x00;  ///< 720 wide
    std::vector<AudioSpec> audio;
    // Zero or more replaces the stored stream count; -1 stores the size of the list.
    int audioCountOverride = -1;
};

/// A title-set IFO: header in sector 0, part-of-title table in sector 1, program chains from sector 2.
inline Bytes titleSetIFO(const TitleSetSpec& layout) {
    Bytes bytes(2048);
    putText(bytes, 0, "DVDVIDEO-VTS");
    putBE(bytes, 0xC8, 1, 4);
    putBE(bytes, 0xCC, 2, 4);
    putBE(bytes, 0x200, layout.videoByte0, 1);
    putBE(bytes, 0x201, layout.videoByte1, 1);
    putBE(bytes, 0x202,
          layout.audioCountOverride >= 0 ? static_cast<std::uint64_t>(layout.audioCountOverride) : layout.audio.size(),
          2);
    // The header has eight attribute slots. Further streams are not written, though the count
    // above may still claim them.
    for (std::size_t stream = 0; stream < layout.audio.size() && stream < 8; ++stream) {
        const auto& audio = layout.audio[stream];
        const std::size_t entry = 0x204 + 8 * stream;
        // Coding mode goes in the top three bits and language type in bits 2 and 3: mode 6 with
        // type 1 gives 0xC4.
        putBE(bytes, entry, static_cast<std::uint64_t>(audio.codingMode << 5 | audio.languageType << 2), 1);
        putBE(bytes, entry + 1, static_cast<std::uint64_t>(audio.channels - 1), 1);
        putText(bytes, entry + 2, audio.language);
        putBE(bytes, entry + 5, static_cast<std::uint64_t>(audio.codeExtension), 1);
    }

    const std::size_t ptt = 2048;
    // Offsets count from the start of this table. One title with two parts has its list at 12 and
    // ends at 20. The whole table must fit in 2048 bytes, because the program chains start in the
    // next sector.
    std::size_t list = 8 + 4 * layout.titles.size();
    putBE(bytes, ptt, layout.titles.size(), 2);
    for (std::size_t title = 0; title < layout.titles.size(); ++title) {
        putBE(bytes, ptt + 8 + 4 * title, list, 4);
        for (const auto& [chain, program] : layout.titles[title]) {
            putBE(bytes, ptt + list, static_cast<std::uint64_t>(chain), 2);
            putBE(bytes, ptt + list + 2, static_cast<std::uint64_t>(program), 2);
            list += 4;
        }
    }
    // The end address is that of the last byte, hence the minus one: 19 in the example above.
    putBE(bytes, ptt + 4, list - 1, 4);

    const std::size_t pgci = 4096;
    // Chain data follows the 8-byte header and one 8-byte entry per chain. These offsets count
    // from the start of the chain table, not of the file.
    std::size_t chainOffset = 8 + 8 * layout.chains.size();
    putBE(bytes, pgci, layout.chains.size(), 2);
    for (std::size_t index = 0; index < layout.chains.size(); ++index) {
        const auto& chain = layout.chains[index];
        putBE(bytes, pgci + 8 + 8 * index + 4, chainOffset, 4);
        const std::size_t at = pgci + chainOffset;
        putBE(bytes, at + 2, chain.programMap.size(), 1);
        putBE(bytes, at + 3, chain.cells.size(), 1);
        for (std::size_t stream = 0; stream < chain.audioControl.size(); ++stream)
            putBE(bytes, at + 12 + 2 * stream, chain.audioControl[stream], 2);
        const std::size_t programMap = 0xEC;
        // Rounds the program map up to an even length: three programs take four bytes, putting the
        // cells at 0xF0.
        const std::size_t cellTable = programMap + (chain.programMap.size() + 1) / 2 * 2;
        putBE(bytes, at + 0xE6, programMap, 2);
        putBE(bytes, at + 0xE8, cellTable, 2);
        for (std::size_t program = 0; program < chain.programMap.size(); ++program)
            putBE(bytes, at + programMap + program, chain.programMap[program], 1);
        for (std::size_t cell = 0; cell < chain.cells.size(); ++cell) {
            const std::size_t entry = at + cellTable + 24 * cell;
            putBE(bytes, entry, chain.cells[cell].category, 1);
            for (std::size_t byte = 0; byte < 4; ++byte)
                putBE(bytes, entry + 4 + byte, chain.cells[cell].time[byte], 1);
            putBE(bytes, entry + 8, chain.cells[cell].first, 4);
            putBE(bytes, entry + 20, chain.cells[cell].last, 4);
        }
        // The next chain starts right behind this cell table. A chain with one program and one
        // cell takes 0xEC + 2 + 24 = 262 bytes.
        chainOffset += cellTable + 24 * chain.cells.size();
    }
    putBE(bytes, pgci + 4, chainOffset - 1, 4);
    bytes.resize((bytes.size() + 2047) / 2048 * 2048);
    return bytes;
}

/// One ISO 9660 directory record, padded to an even length.
inline Bytes isoRecord(std::string_view name, std::uint32_t sector, std::uint32_t size, bool directory) {
    // A record has 33 fixed bytes before the name. A 4-byte name makes 37, so one byte of padding
    // brings it to 38. The length is stored in one byte, which limits names to 221 bytes.
    Bytes record(33 + name.size() + (name.size() % 2 == 0 ? 1 : 0));
    record[0] = static_cast<std::uint8_t>(record.size());
    // ISO 9660 stores these numbers twice, little-endian and then big-endian.
    putLE(record, 2, sector, 4);
    putBE(record, 6, sector, 4);
    putLE(record, 10, size, 4);
    putBE(record, 14, size, 4);
    record[25] = directory ? 0x02 : 0x00;
    record[32] = static_cast<std::uint8_t>(name.size());
    putText(record, 33, name);
    return record;
}

/// Records laid into 2048-byte blocks (a record never crosses a block), starting with "." and "..".
inline Bytes isoDirectory(const std::vector<Bytes>& records, std::uint32_t ownSector) {
    Bytes data;
    // The explicit length of 1 is essential for "\0": without it the view would stop at the null
    // and be empty. The parent entry names the same sector, as it does in a root directory.
    std::vector<Bytes> all = {isoRecord(std::string_view("\0", 1), ownSector, 2048, true),
                              isoRecord(std::string_view("\1", 1), ownSector, 2048, true)};
    all.insert(all.end(), records.begin(), records.end());
    for (const auto& record : all) {
        // With 2040 bytes used in a block, a 38-byte record doesn't fit, so 8 zero bytes are added
        // and it opens the next block.
        const std::size_t used = data.size() % 2048;
        if (used + record.size() > 2048)
            data.resize(data.size() + 2048 - used);
        data.insert(data.end(), record.begin(), record.end());
    }
    data.resize((data.size() + 2047) / 2048 * 2048);
    return data;
}

/// An image with volume descriptors from sector 16 (`descriptorTypes`, then the terminator), the root directory
/// at sector 20 and whatever else is placed with `place`.
struct IsoImage {
    Bytes bytes;

    // Sectors 16 to 19 hold the descriptors, so at most three types may be passed; the terminator
    // needs the fourth.
    IsoImage(std::vector<std::uint8_t> descriptorTypes = {1}, std::uint16_t blockSize = 2048) {
        bytes.resize(20 * 2048);
        std::size_t sector = 16;
        for (const auto type : descriptorTypes) {
            const std::size_t at = sector * 2048;
            bytes[at] = type;
            putText(bytes, at + 1, "CD001");
            if (type == 1)
                putLE(bytes, at + 128, blockSize, 2);
            ++sector;
        }
        bytes[sector * 2048] = 255;
        putText(bytes, sector * 2048 + 1, "CD001");
    }

    // Patches the root record inside every type 1 descriptor, at byte 156, writing the
    // little-endian sector and size. The image needs this call before its root can be found.
    void setRoot(std::uint32_t sector, std::uint32_t size) {
        for (std::size_t descriptor = 16; descriptor < 20; ++descriptor) {
            if (bytes[descriptor * 2048] == 1) {
                putLE(bytes, descriptor * 2048 + 156 + 2, sector, 4);
                putLE(bytes, descriptor * 2048 + 156 + 10, size, 4);
            }
        }
    }

    // Overwrites whatever is at that sector, growing the image if needed and keeping its length a
    // multiple of 2048.
    void place(std::uint32_t sector, const Bytes& data) {
        const std::size_t at = std::size_t{sector} * 2048;
        if (bytes.size() < at + data.size())
            bytes.resize(at + data.size());
        std::copy(data.begin(), data.end(), bytes.begin() + static_cast<std::ptrdiff_t>(at));
        bytes.resize((bytes.size() + 2047) / 2048 * 2048);
    }
};

}  // namespace vistagon::test
