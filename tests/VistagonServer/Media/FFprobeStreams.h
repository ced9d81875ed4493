#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace vistagon::test {

/// What `ffprobe -show_streams -show_format -of json` says of one stream, in our terms.
struct ProbedStream {
    std::string codecType;                ///< "video", "audio", "subtitle"
    std::string codecName;                ///< "h264", "aac", …
    std::optional<std::string> language;  ///< nothing for "und" or no tag
    std::optional<std::int64_t> channels;
    std::optional<std::int64_t> width;
    std::optional<std::int64_t> height;
    std::optional<std::int64_t> bitDepth;
    std::optional<std::int64_t> transfer;  ///< H.273 code of color_transfer
    std::int64_t rotation = 0;             ///< clockwise degrees, as the track header matrix says
    bool isDefault = false;
};

struct ProbedFile {
    std::vector<ProbedStream> streams;
    std::optional<double> duration;

    std::vector<ProbedStream> ofType(const std::string& codecType) const;
};

/// Runs ffprobe on the file; fails the test when it cannot.
ProbedFile ffprobe(const std::filesystem::path& file);

/// ffprobe's codec name for one of our Matroska codec identifiers ("A_AC3" → "ac3").
std::string ffprobeCodecName(const std::string& matroskaCodec);

}  // namespace vistagon::test
