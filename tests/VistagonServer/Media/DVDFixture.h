#pragma once

#include <filesystem>
#include <string>

namespace vistagon::test {

/// A copied DVD made by real tools once per test process: two different two-second PAL clips, each with two
/// AC-3 audio streams (0x80 English, 0x81 German), authored by dvdauthor into two titles of one title set.
/// Title 1 plays both clips (a chapter mark at one second) and so covers the whole VOB; title 2 plays the
/// second clip again, the VOB's tail.
struct DVDFixture {
    std::filesystem::path folder;  ///< the disc folder that holds VIDEO_TS
    std::filesystem::path image;   ///< the same folder as an ISO image made by xorriso
    /// A copy of the folder whose VTS_01_1.VOB is cut into VTS_01_1, VTS_01_2 and VTS_01_4 (no 3) at
    /// positions that are no sector boundaries.
    std::filesystem::path split;
    /// The whole of the original VTS_01_1.VOB.
    std::string vobBytes;
};

/// The disc, made on first use; fails the calling test when a tool fails. Check `dvdFixtureMissingTools` first.
const DVDFixture& dvdFixture();

/// Why the disc cannot be made (a missing ffmpeg, ffprobe, dvdauthor, xorriso or lsdvd), else empty.
std::string dvdFixtureMissingTools();

}  // namespace vistagon::test
