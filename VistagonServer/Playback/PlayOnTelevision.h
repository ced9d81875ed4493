#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include <boost/asio/awaitable.hpp>

#include "Platform/Clock.h"
#include "VistagonServer/Playback/PlaybackResult.h"
#include "VistagonServer/Playback/PlaybackResumeStore.h"
#include "VistagonServer/Server/MediaServer.h"
#include "VistagonServer/Television/Television.h"

// Starting videos on a TV through the media server: the operations the running media server builds on.
namespace vistagon {

class Defaults;
class PlaybackMonitor;

/// What the play operations work with: the started server's registries, the playback monitor (and through it the
/// resume store), the clock of every wait and the defaults the TV capabilities are read from.
struct PlaybackContext {
    server::MediaServer server;
    std::shared_ptr<PlaybackMonitor> monitor;
    Clock* clock = &SystemClock::shared();
    /// Never null when a play operation runs.
    Defaults* defaults = nullptr;
};

/// How far a TV's reported position may lie from the saved one, in seconds, and still count as resumed.
inline constexpr std::int64_t resumeTolerance = 10;

/// The resume step's outcome and the lowest position the monitor may save (the saved one while unconfirmed).
struct ResumeOutcome {
    PlaybackResult result;
    std::int64_t minimumPosition = 0;
};

/// Plays video `videoID` (catalogue 1…n, or a dropped video) on `television`: ends its monitoring, stops it, drops
/// its slideshow stream and relay, prepares the subtitles, starts the video and confirms it, moves it to the saved
/// position unless `fromStart`, and hands it to the monitor. `restart` (a track change) keeps the saved position
/// when playing from the start. Runs on the caller's executor; cancelling it throws `operation_aborted` from the
/// wait it was in (a TV already started stays started and is not monitored).
asio::awaitable<PlaybackResult> playVideo(const PlaybackContext& context, std::int64_t videoID, Television television,
                                          bool fromStart, bool restart);

/// SetAVTransportURI with `item` wrapped in a DIDL-Lite document, Play, then up to 8 polls 1.5 s apart for
/// "PLAYING": `playing`, or `awaitingPlayback` (logged) when it never came. Throws the errors of the two actions.
asio::awaitable<PlaybackResult> startOnRenderer(const PlaybackContext& context, std::string url, std::string item,
                                                Television television);

/// Moves a started TV to `saved` and verifies it (within 10 s, 5 samples 0.75 s apart); every failure is a
/// `resumeUnavailable` with its reason. Throws only cancellation.
asio::awaitable<ResumeOutcome> resumeAfterStart(const PlaybackContext& context, std::optional<ResumePosition> saved,
                                                PlaybackResult start, std::string url, Television television);

/// The arguments of SetAVTransportURI: the URL and the whole DIDL-Lite document, each escaped once more.
std::string setAVTransportURIArguments(std::string_view url, std::string_view document);

/// Closes and forgets what the server still streams to the TV: its slideshow stream and its HLS relay.
void dropStreams(const server::MediaServer& server, const Television& television);

/// Removes the video's saved position (a play from the start), through the monitor's store worker; a failure leaves it
/// for the monitor to overwrite.
asio::awaitable<void> forgetPosition(const PlaybackContext& context, const VideoURL& video);

}  // namespace vistagon
