/*
 * Turns tracks, picture formats and optional values into JSON that keeps its keys in the order
 * written here. Absent values become null instead of dropping their key, so a reader finds the
 * same keys for each track or format.
 */
#pragma once

// The JSON forms of tracks and pictures that the subcommands print.

#include <optional>

#include <nlohmann/json.hpp>

#include "VistagonServer/Media/MediaTrack.h"
#include "VistagonServer/Media/VideoFormat.h"

namespace vistagon::dev {

using nlohmann::ordered_json;

template <typename Value>
ordered_json optionalValue(const std::optional<Value>& value) {
    // Tests presence, not value: an optional that holds 0 prints 0. Both branches are ordered_json
    // because the conditional needs one common type.
    return value ? ordered_json(*value) : ordered_json(nullptr);
}

inline ordered_json trackJSON(const MediaTrack& track) {
    return {{"number", track.number},
            {"kind", MediaTrack::rawValue(track.kind)},
            {"codec", track.codec},
            {"language", optionalValue(track.language)},
            {"name", optionalValue(track.name)},
            {"ordinal", track.ordinal},
            {"channels", optionalValue(track.channels)},
            {"label", track.label()}};
}

inline ordered_json optionalTrackJSON(const std::optional<MediaTrack>& track) {
    return track ? trackJSON(*track) : ordered_json(nullptr);
}

inline ordered_json videoFormatJSON(const VideoFormat& format) {
    const auto size = format.fullHDSize();
    // The two numbers of fullHDSize become an array, width first, such as [1920, 1080].
    return {{"width", optionalValue(format.width)},
            {"height", optionalValue(format.height)},
            {"bitDepth", optionalValue(format.bitDepth)},
            {"transfer", optionalValue(format.transfer)},
            {"rotation", format.rotation},
            {"isHDR", format.isHDR()},
            {"exceedsFullHD", format.exceedsFullHD()},
            {"fullHDSize", {size.width, size.height}}};
}

}  // namespace vistagon::dev
