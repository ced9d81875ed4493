#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "RemoteProtocol/RemoteCoding.h"

// The commands a phone sends and the choices they carry. Every choice type is written as one flat JSON object
// whose "type" holds the case's tag, with the case's values beside it; an unknown tag fails to decode with
// `UnknownTypeError`.
namespace vistagon::remote {

/// Which subtitles a track choice asks for.
struct RemoteSubtitleChoice {
    struct Automatic {
        bool operator==(const Automatic&) const = default;
    };
    struct Off {
        bool operator==(const Off&) const = default;
    };
    struct Track {
        std::int64_t id = 0;
        bool operator==(const Track&) const = default;
    };
    std::variant<Automatic, Off, Track> value;

    static RemoteSubtitleChoice automatic() { return {Automatic{}}; }
    static RemoteSubtitleChoice off() { return {Off{}}; }
    static RemoteSubtitleChoice track(std::int64_t id) { return {Track{id}}; }
    bool operator==(const RemoteSubtitleChoice&) const = default;
};

void to_json(Json& json, const RemoteSubtitleChoice& choice);
void from_json(const Json& json, RemoteSubtitleChoice& choice);

/// For which videos a track choice holds. In JSON a bare string.
enum class RemoteTrackScope { video, folder };

std::string_view rawValue(RemoteTrackScope scope);
std::optional<RemoteTrackScope> trackScopeFromRaw(std::string_view text);
void to_json(Json& json, RemoteTrackScope scope);
void from_json(const Json& json, RemoteTrackScope& scope);

/// A TV's running sleep timer: at a moment, or at the end of the current video.
struct RemoteSleepTimer {
    struct At {
        Date date;
        bool operator==(const At&) const = default;
    };
    struct EndOfVideo {
        bool operator==(const EndOfVideo&) const = default;
    };
    std::variant<At, EndOfVideo> value;

    static RemoteSleepTimer at(Date date) { return {At{date}}; }
    static RemoteSleepTimer endOfVideo() { return {EndOfVideo{}}; }
    bool operator==(const RemoteSleepTimer&) const = default;
};

void to_json(Json& json, const RemoteSleepTimer& timer);
void from_json(const Json& json, RemoteSleepTimer& timer);

/// The cases of `RemoteCommand`, one struct each.
namespace command {
// No default member initializers in the first case of a choice: g++ would then refuse the choice's default
// constructor inside its enclosing class.
struct Play {
    std::string videoID;
    bool fromStart;
    bool operator==(const Play&) const = default;
};
struct Pause {
    bool operator==(const Pause&) const = default;
};
struct Resume {
    bool operator==(const Resume&) const = default;
};
struct Stop {
    bool operator==(const Stop&) const = default;
};
struct Seek {
    double to = 0;
    bool operator==(const Seek&) const = default;
};
struct Skip {
    double by = 0;
    bool operator==(const Skip&) const = default;
};
struct Next {
    bool operator==(const Next&) const = default;
};
struct Previous {
    bool operator==(const Previous&) const = default;
};
struct SetVolume {
    std::int64_t level = 0;
    bool operator==(const SetVolume&) const = default;
};
struct SetMuted {
    bool muted = false;
    bool operator==(const SetMuted&) const = default;
};
struct Enqueue {
    std::vector<std::string> videoIDs;
    bool operator==(const Enqueue&) const = default;
};
struct RemoveFromQueue {
    std::int64_t index = 0;
    bool operator==(const RemoveFromQueue&) const = default;
};
struct MoveInQueue {
    std::int64_t from = 0;
    std::int64_t to = 0;
    bool operator==(const MoveInQueue&) const = default;
};
struct ClearQueue {
    bool operator==(const ClearQueue&) const = default;
};
struct SetSleepTimer {
    std::int64_t minutes = 0;
    bool operator==(const SetSleepTimer&) const = default;
};
struct SetSleepTimerAtEndOfVideo {
    bool operator==(const SetSleepTimerAtEndOfVideo&) const = default;
};
struct CancelSleepTimer {
    bool operator==(const CancelSleepTimer&) const = default;
};
struct ChooseTracks {
    std::optional<std::int64_t> audio;
    RemoteSubtitleChoice subtitles;
    RemoteTrackScope scope = RemoteTrackScope::video;
    bool operator==(const ChooseTracks&) const = default;
};
struct ShowMedia {
    std::vector<std::string> mediaIDs;
    bool operator==(const ShowMedia&) const = default;
};
}  // namespace command

/// One command for a TV, posted to its command path.
struct RemoteCommand {
    /// The tags, in the order of the alternatives of `Value`.
    enum class Kind {
        play,
        pause,
        resume,
        stop,
        seek,
        skip,
        next,
        previous,
        setVolume,
        setMuted,
        enqueue,
        removeFromQueue,
        moveInQueue,
        clearQueue,
        setSleepTimer,
        setSleepTimerAtEndOfVideo,
        cancelSleepTimer,
        chooseTracks,
        showMedia,
    };
    using Value = std::variant<command::Play, command::Pause, command::Resume, command::Stop, command::Seek,
                               command::Skip, command::Next, command::Previous, command::SetVolume, command::SetMuted,
                               command::Enqueue, command::RemoveFromQueue, command::MoveInQueue, command::ClearQueue,
                               command::SetSleepTimer, command::SetSleepTimerAtEndOfVideo, command::CancelSleepTimer,
                               command::ChooseTracks, command::ShowMedia>;

    Value value;

    Kind kind() const { return static_cast<Kind>(value.index()); }
    bool operator==(const RemoteCommand&) const = default;

    static const std::array<Kind, 19>& allKinds();
};

std::string_view rawValue(RemoteCommand::Kind kind);
std::optional<RemoteCommand::Kind> commandKindFromRaw(std::string_view tag);
/// False for the kinds that change only the server's own state (queue and sleep timer), true for the others.
bool controlsTelevision(RemoteCommand::Kind kind);

void to_json(Json& json, const RemoteCommand& command);
void from_json(const Json& json, RemoteCommand& command);

/// A change to the library.
struct RemoteLibraryCommand {
    struct MarkWatched {
        std::string videoID;
        bool watched;
        bool operator==(const MarkWatched&) const = default;
    };
    std::variant<MarkWatched> value;
    bool operator==(const RemoteLibraryCommand&) const = default;
};

void to_json(Json& json, const RemoteLibraryCommand& command);
void from_json(const Json& json, RemoteLibraryCommand& command);

}  // namespace vistagon::remote
