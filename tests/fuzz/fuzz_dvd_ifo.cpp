// Feeds arbitrary bytes as the navigation files of a copied DVD and checks what every parsed title promises.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <map>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "VistagonServer/Media/DVDVideo.h"

using namespace vistagon;

namespace {

// A video manager listing title set 1, titles 1 to 3, for inputs that only carry a title-set IFO.
std::vector<std::uint8_t> cannedManager() {
    // Two sectors of 2048 bytes: the identifier opens the first and the title table fills the
    // start of the second.
    std::vector<std::uint8_t> bytes(4096, 0);
    const std::string identifier = "DVDVIDEO-VMG";
    std::copy(identifier.begin(), identifier.end(), bytes.begin());
    bytes[0xC7] = 1;
    // Low byte of the big-endian title count that opens the table.
    bytes[2049] = 3;
    for (std::size_t title = 0; title < 3; ++title) {
        // Entries of 12 bytes follow an 8-byte table header. For index 1 the entry starts at 2068,
        // with the title set in byte 2074 and the title's number within that set in 2075.
        bytes[2048 + 8 + 12 * title + 6] = 1;
        bytes[2048 + 8 + 12 * title + 7] = static_cast<std::uint8_t>(title + 1);
    }
    return bytes;
}

// Unlike assert, this still aborts when NDEBUG is defined.
void check(bool condition) {
    if (!condition)
        std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    // Two bytes steer the run, and at least one must remain as file content.
    if (size < 3)
        return 0;
    std::map<std::string, std::vector<std::uint8_t>> files;
    const std::uint8_t mode = data[0];
    if (mode & 1) {
        files["VIDEO_TS.IFO"] = cannedManager();
        files["VTS_01_0.IFO"].assign(data + 2, data + size);
    } else {
        // The second byte places the cut in steps of 64, clamped to what is there: with 1000
        // content bytes, a value of 20 asks for 1280 and leaves the title set empty.
        const std::size_t split = std::min<std::size_t>(size - 2, std::size_t{data[1]} * 64);
        files["VIDEO_TS.IFO"].assign(data + 2, data + 2 + split);
        files["VTS_01_0.IFO"].assign(data + 2 + split, data + size);
    }
    DiscListing listing;
    for (const auto& [name, bytes] : files)
        listing[name] = {name, 0, static_cast<std::int64_t>(bytes.size())};
    // VOB sizes from the mode byte, with gaps in the numbering.
    for (int part = 1; part <= 9; ++part) {
        // Part 8 wraps round to bit 0 and part 9 shares bit 1 with part 1. An odd mode, which
        // selects the canned manager, therefore always lists part 8.
        if (mode & (1 << (part % 8)))
            listing[fmt::format("VTS_01_{}.VOB", part)] = {"vob", 0, std::int64_t{part} * 100'003};
    }

    const auto parsed = DVDVideo::parse(
        listing,
        [&](const DiscListing&, const std::string& name) -> std::optional<std::vector<std::uint8_t>> {
            // An empty file is reported like an absent one, so the parser also meets a listed IFO
            // that cannot be read.
            const auto found = files.find(name);
            if (found == files.end() || found->second.empty())
                return std::nullopt;
            return found->second;
        },
        [] { return std::string("Commentary"); });
    // Refusing the disc is a valid answer; the promises below bind only a result.
    if (!parsed)
        return 0;
    check(!parsed->titles.empty());
    for (const auto& title : parsed->titles) {
        check(title.duration > 0 && title.byteLength() > 0);
        std::int64_t position = 0;
        for (const auto& piece : title.pieces) {
            // Pieces must follow one another from zero without gap or overlap, and none may be
            // empty.
            check(piece.start == position && piece.length > 0 && piece.offset >= 0);
            position += piece.length;
        }
        position = 0;
        for (const auto& cell : title.cells) {
            // Cells are contiguous too but may have no length. Their sum has to reach the byte
            // length that the title reports.
            check(cell.start == position && cell.length >= 0);
            position += cell.length;
        }
        check(position == title.byteLength());
        // Times before the start and far past the end must still give a sector boundary within the
        // title.
        for (const double time : {-1.0, 0.0, title.duration / 2, title.duration, 1e12}) {
            const auto offset = title.offset(time);
            check(offset >= 0 && offset <= title.byteLength() && offset % 2048 == 0);
            (void)title.cellStart(time);
        }
        for (const auto& track : title.audio)
            check(track.number >= 0x80 && track.number <= 0xC7);
    }
    return 0;
}
