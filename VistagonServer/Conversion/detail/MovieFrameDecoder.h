#pragma once

#include <filesystem>
#include <optional>

#include "VistagonServer/Conversion/Bitmap.h"

// Frames of MP4 and QuickTime files decoded in process by FFmpeg's libraries, so they need no FFmpeg program.
// The libraries' headers stay in the .cpp file.
namespace vistagon::detail {

struct MovieFrameDecoder {
    /// Seconds a decode may take before its reads are interrupted, so a damaged file cannot hold a worker.
    static constexpr double timeLimit = 8;

    /// The picture near `seconds` (the key frame at or before it; the first one for a time before the start) of
    /// the file's main video track as RGB, turned as the track's display matrix says and shrunk, never enlarged,
    /// to fit `maximumSide` × `maximumSide` with its display aspect kept. The file is opened with the file protocol
    /// only and read as MP4/QuickTime, whatever its contents name. Nothing when any step fails or `maximumSide`
    /// is below 1. Never throws; blocks the calling thread (never an event loop's).
    static std::optional<Bitmap> frame(const std::filesystem::path& file, double seconds, int maximumSide);

    /// The playing time the movie header of an MP4 or QuickTime file states, in seconds; nothing when the file cannot
    /// be read as one or states no time above zero. Never throws; blocks the calling thread.
    static std::optional<double> duration(const std::filesystem::path& file);
};

}  // namespace vistagon::detail
