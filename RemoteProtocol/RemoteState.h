#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "RemoteProtocol/RemoteCommand.h"

// The picture of the server's TVs that paired phones receive.
namespace vistagon::remote {

/// One timestamped sample of what a TV plays.
struct RemotePlayback {
    enum class State { playing, paused, loading, stopped };

    State state = State::stopped;
    std::optional<std::string> videoID;
    std::string title;
    std::optional<double> position;
    std::optional<double> duration;
    /// The moment `position` was true.
    Date sampledAt;
    bool hasTracks = false;

    /// The position at `now`: the sample's position, advanced by the time since `sampledAt` while playing (never
    /// backwards), capped at the duration when one is known. Nothing without a position.
    std::optional<double> positionAt(Date now) const;

    bool operator==(const RemotePlayback&) const = default;
};

std::string_view rawValue(RemotePlayback::State state);
std::optional<RemotePlayback::State> playbackStateFromRaw(std::string_view text);
void to_json(Json& json, RemotePlayback::State state);
void from_json(const Json& json, RemotePlayback::State& state);

/// A TV's volume on the 0 to 100 scale.
struct RemoteVolume {
    std::int64_t level = 0;
    bool muted = false;
    bool operator==(const RemoteVolume&) const = default;
};

/// One entry of a TV's Up Next queue.
struct RemoteQueueItem {
    std::string videoID;
    std::string title;
    std::optional<std::string> episode;
    bool operator==(const RemoteQueueItem&) const = default;
};

struct RemoteTelevision {
    std::string id;
    std::string name;
    bool available = false;
    bool supportsVolume = false;
    std::optional<RemotePlayback> playback;
    std::optional<RemoteVolume> volume;
    std::vector<RemoteQueueItem> queue;
    std::optional<RemoteSleepTimer> sleepTimer;
    bool operator==(const RemoteTelevision&) const = default;
};

struct RemoteState {
    std::vector<RemoteTelevision> televisions;
    std::int64_t libraryRevision = 0;
    bool operator==(const RemoteState&) const = default;
};

void to_json(Json& json, const RemotePlayback& playback);
void from_json(const Json& json, RemotePlayback& playback);
void to_json(Json& json, const RemoteVolume& volume);
void from_json(const Json& json, RemoteVolume& volume);
void to_json(Json& json, const RemoteQueueItem& item);
void from_json(const Json& json, RemoteQueueItem& item);
void to_json(Json& json, const RemoteTelevision& television);
void from_json(const Json& json, RemoteTelevision& television);
void to_json(Json& json, const RemoteState& state);
void from_json(const Json& json, RemoteState& state);

}  // namespace vistagon::remote
