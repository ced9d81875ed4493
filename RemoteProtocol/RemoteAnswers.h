#pragma once

#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "RemoteProtocol/ListeningState.h"
#include "RemoteProtocol/RemoteCoding.h"

// What the server answers to commands, uploads and position requests, and the note on a TV's sound.
namespace vistagon::remote {

/// The answer to a TV or library command: the sentence that reports its outcome, if any.
struct RemoteCommandResult {
    std::optional<std::string> message;
    bool operator==(const RemoteCommandResult&) const = default;
};

void to_json(Json& json, const RemoteCommandResult& result);
void from_json(const Json& json, RemoteCommandResult& result);

/// The answer to an upload.
struct RemoteMediaUpload {
    enum class Kind { photo, video };

    std::string mediaID;
    Kind kind = Kind::photo;
    bool operator==(const RemoteMediaUpload&) const = default;

    /// The accepted content types (lower case, without parameters) and the kind of each.
    static const std::map<std::string, Kind, std::less<>>& kinds();
    /// The kind of a Content-Type header value ("IMAGE/JPEG; charset=x" counts as "image/jpeg"); nothing for
    /// a type that is not accepted.
    static std::optional<Kind> kindOfContentType(std::string_view contentType);
};

std::string_view rawValue(RemoteMediaUpload::Kind kind);
std::optional<RemoteMediaUpload::Kind> mediaKindFromRaw(std::string_view text);
void to_json(Json& json, RemoteMediaUpload::Kind kind);
void from_json(const Json& json, RemoteMediaUpload::Kind& kind);
void to_json(Json& json, const RemoteMediaUpload& upload);
void from_json(const Json& json, RemoteMediaUpload& upload);

/// The answer to the position request of a phone that listens to a TV.
struct RemoteListeningPosition {
    ListeningState state = ListeningState::stopped;
    std::optional<std::string> content;
    std::optional<double> position;
    /// Seconds either way around `position`.
    std::optional<double> uncertainty;
    bool operator==(const RemoteListeningPosition&) const = default;
};

void to_json(Json& json, const RemoteListeningPosition& position);
void from_json(const Json& json, RemoteListeningPosition& position);

/// How a TV plays the chosen audio track when it cannot play its format.
struct RemoteAudioNote {
    struct Converted {
        std::string format;
        bool operator==(const Converted&) const = default;
    };
    struct Substituted {
        std::string format;
        std::int64_t track = 0;
        bool operator==(const Substituted&) const = default;
    };
    struct Unplayable {
        std::string format;
        bool operator==(const Unplayable&) const = default;
    };
    std::variant<Converted, Substituted, Unplayable> value;
    bool operator==(const RemoteAudioNote&) const = default;
};

void to_json(Json& json, const RemoteAudioNote& note);
void from_json(const Json& json, RemoteAudioNote& note);

}  // namespace vistagon::remote
