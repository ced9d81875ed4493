/*
 * Translates between the Cast client's media values and the receiver's JSON. Outgoing, a media
 * item and its subtitle tracks become a load payload, with optional fields left out when unset.
 * Incoming, small helpers look up a member and check its type before reading it, so a missing or
 * mistyped field becomes an empty value or a default instead of an exception.
 */
#include "VistagonServer/Television/CastMedia.h"

#include <array>
#include <utility>

#include "VistagonServer/Television/CastMessage.h"

namespace vistagon {

namespace {

using Json = nlohmann::json;

// Receiver names of the player states and idle reasons, in the order of the enumerations.
constexpr std::array<std::string_view, 4> playerStateNames = {"IDLE", "PLAYING", "PAUSED", "BUFFERING"};
constexpr std::array<std::string_view, 4> idleReasonNames = {"FINISHED", "CANCELLED", "INTERRUPTED", "ERROR"};

// The position of the matching name is cast straight to the enumeration: "PAUSED" is at index 2
// and gives paused. Names and enumerators must therefore be changed together and in the same
// order. The match is exact and case-sensitive, and an unknown text gives none.
template <typename Enum, std::size_t count>
std::optional<Enum> named(const std::array<std::string_view, count>& names, std::string_view text) {
    for (std::size_t index = 0; index < count; ++index) {
        if (names[index] == text)
            return static_cast<Enum>(index);
    }
    return std::nullopt;
}

// The result points into the given object and is valid only as long as that object is. A key
// present with a JSON null gives a non-null pointer, so callers still check the type.
const Json* member(const Json& object, std::string_view key) {
    if (!object.is_object())
        return nullptr;
    const auto found = object.find(key);
    return found == object.end() ? nullptr : &*found;
}

std::optional<double> numberValue(const Json* value) {
    // Integers pass too, so 12 reads as 12.0. Without the check, get would throw on another type.
    if (!value || !value->is_number())
        return std::nullopt;
    return value->get<double>();
}

std::optional<std::string> textValue(const Json* value) {
    if (!value || !value->is_string())
        return std::nullopt;
    return value->get<std::string>();
}

}  // namespace

Json CastTextTrack::loadEntry() const {
    Json track{{"trackId", id},
               {"type", "TEXT"},
               {"subtype", "SUBTITLES"},
               {"trackContentId", url},
               {"trackContentType", "text/vtt"}};
    if (language)
        track["language"] = *language;
    if (name)
        track["name"] = *name;
    return track;
}

Json CastMedia::loadPayload(double startingAt) const {
    Json media{{"contentId", url},
               {"contentType", contentType},
               {"streamType", "BUFFERED"},
               {"metadata", {{"metadataType", 0}, {"title", title}}}};
    if (duration)
        media["duration"] = *duration;
    if (!subtitles.empty()) {
        auto tracks = Json::array();
        for (const auto& track : subtitles)
            tracks.push_back(track.loadEntry());
        media["tracks"] = std::move(tracks);
    }
    Json payload{{"type", "LOAD"}, {"media", std::move(media)}, {"autoplay", true}, {"currentTime", startingAt}};
    // The receiver takes a list of ids, so track 2 is sent as [2]. The id goes out as given,
    // without being compared with the tracks above.
    if (activeSubtitle)
        payload["activeTrackIds"] = Json::array({*activeSubtitle});
    return payload;
}

std::optional<CastMediaStatus::PlayerState> CastMediaStatus::playerState(std::string_view text) {
    return named<PlayerState>(playerStateNames, text);
}

std::optional<CastMediaStatus::IdleReason> CastMediaStatus::idleReasonNamed(std::string_view text) {
    return named<IdleReason>(idleReasonNames, text);
}

std::string_view CastMediaStatus::name(PlayerState state) { return playerStateNames[static_cast<std::size_t>(state)]; }

std::optional<CastMediaStatus> CastMediaStatus::entry(const Json& entry) {
    const auto* sessionID = member(entry, "mediaSessionId");
    const auto session = sessionID ? CastMessage::wholeNumber(*sessionID) : std::nullopt;
    const auto stateText = textValue(member(entry, "playerState"));
    const auto state = stateText ? playerState(*stateText) : std::nullopt;
    // The session id and the state are the two fields an entry cannot do without; the rest fall
    // back to defaults.
    if (!session || !state)
        return std::nullopt;
    CastMediaStatus status;
    status.mediaSessionID = *session;
    status.state = *state;
    // An unknown reason leaves the field empty but keeps the entry, unlike an unknown player
    // state.
    if (const auto reason = textValue(member(entry, "idleReason")))
        status.idleReason = idleReasonNamed(*reason);
    status.currentTime = numberValue(member(entry, "currentTime")).value_or(0);
    if (const auto* media = member(entry, "media"); media && media->is_object()) {
        status.duration = numberValue(member(*media, "duration"));
        status.contentID = textValue(member(*media, "contentId"));
    }
    return status;
}

std::optional<CastMediaStatus> CastMediaStatus::first(const std::optional<Json>& message) {
    const auto* entries = message ? member(*message, "status") : nullptr;
    if (!entries || !entries->is_array())
        return std::nullopt;
    // Unreadable entries are skipped rather than ending the search, so a bad entry followed by a
    // good one gives the good one.
    for (const auto& candidate : *entries) {
        if (auto status = entry(candidate))
            return status;
    }
    return std::nullopt;
}

std::optional<CastVolume> CastVolume::fromReceiverStatus(const std::optional<Json>& message) {
    const auto* status = message ? member(*message, "status") : nullptr;
    const auto* volume = status && status->is_object() ? member(*status, "volume") : nullptr;
    if (!volume || !volume->is_object())
        return std::nullopt;
    const auto* muted = member(*volume, "muted");
    // Only a JSON true counts as muted; the text "true" reads as false. The level is passed on
    // without being limited to a range.
    return CastVolume{numberValue(member(*volume, "level")).value_or(0),
                      muted && muted->is_boolean() && muted->get<bool>()};
}

}  // namespace vistagon
