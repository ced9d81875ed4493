/*
 * Maps the library and the track lists of a TV to and from JSON, and looks up videos by
 * identifier. Each type has a pair of functions that must agree on key names and on which fields
 * are optional. The larger types hand their lists to the list helpers, which work element by
 * element, so a change to a video's fields affects both folders and streams. Reading throws on a
 * missing required field.
 */
#include "RemoteProtocol/RemoteLibrary.h"

#include "RemoteProtocol/detail/CodingSupport.h"

namespace vistagon::remote {

using namespace JsonCoding;

// Searches linearly, folders before streams, and returns a copy, so the result stays valid when
// the library is replaced. If a folder and the streams both hold "a", the folder's entry wins; an
// unknown identifier gives nothing.
std::optional<RemoteVideo> RemoteLibrary::video(std::string_view id) const {
    for (const auto& folder : folders)
        for (const auto& each : folder.videos)
            if (each.id == id)
                return each;
    for (const auto& each : streams)
        if (each.id == id)
            return each;
    return std::nullopt;
}

// Assigning a fresh object first discards whatever the target held, so no stale key survives. The
// optional fields go through putIfPresent, matching the IfPresent readers in from_json.
void to_json(Json& json, const RemoteVideo& video) {
    json = Json::object();
    json["id"] = video.id;
    json["title"] = video.title;
    detail::putIfPresent(json, "episode", video.episode);
    detail::putIfPresent(json, "subfolder", video.subfolder);
    detail::putIfPresent(json, "duration", video.duration);
    detail::putIfPresent(json, "progress", video.progress);
    json["watched"] = video.watched;
}

// Fields are assigned one after another, so an exception leaves the earlier ones already
// overwritten; a target that failed to decode should be discarded.
void from_json(const Json& json, RemoteVideo& video) {
    requireObject(json);
    video.id = requireString(json, "id");
    video.title = requireString(json, "title");
    video.episode = requireStringIfPresent(json, "episode");
    video.subfolder = requireStringIfPresent(json, "subfolder");
    video.duration = requireDoubleIfPresent(json, "duration");
    video.progress = requireDoubleIfPresent(json, "progress");
    video.watched = requireBool(json, "watched");
}

void to_json(Json& json, const RemoteLibraryFolder& folder) {
    json = Json::object();
    json["id"] = folder.id;
    json["name"] = folder.name;
    json["videos"] = detail::encodeList(folder.videos);
}

void from_json(const Json& json, RemoteLibraryFolder& folder) {
    requireObject(json);
    folder.id = requireString(json, "id");
    folder.name = requireString(json, "name");
    folder.videos = detail::requireList<RemoteVideo>(json, "videos");
}

void to_json(Json& json, const RemoteLibrary& library) {
    json = Json::object();
    json["revision"] = library.revision;
    json["folders"] = detail::encodeList(library.folders);
    json["continueWatching"] = library.continueWatching;
    json["streams"] = detail::encodeList(library.streams);
}

void from_json(const Json& json, RemoteLibrary& library) {
    requireObject(json);
    library.revision = requireInt(json, "revision");
    library.folders = detail::requireList<RemoteLibraryFolder>(json, "folders");
    // The identifiers are not checked against the folders or streams here, so resolving one
    // through video can still give nothing.
    library.continueWatching = requireStringList(requireMember(json, "continueWatching"));
    // Older servers sent no streams; the one list that may be missing.
    const auto streams = json.find("streams");
    // Cleared before the check so that decoding into a library already in use cannot keep its old
    // streams. A missing key and an explicit null both end here with an empty list; any other
    // value must decode as a list.
    library.streams.clear();
    if (streams != json.end() && !streams->is_null())
        library.streams = detail::decodeList<RemoteVideo>(*streams);
}

void to_json(Json& json, const RemoteTrack& track) {
    json = Json::object();
    json["id"] = track.id;
    detail::putIfPresent(json, "language", track.language);
    json["format"] = track.format;
    detail::putIfPresent(json, "name", track.name);
    json["external"] = track.external;
    json["playable"] = track.playable;
}

void from_json(const Json& json, RemoteTrack& track) {
    requireObject(json);
    track.id = requireInt(json, "id");
    track.language = requireStringIfPresent(json, "language");
    track.format = requireString(json, "format");
    track.name = requireStringIfPresent(json, "name");
    track.external = requireBool(json, "external");
    track.playable = requireBool(json, "playable");
}

void to_json(Json& json, const RemoteTracks& tracks) {
    json = Json::object();
    json["audio"] = detail::encodeList(tracks.audio);
    json["subtitles"] = detail::encodeList(tracks.subtitles);
    detail::putIfPresent(json, "selectedAudio", tracks.selectedAudio);
    // Unlike the audio selection, the subtitle choice is not optional: it is written every time
    // and from_json requires it.
    json["selectedSubtitles"] = detail::encodeValue(tracks.selectedSubtitles);
    json["scope"] = rawValue(tracks.scope);
    json["folderName"] = tracks.folderName;
    detail::putIfPresent(json, "audioNote", tracks.audioNote);
}

void from_json(const Json& json, RemoteTracks& tracks) {
    requireObject(json);
    tracks.audio = detail::requireList<RemoteTrack>(json, "audio");
    tracks.subtitles = detail::requireList<RemoteTrack>(json, "subtitles");
    // The number is stored as read, without checking that an audio track in the list above has
    // that id.
    tracks.selectedAudio = requireIntIfPresent(json, "selectedAudio");
    tracks.selectedSubtitles = detail::require<RemoteSubtitleChoice>(json, "selectedSubtitles");
    tracks.scope = detail::require<RemoteTrackScope>(json, "scope");
    tracks.folderName = requireString(json, "folderName");
    tracks.audioNote = detail::requireIfPresent<RemoteAudioNote>(json, "audioNote");
}

}  // namespace vistagon::remote
