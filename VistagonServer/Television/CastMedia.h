#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

// The values that cross a Cast session's interface, and how they read from and write to the receiver's JSON.
namespace vistagon {

/// One WebVTT subtitle track of a load.
struct CastTextTrack {
    std::int64_t id = 0;
    /// Where the receiver fetches the WebVTT file.
    std::string url;
    std::optional<std::string> language;
    std::optional<std::string> name;

    bool operator==(const CastTextTrack&) const = default;

    /// The track object of a load: "trackId", "type" "TEXT", "subtype" "SUBTITLES", "trackContentId",
    /// "trackContentType" "text/vtt", and "language" and "name" when present.
    nlohmann::json loadEntry() const;
};

/// What to load on a receiver.
struct CastMedia {
    /// The media's absolute URL: its content id.
    std::string url;
    std::string contentType;
    std::string title;
    /// Length in seconds.
    std::optional<double> duration;
    std::vector<CastTextTrack> subtitles;
    /// The id of the track shown from the start.
    std::optional<std::int64_t> activeSubtitle;

    bool operator==(const CastMedia&) const = default;

    /// The LOAD payload without its request id: buffered, autoplay, starting at `startingAt` seconds; "duration",
    /// "tracks" and "activeTrackIds" only when there is something to put there.
    nlohmann::json loadPayload(double startingAt) const;
};

/// One media status entry as the receiver reports it.
struct CastMediaStatus {
    enum class PlayerState { idle, playing, paused, buffering };
    enum class IdleReason { finished, cancelled, interrupted, error };

    std::int64_t mediaSessionID = 0;
    PlayerState state = PlayerState::idle;
    std::optional<IdleReason> idleReason;
    /// Position in seconds; 0 when the entry gives none.
    double currentTime = 0;
    std::optional<double> duration;
    std::optional<std::string> contentID;

    bool operator==(const CastMediaStatus&) const = default;

    /// An entry of a "status" array: needs an integer "mediaSessionId" and a "playerState" naming a state.
    static std::optional<CastMediaStatus> entry(const nlohmann::json& entry);
    /// The first entry of the message's "status" array that reads; none without one.
    static std::optional<CastMediaStatus> first(const std::optional<nlohmann::json>& message);

    static std::optional<PlayerState> playerState(std::string_view text);
    static std::optional<IdleReason> idleReasonNamed(std::string_view text);
    /// "IDLE", "PLAYING"…: the receiver's own names.
    static std::string_view name(PlayerState state);
};

/// The receiver's volume.
struct CastVolume {
    /// 0.0 to 1.0.
    double level = 0;
    bool muted = false;

    bool operator==(const CastVolume&) const = default;

    /// The "volume" of a receiver status (its "status" object); none when there is no such object. A missing level
    /// reads as 0, a missing mute as false.
    static std::optional<CastVolume> fromReceiverStatus(const std::optional<nlohmann::json>& message);
};

}  // namespace vistagon
