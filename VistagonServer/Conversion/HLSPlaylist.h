#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace vistagon {

/// A recorded (video-on-demand) HLS stream as resolved from its link: what a relay needs to offer byte ranges and
/// seeking. URLs are absolute texts.
struct HLSPlaylist {
    /// The sum of the media playlist's segment durations, in seconds; always above 0.
    double duration = 0;
    /// The BANDWIDTH of the variant that was followed, in bits per second.
    std::optional<std::int64_t> bandwidth;
    /// The lowest-bandwidth variant, which listeners take the sound from; none for a media playlist link or a master
    /// playlist with separate audio renditions.
    std::optional<std::string> soundSource;
    /// The media playlist FFmpeg reads instead of the link; only with a `soundSource`.
    std::optional<std::string> variant;

    bool operator==(const HLSPlaylist&) const = default;

    /// A master playlist: its first variant and that variant's BANDWIDTH.
    struct Master {
        std::string variant;
        std::optional<std::int64_t> bandwidth;
        bool operator==(const Master&) const = default;
    };
    /// A media playlist; `duration` only for an ended one whose segments add up to more than 0.
    struct Media {
        std::optional<double> duration;
        bool operator==(const Media&) const = default;
    };
    using Contents = std::variant<Master, Media>;

    /// What a downloaded playlist says; nothing when `text` is no usable playlist. `base` is the URL it came from,
    /// against which variant links are resolved.
    static std::optional<Contents> parse(std::string_view text, std::string_view base);
    /// The variant of a master playlist with the lowest BANDWIDTH (the first of equals); nothing when the playlist
    /// declares separate audio renditions or no variant has a usable BANDWIDTH.
    static std::optional<std::string> findSoundSource(std::string_view text, std::string_view base);

    /// The bytes a relay announces: the bandwidth plus 10 % (12,948,000 bit/s without one) over the duration,
    /// rounded down to whole MPEG-TS packets.
    std::int64_t estimatedSize() const;

    /// The playlist's lines: split at every kind of line break, trimmed of spaces, empty ones dropped.
    static std::vector<std::string_view> lines(std::string_view text);
};

}  // namespace vistagon
