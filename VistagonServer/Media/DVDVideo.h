#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "VistagonServer/Media/DiscFile.h"
#include "VistagonServer/Media/MediaTrack.h"
#include "VistagonServer/Media/VideoFormat.h"

namespace vistagon {

/// The titles of a copied DVD. A loaded disc always has at least one title.
struct DVDVideo {
    /// A stretch of playing time and where its bytes lie in the title stream.
    struct Cell {
        /// Seconds from the title's start at which the cell begins.
        double time = 0;
        double duration = 0;
        /// Title-stream position of the cell's first byte.
        std::int64_t start = 0;
        /// Bytes in the title stream; 0 when none of its sectors exist.
        std::int64_t length = 0;

        bool operator==(const Cell&) const = default;
    };

    /// Bytes of one file (a VOB file or the ISO image) that make up part of the title stream.
    struct Piece {
        std::filesystem::path url;
        /// Byte offset inside that file.
        std::int64_t offset = 0;
        std::int64_t length = 0;
        /// Title-stream position of the piece's first byte.
        std::int64_t start = 0;

        bool operator==(const Piece&) const = default;
    };

    struct Title {
        /// 1-based position in the disc's title table; skipped entries still count.
        std::int64_t number = 0;
        /// Seconds, the sum of the kept cells' playing times.
        double duration = 0;
        /// Seconds from the title's start, ascending.
        std::vector<double> chapterStarts;
        std::vector<MediaTrack> audio;
        VideoFormat videoFormat;
        /// 625-line video.
        bool isPAL = false;
        /// In playing order.
        std::vector<Cell> cells;
        /// In title-stream order, back to back from 0.
        std::vector<Piece> pieces;

        bool operator==(const Title&) const = default;

        /// The size of the title stream: where the last piece ends, 0 without pieces.
        std::int64_t byteLength() const { return pieces.empty() ? 0 : pieces.back().start + pieces.back().length; }

        /// The title-stream position to read from to begin playing at `seconds`: inside the cell that plays
        /// then, in proportion to the time, rounded down to a 2048-byte pack boundary.
        std::int64_t offset(double seconds) const;

        struct CellStart {
            double time = 0;
            std::int64_t start = 0;
            bool operator==(const CellStart&) const = default;
        };
        /// Where the last cell that begins at or before `seconds` begins (the first cell when none does).
        CellStart cellStart(double seconds) const;
    };

    std::vector<Title> titles;

    bool operator==(const DVDVideo&) const = default;

    /// The title with the greatest duration, the first of equals; nothing without titles.
    std::optional<Title> mainTitle() const;
    /// The first title with that number; the main title without a number or when none has it.
    std::optional<Title> title(std::optional<std::int64_t> number) const;

    // Parsing the navigation files.

    /// Reads one IFO file of a listing whole: nothing when it is not listed, empty, over 4 MiB or unreadable.
    using IFOReader =
        std::function<std::optional<std::vector<std::uint8_t>>(const DiscListing&, const std::string& name)>;
    static std::optional<std::vector<std::uint8_t>> readIFO(const DiscListing& listing, const std::string& name);
    static constexpr std::int64_t maximumIFOSize = 4 << 20;

    /// The titles of a disc listing; nothing when it has no playable title. Never throws.
    static std::optional<DVDVideo> parse(const DiscListing& listing);
    /// The same with the IFO reads and the commentary track name given (fuzzing and tests).
    static std::optional<DVDVideo> parse(const DiscListing& listing, const IFOReader& readIFO,
                                         const std::function<std::string()>& commentaryName);

    // Finding and caching discs.

    /// An ISO image by its extension ("iso" in any case).
    static bool isImage(const std::filesystem::path& url);
    /// The VIDEO_TS folder (names compared upper-cased) to use for a disc folder or the VIDEO_TS folder itself,
    /// when it holds a video manager file; nothing otherwise.
    static std::optional<std::filesystem::path> videoTSFolder(const std::filesystem::path& folder);
    /// The titles of a folder disc or ISO image, parsed once per state (path, position, size, modification
    /// time) of its video manager file and then kept for the process. Any thread; never throws.
    static std::optional<DVDVideo> load(const std::filesystem::path& disc);
    /// The root of a playable copied DVD named by `url`: the image itself, or the folder that holds VIDEO_TS
    /// (also when `url` is the VIDEO_TS folder). Nothing unless the disc has titles.
    static std::optional<std::filesystem::path> discRoot(const std::filesystem::path& url);
    /// The video manager file of a disc folder; nothing for an image.
    static std::optional<std::filesystem::path> ifoFile(const std::filesystem::path& disc);
};

}  // namespace vistagon
