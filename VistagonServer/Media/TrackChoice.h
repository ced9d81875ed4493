#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "VistagonServer/Media/MediaTrack.h"

namespace vistagon {

/// What is remembered of a chosen track. Never its position: a key is matched afresh against the tracks a video
/// has when it is served, so it survives remuxing and applies to every episode of a folder.
struct TrackKey {
    std::int64_t number = 0;
    std::optional<std::string> language;
    std::optional<std::string> name;
    std::string codec;

    TrackKey() = default;
    TrackKey(std::int64_t number, std::optional<std::string> language, std::optional<std::string> name,
             std::string codec)
        : number(number), language(std::move(language)), name(std::move(name)), codec(std::move(codec)) {}
    explicit TrackKey(const MediaTrack& track)
        : number(track.number), language(track.language), name(track.name), codec(track.codec) {}

    bool operator==(const TrackKey&) const = default;

    /// The first track the key designates, by five passes from strict (number, language and name) to loose
    /// (language alone); an earlier pass always wins.
    std::optional<MediaTrack> match(const std::vector<MediaTrack>& tracks) const;
};

/// One stored choice for a file or a folder.
struct TrackChoice {
    struct Automatic {
        bool operator==(const Automatic&) const = default;
    };
    struct Off {
        bool operator==(const Off&) const = default;
    };
    /// Subtitles from one track, the video's own subtitle file when it has one, or none.
    using Subtitles = std::variant<TrackKey, Automatic, Off>;

    std::optional<TrackKey> audio;
    Subtitles subtitles = Automatic{};
    /// Seconds; absent means none.
    std::optional<double> subtitleDelay;
    /// The DVD title number; absent means the disc's main title.
    std::optional<std::int64_t> title;

    bool operator==(const TrackChoice&) const = default;
};

/// The stored forms: a key {"number":…,"language":…,"name":…,"codec":…} (absent texts left out); subtitles as a
/// one-key object {"track":{"_0":key}}, {"automatic":{}} or {"off":{}}; a choice {"audio":…,"subtitles":…,
/// "subtitleDelay":…,"title":…} (absent values left out). Reading throws `JsonCoding::DecodingError` for a missing
/// required key, a wrong type or subtitles without exactly one known case; other keys are ignored.
void to_json(nlohmann::json& json, const TrackKey& key);
void from_json(const nlohmann::json& json, TrackKey& key);
void to_json(nlohmann::json& json, const TrackChoice& choice);
void from_json(const nlohmann::json& json, TrackChoice& choice);

/// Where a choice was stored.
enum class TrackScope { file, folder };

std::string_view rawValue(TrackScope scope);
/// "file" or "folder"; nothing for any other text.
std::optional<TrackScope> trackScopeFromRawValue(std::string_view rawValue);

/// A stored choice resolved against one video's current tracks.
struct TrackSelection {
    struct Automatic {
        bool operator==(const Automatic&) const = default;
    };
    struct Off {
        bool operator==(const Off&) const = default;
    };
    using Subtitles = std::variant<MediaTrack, Automatic, Off>;

    std::optional<MediaTrack> audio;
    Subtitles subtitles = Automatic{};
    std::optional<TrackScope> scope;
    /// Seconds, 0 when none is stored.
    double subtitleDelay = 0;

    bool operator==(const TrackSelection&) const = default;

    /// The chosen subtitle track, when the subtitles are a track.
    const MediaTrack* subtitleTrack() const { return std::get_if<MediaTrack>(&subtitles); }
    bool subtitlesOff() const { return std::holds_alternative<Off>(subtitles); }
    bool subtitlesAutomatic() const { return std::holds_alternative<Automatic>(subtitles); }
};

}  // namespace vistagon
