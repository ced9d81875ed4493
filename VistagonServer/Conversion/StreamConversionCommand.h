#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include <boost/asio/awaitable.hpp>

#include "VistagonServer/Conversion/DVDTitleStream.h"
#include "VistagonServer/Media/MediaTrack.h"
#include "VistagonServer/Media/StreamConversion.h"

namespace vistagon {

/// The FFmpeg command lines that carry out a stream conversion the serving plan decided.
struct StreamConversionCommand {
    /// The ffmpeg command line (without the program) that writes the converted stream from `start` seconds as an
    /// MPEG transport stream to standard output. A disc reads standard input, which already begins at `start`, so
    /// it ignores `file` and `start`.
    static std::vector<std::string> arguments(const StreamConversion& conversion, const std::filesystem::path& file,
                                              double start);

    /// Writes a disc title's program stream from the position of `start` seconds into `write`, each block awaited
    /// before the next is read; ends quietly when the reader has gone. Nothing for the other kinds. Runs on the
    /// caller's executor; the caller closes FFmpeg's input afterwards.
    static boost::asio::awaitable<void> input(const StreamConversion& conversion, DVDTitleStream::AsyncSink write,
                                              double start);

    /// The ffmpeg command line (without the program) that copies the video and converts `track` to AC-3,
    /// writing an MPEG transport stream to standard output from `start` seconds.
    static std::vector<std::string> audioArguments(const std::filesystem::path& file, const MediaTrack& track,
                                                   double start);

    /// The ffmpeg command line (without the program) that converts the picture to H.264 High of `width` by `height`
    /// (upright), turned by `rotation` degrees, with `audio` (or the first audio stream, if any) as AC-3, from `start`
    /// seconds into an MPEG transport stream on standard output. `transfer` is the source's transfer characteristic:
    /// PQ (16) and HLG (18) are tone mapped to BT.709.
    static std::vector<std::string> videoArguments(const std::filesystem::path& file, std::int64_t width,
                                                   std::int64_t height, std::int64_t rotation,
                                                   const std::optional<MediaTrack>& audio, double start,
                                                   std::optional<std::int64_t> transfer = std::nullopt);

    /// "-c:a ac3 -b:a …" and, for 7.1 and more, "-ac 6": shared by the audio, video and disc conversions.
    static void appendAC3Arguments(std::vector<std::string>& arguments, const MediaTrack* track);
};

}  // namespace vistagon
