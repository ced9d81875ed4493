#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "VistagonServer/Library/LibraryGroup.h"
#include "VistagonServer/Media/TelevisionPlaybackState.h"
#include "VistagonServer/Playback/VideoURL.h"
#include "VistagonServer/Television/TelevisionPlayback.h"

namespace vistagon {

class TelevisionsModel;
struct Television;

/// What a TV's tile is built from: its last sample, what the running media server says of the sample's media URL,
/// and the model's tables for the TV. Plain values, gathered by `tileFacts` each time the tile is drawn.
struct TileFacts {
    /// None before the first sample, and after a refresh that failed.
    std::optional<TelevisionPlayback> sample;

    // The running server's lookups of the media URL; all empty while no server runs.
    std::optional<std::filesystem::path> servedFile;
    std::optional<std::string> serverTitle;
    bool recordedRelay = false;
    /// The HLS link behind a relay of a recorded playlist.
    std::optional<std::string> recordedRelayLink;
    /// One of the server's photos, or a slideshow stream that still exists.
    bool photo = false;
    bool slideshowStream = false;
    /// The video the TV fetches from the server on its own, from its own menu; asked only while the sample names no
    /// media URL and the TV is not active.
    std::optional<std::filesystem::path> menuVideo;
    /// The previous and next files of the served file's library group; asked only with a served file.
    std::optional<Neighbours> neighbours;
    /// The media URL is one of this computer's video URLs (at the server's address, any port).
    bool ours = false;

    bool busy = false;
    bool hasPhotoQueue = false;
    /// The model's slideshow names this TV.
    bool slideshowHere = false;
    /// The photo queue's current item is a video, and it is the served file.
    bool queueVideoServed = false;
    bool hasResumeOffer = false;
    bool hasUpNext = false;
    bool hasSleepTimer = false;
    bool customName = false;
    /// A remembered TV that no search found now.
    bool missing = false;
    std::size_t libraryVideoCount = 0;
    bool hasRecentStreams = false;
};

/// The TV's last sample in the model; none before the first.
std::optional<TelevisionPlayback> lastSample(const TelevisionsModel& model, const std::string& deviceURL);

/// Gathers the facts of `television` from the model and its running server, on the model's executor.
TileFacts tileFacts(const TelevisionsModel& model, const Television& television);

/// The one row under the header that shows the TV's controls.
enum class TileControlRow { none, photos, transport, resumeOffer };

/// The status badge: its text, its symbol, and whether it takes the green "playing" tint.
struct TileBadge {
    std::string text;
    std::string symbol;
    bool playing = false;

    bool operator==(const TileBadge&) const = default;
};

/// Everything a tile shows, derived from its facts.
struct TileState {
    /// Unknown without a sample.
    TelevisionPlaybackState state = TelevisionPlaybackState::unknown;
    /// Playing, paused or loading.
    bool active = false;
    /// The sample has a duration and the video is this computer's or a recorded stream's.
    bool seekable = false;
    /// Active, or the TV plays a video from its own menu.
    bool showsMedia = false;
    /// What the preview frame and the slider's bubble show frames of: the served file, else this computer's video
    /// URL, else a recorded relay's link, else the menu video.
    std::optional<VideoURL> currentFile;

    // Header.
    TileBadge badge;
    std::optional<std::string> hint;
    /// The preview frame: its source (the current file, while the tile shows media) and second.
    std::optional<VideoURL> preview;
    std::int64_t previewSecond = 0;
    std::optional<std::string> title;
    /// A click on the header opens the file panel (otherwise it does nothing).
    bool headerChoosesFile = false;
    bool headerEnabled = true;
    /// Context menu: "Use the TV’s Own Name" and "Forget This TV".
    bool offersOwnName = false;
    bool offersForget = false;

    // Rows.
    bool showsSlider = false;
    std::int64_t duration = 0;
    bool sliderEnabled = true;
    TileControlRow controlRow = TileControlRow::none;
    bool showsUpNext = false;
    bool showsBottomBar = true;
    bool bottomBarEnabled = true;
    bool libraryEnabled = true;
    bool showsSleepTimer = false;
};

/// The tile of a TV with these facts. Pure.
TileState tileState(const TileFacts& facts);

/// The badge words of a state: "Playing", "Paused", "Stopped", "Loading…", "Ready", "Checking status…",
/// "Unavailable".
std::string statusText(TelevisionPlaybackState state);

/// Whether a TV in this state counts as playing something: playing, paused or loading.
bool isActive(TelevisionPlaybackState state);

/// The pointer entered the TV's tile: the TV becomes the one the media keys and Now Playing act on.
void enterTile(TelevisionsModel& model, const Television& television);

}  // namespace vistagon
