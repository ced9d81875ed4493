/*
 * Maps the TV state sent to phones to and from JSON and estimates the current playback position
 * from a timestamped sample. Decoding runs from the state down through its televisions to their
 * playback, volume, queue and sleep timer, and an exception at any depth ends the whole decode.
 * The server need not send a message for each second played, because positionAt advances the last
 * sample locally.
 */
#include "RemoteProtocol/RemoteState.h"

#include <algorithm>

#include "RemoteProtocol/detail/CodingSupport.h"

namespace vistagon::remote {

using namespace JsonCoding;

namespace {
// One table serves both directions, so writing and reading cannot disagree on a name. A new state
// needs a row here and a larger size in the template argument.
constexpr detail::RawValues<RemotePlayback::State, 4> playbackStates{{{
    {RemotePlayback::State::playing, "playing"},
    {RemotePlayback::State::paused, "paused"},
    {RemotePlayback::State::loading, "loading"},
    {RemotePlayback::State::stopped, "stopped"},
}}};
}  // namespace

// With a position of 100, a duration of 105 and a sample 12 seconds old, a playing TV gives 112,
// capped to 105; a paused one gives 100.
std::optional<double> RemotePlayback::positionAt(Date now) const {
    if (!position)
        return std::nullopt;
    double elapsed = 0;
    // Only playing advances the position; a loading TV stays at its sample. The lower bound of
    // zero covers a phone whose clock is behind the sample time: at -3 seconds the position stays
    // 100 instead of falling to 97.
    if (state == State::playing)
        elapsed = std::max(0.0, std::chrono::duration<double>(now - sampledAt).count());
    const double candidate = *position + elapsed;
    // The cap applies in every state, so a sampled position beyond the duration is lowered too.
    // Without a duration the estimate grows without limit.
    return duration ? std::min(candidate, *duration) : candidate;
}

std::string_view rawValue(RemotePlayback::State state) { return playbackStates.raw(state); }
std::optional<RemotePlayback::State> playbackStateFromRaw(std::string_view text) { return playbackStates.find(text); }
void to_json(Json& json, RemotePlayback::State state) { json = rawValue(state); }
// Text that matches no row is left to the table's require, so no fallback state is chosen here.
void from_json(const Json& json, RemotePlayback::State& state) {
    state = playbackStates.require(json, "playback state");
}

void to_json(Json& json, const RemotePlayback& playback) {
    json = Json::object();
    json["state"] = rawValue(playback.state);
    detail::putIfPresent(json, "videoID", playback.videoID);
    json["title"] = playback.title;
    detail::putIfPresent(json, "position", playback.position);
    detail::putIfPresent(json, "duration", playback.duration);
    // Position and sample time belong together: positionAt measures from this moment, so changing
    // one without the other shifts the estimate.
    json["sampledAt"] = encodeIso8601(playback.sampledAt);
    json["hasTracks"] = playback.hasTracks;
}

// The sample time is required even when no position is present, whereas position and duration may
// each be absent on their own.
void from_json(const Json& json, RemotePlayback& playback) {
    requireObject(json);
    playback.state = detail::require<RemotePlayback::State>(json, "state");
    playback.videoID = requireStringIfPresent(json, "videoID");
    playback.title = requireString(json, "title");
    playback.position = requireDoubleIfPresent(json, "position");
    playback.duration = requireDoubleIfPresent(json, "duration");
    playback.sampledAt = detail::requireDate(json, "sampledAt");
    playback.hasTracks = requireBool(json, "hasTracks");
}

void to_json(Json& json, const RemoteVolume& volume) {
    json = Json::object();
    json["level"] = volume.level;
    json["muted"] = volume.muted;
}

// The level is stored as read; the 0 to 100 scale is not enforced here.
void from_json(const Json& json, RemoteVolume& volume) {
    requireObject(json);
    volume.level = requireInt(json, "level");
    volume.muted = requireBool(json, "muted");
}

void to_json(Json& json, const RemoteQueueItem& item) {
    json = Json::object();
    json["videoID"] = item.videoID;
    json["title"] = item.title;
    detail::putIfPresent(json, "episode", item.episode);
}

void from_json(const Json& json, RemoteQueueItem& item) {
    requireObject(json);
    item.videoID = requireString(json, "videoID");
    item.title = requireString(json, "title");
    item.episode = requireStringIfPresent(json, "episode");
}

void to_json(Json& json, const RemoteTelevision& television) {
    json = Json::object();
    json["id"] = television.id;
    json["name"] = television.name;
    json["available"] = television.available;
    json["supportsVolume"] = television.supportsVolume;
    detail::putIfPresent(json, "playback", television.playback);
    detail::putIfPresent(json, "volume", television.volume);
    json["queue"] = detail::encodeList(television.queue);
    detail::putIfPresent(json, "sleepTimer", television.sleepTimer);
}

void from_json(const Json& json, RemoteTelevision& television) {
    requireObject(json);
    television.id = requireString(json, "id");
    television.name = requireString(json, "name");
    television.available = requireBool(json, "available");
    television.supportsVolume = requireBool(json, "supportsVolume");
    // Playback, volume and sleep timer may be absent, but one that is present must decode fully.
    // The queue is required, so a TV with nothing queued still needs its list.
    television.playback = detail::requireIfPresent<RemotePlayback>(json, "playback");
    television.volume = detail::requireIfPresent<RemoteVolume>(json, "volume");
    television.queue = detail::requireList<RemoteQueueItem>(json, "queue");
    television.sleepTimer = detail::requireIfPresent<RemoteSleepTimer>(json, "sleepTimer");
}

void to_json(Json& json, const RemoteState& state) {
    json = Json::object();
    json["televisions"] = detail::encodeList(state.televisions);
    // Only the revision number travels with the state; the library's contents are a separate
    // message type.
    json["libraryRevision"] = state.libraryRevision;
}

void from_json(const Json& json, RemoteState& state) {
    requireObject(json);
    state.televisions = detail::requireList<RemoteTelevision>(json, "televisions");
    state.libraryRevision = requireInt(json, "libraryRevision");
}

}  // namespace vistagon::remote
