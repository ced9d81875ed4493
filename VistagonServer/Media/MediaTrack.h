#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace vistagon {

/// One track of a medium. Whatever the container, `codec` is a Matroska CodecID ("A_AC3", "S_TEXT/UTF8"),
/// or "EXTERNAL/SRT" for a subtitle file beside the video.
struct MediaTrack {
    enum class Kind { video, audio, subtitle };

    /// Identity in the container: Matroska TrackNumber, MP4 track identifier, MPEG-TS packet identifier,
    /// 10000 and up for subtitle files beside the video.
    std::int64_t number = 0;
    Kind kind = Kind::video;
    std::string codec;
    std::optional<std::string> language;
    std::optional<std::string> name;
    /// Position among the container's tracks of the same kind, from 0 (FFmpeg's "0:a:" index).
    std::int64_t ordinal = 0;
    std::optional<std::int64_t> channels;

    bool operator==(const MediaTrack&) const = default;

    /// The track as a list or menu shows it: "Eng · DTS", "Und", "Rus · File", "Subtitle file".
    std::string label() const;

    /// Short format name of a codec identifier: "A_DTS" → "DTS", "V_MPEGH/ISO/HEVC" → "HEVC".
    static std::string formatName(std::string_view codec);

    /// A subtitle whose codec is text: "S_TEXT/…", "S_SSA", "S_ASS" or "EXTERNAL/SRT".
    bool isTextSubtitle() const;

    /// A subtitle file beside the video (whatever the kind says).
    bool isExternal() const { return codec == externalSubtitleCodec; }

    static constexpr std::string_view externalSubtitleCodec = "EXTERNAL/SRT";

    /// "video", "audio" or "subtitle".
    static std::string_view rawValue(Kind kind);
    /// The kind with this raw value; nothing for any other text (case counts).
    static std::optional<Kind> kindFromRawValue(std::string_view rawValue);
};

}  // namespace vistagon

template <>
struct std::hash<vistagon::MediaTrack> {
    std::size_t operator()(const vistagon::MediaTrack& track) const noexcept;
};
