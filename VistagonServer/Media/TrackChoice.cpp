/*
 * Matches a remembered track key against the tracks of a video, and converts keys and choices to
 * and from JSON. The encoders leave absent optional values out, and the decoders accept their
 * absence. Each decoder builds its value completely before assigning it, so input that makes it
 * throw leaves the caller's object as it was.
 */
#include "VistagonServer/Media/TrackChoice.h"

#include <array>

#include "Platform/JsonCoding.h"

namespace vistagon {

using JsonCoding::Json;

namespace {

// Indexed by the enumerator's value in both directions, so the order must stay that of
// `TrackScope`.
constexpr std::array<std::string_view, 2> scopeNames{"file", "folder"};

// From strict to loose; only the first looks at the number, so a key survives remuxing.
using Test = bool (*)(const TrackKey&, const MediaTrack&);
constexpr std::array<Test, 5> matchingPasses{
    [](const TrackKey& key, const MediaTrack& track) {
        return track.number == key.number && track.language == key.language && track.name == key.name;
    },
    [](const TrackKey& key, const MediaTrack& track) {
        return track.codec == key.codec && track.language == key.language && track.name == key.name;
    },
    [](const TrackKey& key, const MediaTrack& track) {
        return track.language == key.language && track.name == key.name;
    },
    [](const TrackKey& key, const MediaTrack& track) {
        return track.language == key.language && track.codec == key.codec;
    },
    [](const TrackKey& key, const MediaTrack& track) { return track.language == key.language; },
};

}  // namespace

std::optional<MediaTrack> TrackKey::match(const std::vector<MediaTrack>& tracks) const {
    // The passes are the outer loop, so a strict match late in the list beats a loose one early in
    // it: for a key with number 3, "en" and "Main", that very track wins over an earlier "en"
    // track of another name. Within a pass the first track wins. Each pass compares the language,
    // so a key without one matches just tracks without one.
    for (const auto test : matchingPasses)
        for (const auto& track : tracks)
            if (test(*this, track))
                return track;
    return std::nullopt;
}

std::string_view rawValue(TrackScope scope) { return scopeNames[static_cast<std::size_t>(scope)]; }

std::optional<TrackScope> trackScopeFromRawValue(std::string_view rawValue) {
    for (std::size_t index = 0; index < scopeNames.size(); ++index)
        if (scopeNames[index] == rawValue)
            return static_cast<TrackScope>(index);
    return std::nullopt;
}

// ---- The stored form ----

void to_json(Json& json, const TrackKey& key) {
    json = Json::object();
    json["number"] = key.number;
    if (key.language)
        json["language"] = *key.language;
    if (key.name)
        json["name"] = *key.name;
    json["codec"] = key.codec;
}

void from_json(const Json& json, TrackKey& key) {
    JsonCoding::requireObject(json);
    key = TrackKey(JsonCoding::requireInt(json, "number"), JsonCoding::requireStringIfPresent(json, "language"),
                   JsonCoding::requireStringIfPresent(json, "name"), JsonCoding::requireString(json, "codec"));
}

namespace {

Json encodeSubtitles(const TrackChoice::Subtitles& subtitles) {
    if (const auto* key = std::get_if<TrackKey>(&subtitles))
        return JsonCoding::encodeUnlabelledCase("track", Json(*key));
    return JsonCoding::encodeCase(std::holds_alternative<TrackChoice::Off>(subtitles) ? "off" : "automatic");
}

TrackChoice::Subtitles decodeSubtitles(const Json& json) {
    const auto decoded = JsonCoding::requireCase(json, {"track", "automatic", "off"});
    if (decoded.name == "track")
        return JsonCoding::requireUnlabelled(*decoded.payload).get<TrackKey>();
    // A case without values still holds an object, as the writer leaves it.
    JsonCoding::requireObject(*decoded.payload);
    if (decoded.name == "off")
        return TrackChoice::Off{};
    // `requireCase` lets no other name through, so what remains is "automatic".
    return TrackChoice::Automatic{};
}

}  // namespace

void to_json(Json& json, const TrackChoice& choice) {
    json = Json::object();
    if (choice.audio)
        json["audio"] = *choice.audio;
    json["subtitles"] = encodeSubtitles(choice.subtitles);
    if (choice.subtitleDelay)
        json["subtitleDelay"] = *choice.subtitleDelay;
    if (choice.title)
        json["title"] = *choice.title;
}

void from_json(const Json& json, TrackChoice& choice) {
    JsonCoding::requireObject(json);
    TrackChoice decoded;
    // A null counts as absent, but a value that is present must decode as a key or the whole
    // choice fails.
    if (const auto audio = json.find("audio"); audio != json.end() && !audio->is_null())
        decoded.audio = audio->get<TrackKey>();
    decoded.subtitles = decodeSubtitles(JsonCoding::requireMember(json, "subtitles"));
    decoded.subtitleDelay = JsonCoding::requireDoubleIfPresent(json, "subtitleDelay");
    decoded.title = JsonCoding::requireIntIfPresent(json, "title");
    choice = std::move(decoded);
}

}  // namespace vistagon
