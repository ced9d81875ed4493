#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "RemoteProtocol/RemoteAnswers.h"
#include "RemoteProtocol/RemoteCommand.h"

// What a phone can browse and choose: the library, and the tracks of what one TV plays.
namespace vistagon::remote {

struct RemoteVideo {
    std::string id;
    std::string title;
    std::optional<std::string> episode;
    /// The folder holding the video, relative to its library folder; nothing at the top.
    std::optional<std::string> subfolder;
    std::optional<double> duration;
    /// How much has been watched, 0 to 1.
    std::optional<double> progress;
    bool watched = false;
    bool operator==(const RemoteVideo&) const = default;
};

struct RemoteLibraryFolder {
    std::string id;
    std::string name;
    std::vector<RemoteVideo> videos;
    bool operator==(const RemoteLibraryFolder&) const = default;
};

struct RemoteLibrary {
    std::int64_t revision = 0;
    std::vector<RemoteLibraryFolder> folders;
    /// Video identifiers only; `video(id)` resolves them.
    std::vector<std::string> continueWatching;
    /// Always written; a missing or null list reads as empty.
    std::vector<RemoteVideo> streams;

    /// The first video with that identifier in the folders, in order, else in the streams.
    std::optional<RemoteVideo> video(std::string_view id) const;

    bool operator==(const RemoteLibrary&) const = default;
};

struct RemoteTrack {
    std::int64_t id = 0;
    std::optional<std::string> language;
    std::string format;
    std::optional<std::string> name;
    bool external = false;
    bool playable = false;
    bool operator==(const RemoteTrack&) const = default;
};

struct RemoteTracks {
    std::vector<RemoteTrack> audio;
    std::vector<RemoteTrack> subtitles;
    std::optional<std::int64_t> selectedAudio;
    RemoteSubtitleChoice selectedSubtitles;
    RemoteTrackScope scope = RemoteTrackScope::video;
    std::string folderName;
    std::optional<RemoteAudioNote> audioNote;
    bool operator==(const RemoteTracks&) const = default;
};

void to_json(Json& json, const RemoteVideo& video);
void from_json(const Json& json, RemoteVideo& video);
void to_json(Json& json, const RemoteLibraryFolder& folder);
void from_json(const Json& json, RemoteLibraryFolder& folder);
void to_json(Json& json, const RemoteLibrary& library);
void from_json(const Json& json, RemoteLibrary& library);
void to_json(Json& json, const RemoteTrack& track);
void from_json(const Json& json, RemoteTrack& track);
void to_json(Json& json, const RemoteTracks& tracks);
void from_json(const Json& json, RemoteTracks& tracks);

}  // namespace vistagon::remote
