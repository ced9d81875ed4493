#pragma once

#include <cstdint>
#include <optional>
#include <variant>
#include <vector>

#include "VistagonServer/Media/DVDVideo.h"
#include "VistagonServer/Media/MediaTrack.h"

namespace vistagon {

/// How one video is converted while it streams to one TV: a plain value the serving plan carries. The command
/// lines that carry it out are `StreamConversionCommand`'s.
class StreamConversion {
public:
    /// The picture is copied and this audio track converted.
    struct Audio {
        MediaTrack track;
        double duration = 0;
        bool operator==(const Audio&) const = default;
    };
    /// The picture is converted to this size and turned by `rotation` degrees; `audio` goes along.
    struct Video {
        Video() = default;
        // A constructor rather than an aggregate, so that five values still build a conversion without a transfer.
        Video(std::int64_t width, std::int64_t height, std::int64_t rotation, std::optional<MediaTrack> audio,
              double duration, std::optional<std::int64_t> transfer = std::nullopt)
            : width(width), height(height), rotation(rotation), audio(std::move(audio)), duration(duration),
              transfer(transfer) {}

        std::int64_t width = 0;
        std::int64_t height = 0;
        std::int64_t rotation = 0;
        std::optional<MediaTrack> audio;
        double duration = 0;
        /// The source's transfer characteristic (H.273): PQ and HLG are tone mapped.
        std::optional<std::int64_t> transfer;
        bool operator==(const Video&) const = default;
    };
    /// A title of a copied DVD remuxed to MPEG-TS, read by FFmpeg from standard input.
    struct Disc {
        DVDVideo::Title title;
        std::optional<MediaTrack> audio;
        bool convertsAudio = false;
        bool operator==(const Disc&) const = default;
    };

    using Kind = std::variant<Audio, Video, Disc>;

    StreamConversion(Audio value) : kind_(std::move(value)) {}
    StreamConversion(Video value) : kind_(std::move(value)) {}
    StreamConversion(Disc value) : kind_(std::move(value)) {}

    const Kind& kind() const { return kind_; }
    bool operator==(const StreamConversion&) const = default;

    /// The playing time in seconds.
    double duration() const;

    /// The byte size announced for the converted stream, whole 188-byte packets: 1.1 × the source for audio,
    /// 1,618,500 bytes a second for video, the title's own estimate for a disc; 0 when the figure is not finite
    /// or does not fit.
    std::int64_t estimatedSize(std::int64_t sourceSize) const;

    /// Whether FFmpeg reads the source from standard input (a disc title).
    bool hasInput() const { return std::holds_alternative<Disc>(kind_); }

private:
    Kind kind_;
};

}  // namespace vistagon
