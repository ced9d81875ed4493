#pragma once

#include <cstdint>
#include <filesystem>
#include <vector>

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
    };

    std::vector<Title> titles;

    bool operator==(const DVDVideo&) const = default;
};

}  // namespace vistagon
