/*
 * Converts the server's answers to and from JSON: command results, uploads, listening positions
 * and audio notes. It also maps upload content types to a media kind. Plain structures become
 * objects with named fields, while an audio note is a variant whose tag names the case and decides
 * which fields are read back.
 */
#include "RemoteProtocol/RemoteAnswers.h"

#include "Platform/Text.h"
#include "RemoteProtocol/detail/CodingSupport.h"

namespace vistagon::remote {

using namespace JsonCoding;

void to_json(Json& json, const RemoteCommandResult& result) {
    json = Json::object();
    detail::putIfPresent(json, "message", result.message);
}

void from_json(const Json& json, RemoteCommandResult& result) {
    requireObject(json);
    result.message = requireStringIfPresent(json, "message");
}

namespace {
// These are the names used in JSON; the content types of uploads have a separate table in kinds().
constexpr detail::RawValues<RemoteMediaUpload::Kind, 2> mediaKinds{{{
    {RemoteMediaUpload::Kind::photo, "photo"},
    {RemoteMediaUpload::Kind::video, "video"},
}}};
}  // namespace

const std::map<std::string, RemoteMediaUpload::Kind, std::less<>>& RemoteMediaUpload::kinds() {
    // Built once, on the first call, and constant afterwards, so threads can share the returned
    // reference.
    static const std::map<std::string, Kind, std::less<>> table{
        {"image/jpeg", Kind::photo}, {"image/heic", Kind::photo},      {"image/heif", Kind::photo},
        {"image/png", Kind::photo},  {"video/quicktime", Kind::video}, {"video/mp4", Kind::video},
    };
    return table;
}

std::optional<RemoteMediaUpload::Kind> RemoteMediaUpload::kindOfContentType(std::string_view contentType) {
    // Parameters are cut off before trimming: "Video/MP4 ; x=1" becomes "Video/MP4 ", then
    // "Video/MP4", and in lower case finds Kind::video. Without a ";" the find gives npos and the
    // whole text is used.
    const auto type = text::trimmed(contentType.substr(0, contentType.find(';')));
    const auto found = kinds().find(text::asciiLowercased(type));
    if (found == kinds().end())
        return std::nullopt;
    return found->second;
}

std::string_view rawValue(RemoteMediaUpload::Kind kind) { return mediaKinds.raw(kind); }
std::optional<RemoteMediaUpload::Kind> mediaKindFromRaw(std::string_view text) { return mediaKinds.find(text); }
void to_json(Json& json, RemoteMediaUpload::Kind kind) { json = rawValue(kind); }
void from_json(const Json& json, RemoteMediaUpload::Kind& kind) { kind = mediaKinds.require(json, "media kind"); }

void to_json(Json& json, const RemoteMediaUpload& upload) {
    json = Json::object();
    json["mediaID"] = upload.mediaID;
    json["kind"] = rawValue(upload.kind);
}

// Both fields are required, though the structure itself has a default kind.
void from_json(const Json& json, RemoteMediaUpload& upload) {
    requireObject(json);
    upload.mediaID = requireString(json, "mediaID");
    upload.kind = detail::require<RemoteMediaUpload::Kind>(json, "kind");
}

void to_json(Json& json, const RemoteListeningPosition& position) {
    json = Json::object();
    json["state"] = rawValue(position.state);
    detail::putIfPresent(json, "content", position.content);
    detail::putIfPresent(json, "position", position.position);
    detail::putIfPresent(json, "uncertainty", position.uncertainty);
}

// Only the state is required. The other three are read independently, so a position may come
// without an uncertainty.
void from_json(const Json& json, RemoteListeningPosition& position) {
    requireObject(json);
    position.state = detail::require<ListeningState>(json, "state");
    position.content = requireStringIfPresent(json, "content");
    position.position = requireDoubleIfPresent(json, "position");
    position.uncertainty = requireDoubleIfPresent(json, "uncertainty");
}

void to_json(Json& json, const RemoteAudioNote& note) {
    std::visit(
        [&](const auto& each) {
            using Case = std::decay_t<decltype(each)>;
            // The last branch takes whatever is not named above it, so a new case in the variant
            // needs its own branch here or it would be written as "unplayable".
            if constexpr (std::is_same_v<Case, RemoteAudioNote::Converted>) {
                json = detail::tagged("converted");
            } else if constexpr (std::is_same_v<Case, RemoteAudioNote::Substituted>) {
                json = detail::tagged("substituted");
                json["track"] = each.track;
            } else {
                json = detail::tagged("unplayable");
            }
            // Has to follow the branches, because each assigns `json` anew and would discard a
            // format set earlier. The three cases all have this field.
            json["format"] = each.format;
        },
        note.value);
}

void from_json(const Json& json, RemoteAudioNote& note) {
    // The tag is read first because it decides the other fields: "track" is required for
    // "substituted" alone. An unknown tag throws, so `note` is left as it was.
    const auto tag = detail::requireTag(json);
    if (tag == "converted")
        note.value = RemoteAudioNote::Converted{requireString(json, "format")};
    else if (tag == "substituted")
        note.value = RemoteAudioNote::Substituted{requireString(json, "format"), requireInt(json, "track")};
    else if (tag == "unplayable")
        note.value = RemoteAudioNote::Unplayable{requireString(json, "format")};
    else
        throw UnknownTypeError(tag);
}

}  // namespace vistagon::remote
