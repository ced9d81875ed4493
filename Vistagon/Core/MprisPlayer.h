#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "Platform/Clock.h"
#include "Vistagon/Core/NowPlaying.h"

namespace vistagon {

/// The decisions behind the desktop's media-player object on the session bus (MPRIS): what it publishes of the Now
/// Playing item, which of its properties a new item changes, and which handler a call runs. Plain values; the bus
/// adapter in the desktop module only carries them.
namespace MprisPlayer {

inline constexpr std::string_view busName = "org.mpris.MediaPlayer2.vistagon";
inline constexpr std::string_view objectPath = "/org/mpris/MediaPlayer2";
inline constexpr std::string_view identity = "Vistagon";
inline constexpr std::string_view desktopEntry = "app.norvedal.vistagon";

/// The name a second player process takes when `busName` is owned: "….instance<pid>".
std::string instanceBusName(std::int64_t pid);

/// Where the item stands at `now`, in seconds: `position`, plus the time since `sampledAt` while playing (a sample
/// from the future adds nothing), capped at a known duration.
double elapsedSeconds(const NowPlaying::Item& item, WallTime now);
/// The same in microseconds, truncated; 0 without an item.
std::int64_t positionMicroseconds(const std::optional<NowPlaying::Item>& item, WallTime now);

/// The player's "Can…" properties.
struct Commands {
    bool canPlay = false;
    bool canPause = false;
    bool canSeek = false;
    bool canGoPrevious = false;
    bool canGoNext = false;
    /// Always: a player that says it cannot be controlled is hidden by some desktops.
    bool canControl = true;

    bool operator==(const Commands&) const = default;
};
Commands commands(const std::optional<NowPlaying::Item>& item);

/// Whether two items show the same track: the same TV, title and file. A new sample of the same video is not a new
/// track, so a client's position request made a moment ago still applies.
bool sameTrack(const NowPlaying::Item& a, const NowPlaying::Item& b);

/// Hands out the track ids: a new object path for each new track, the same one while the track stays.
class TrackIds {
public:
    /// The id of `item`'s track ("/app/norvedal/vistagon/track/N"); empty without an item.
    std::string idOf(const std::optional<NowPlaying::Item>& item);

private:
    std::optional<NowPlaying::Item> last_;
    std::uint64_t number_ = 0;
    std::string current_;
};

/// The metadata of a track: the map is empty without one.
struct Metadata {
    std::string trackId;
    /// Always valid UTF-8 (the bus refuses anything else).
    std::string title;
    std::optional<std::int64_t> lengthMicroseconds;
    std::optional<std::string> artURL;

    bool operator==(const Metadata&) const = default;
};

/// What the player publishes, but the position, which is computed when read.
struct State {
    /// "Playing", "Paused" or "Stopped".
    std::string playbackStatus = "Stopped";
    std::optional<Metadata> metadata;
    Commands commands;

    bool operator==(const State&) const = default;
};

State state(const std::optional<NowPlaying::Item>& item, const std::string& trackId,
            const std::optional<std::string>& artURL);

/// The names of the player's properties that differ between two states, in a fixed order; none for equal states.
std::vector<std::string> changedProperties(const State& before, const State& after);

/// A method call of the player.
struct Call {
    enum class Method { play, pause, playPause, stop, next, previous, seek, setPosition };
    Method method = Method::playPause;
    /// `Seek`'s offset or `SetPosition`'s position.
    std::int64_t microseconds = 0;
    /// `SetPosition`'s track.
    std::string trackId;
};

/// Runs `call` on `handlers` when there are an item and handlers and the item offers it (a player has no disabled
/// methods: one the item does not offer is ignored); whether a handler ran. Offsets and positions go in whole
/// seconds, truncated; a `SetPosition` for another track than `currentTrackId` is ignored.
bool run(const Call& call, const std::optional<NowPlaying::Item>& item, std::string_view currentTrackId,
         const std::optional<NowPlaying::Handlers>& handlers);

}  // namespace MprisPlayer

}  // namespace vistagon
