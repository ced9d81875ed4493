#pragma once

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include <boost/asio/awaitable.hpp>

#include "Platform/Clock.h"
#include "VistagonServer/Media/AudioPlan.h"
#include "VistagonServer/Media/TrackChoice.h"
#include "VistagonServer/Media/VideoPlan.h"
#include "VistagonServer/Media/VideoTracks.h"
#include "VistagonServer/Playback/FinishedVideo.h"
#include "VistagonServer/Playback/PlayOnTelevision.h"
#include "VistagonServer/Playback/PlaybackResult.h"
#include "VistagonServer/Playback/SlideshowLoop.h"
#include "VistagonServer/Server/MediaServer.h"
#include "VistagonServer/Television/TelevisionControl.h"

namespace vistagon {

template <typename T>
class AsyncChannel;
class Defaults;
class ListeningTrackers;
class PlaybackMonitor;
class PlaybackResumeStore;
class TrackChoices;
struct ListeningSound;
struct PlaybackMediaServer;
struct Television;

namespace remote {
struct RemoteListeningPosition;
}

/// A started media server as the application's television model and the MCP session hold it: the one door
/// through which videos, photos and streams reach the TVs, with the playback monitor kept in step and the resume
/// store behind it. Running from creation until the first `stop`; after that every playing operation throws the
/// stopped error (`PlaybackFileError::serverStopped`) and sends nothing, while the track and plan operations and
/// `finishedVideos` keep working.
///
/// No strand of its own: the asynchronous operations run on the caller's executor and suspend while they wait for
/// the TVs, the monitor and the server; `stopped` may be read from any thread. Cancelling the caller cancels the
/// operation (a TV already started stays started).
class RunningMediaServer {
public:
    /// Starts `configured` (its HTTP server, and its SSDP announcer when `advertising`) as `MediaServer::start` does
    /// and throws its errors. `clock` times the announcements and every wait of the playing operations and must
    /// outlive the object.
    static std::shared_ptr<RunningMediaServer> start(const PlaybackMediaServer& configured, bool advertising,
                                                     Clock& clock = SystemClock::shared());

    RunningMediaServer(std::shared_ptr<server::StartedMediaServer> started, std::shared_ptr<PlaybackMonitor> monitor,
                       TrackChoices& choices, Defaults& defaults, Clock& clock);
    ~RunningMediaServer();
    RunningMediaServer(const RunningMediaServer&) = delete;
    RunningMediaServer& operator=(const RunningMediaServer&) = delete;

    const server::MediaServer& server() const;
    PlaybackMonitor& monitor() const { return *monitor_; }
    /// The resume store the monitor saves in; null when positions are not kept.
    const std::shared_ptr<PlaybackResumeStore>& history() const;
    /// Whether an SSDP responder announces the library.
    bool advertisesLibrary() const;
    bool stopped() const { return stopped_.load(); }
    /// Who listens to which TV; shared with this computer's listening sessions, so it outlives a released server.
    const std::shared_ptr<ListeningTrackers>& listeningTrackers() const { return listeningTrackers_; }

    // ---- Playing ----

    /// Plays catalogue or dropped video `videoID`, resuming its saved position unless `fromStart`. Throws the
    /// stopped error, `PlaybackFileError::noSuchFile` for a number that names no video, the TV's errors.
    asio::awaitable<PlaybackResult> play(std::int64_t videoID, Television television, bool fromStart);
    /// Plays a file chosen anywhere (registered as a dropped video). Throws `UnsupportedVideo` for a file that is
    /// no servable video, and as above.
    asio::awaitable<PlaybackResult> play(std::filesystem::path file, Television television, bool fromStart);
    /// Shows a photo from image bytes, through the TV's slideshow stream when `inSlideshow` (and FFmpeg is there),
    /// else as a single photo. Throws `PhotoError`, the stopped error and the TV's errors.
    asio::awaitable<PlaybackResult> showPhoto(std::string data, std::string title, bool inSlideshow,
                                              Television television);
    /// As above from a photo file (jpg, jpeg, png, heic, heif, tif, tiff in any case); `PhotoError` for another.
    asio::awaitable<PlaybackResult> showPhoto(std::filesystem::path file, bool inSlideshow, Television television);
    /// Plays an HLS link; a recorded stream resumes and is monitored, a live one is not.
    asio::awaitable<PlaybackResult> playStream(std::string link, std::optional<std::string> title,
                                               Television television, bool fromStart);
    /// Pause, resume or stop, through the TV; the monitor saves the position first (and ends the TV's session
    /// for stop). Throws the stopped error and the TV's error.
    asio::awaitable<void> control(TelevisionControl command, Television television);
    /// Shows photos 0…count−1 on `television` from `start`, each for `interval`, wrapping from the last to the first
    /// without end. `show(i)` puts photo i on the TV (through `showPhoto`, as the caller likes) and answers whether the
    /// TV confirmed it. After each interval the TV must still play one of this server's photos or slideshow streams
    /// that is still served; otherwise the show ends with `playbackChanged`. Never throws; cancelling the caller ends
    /// it with `cancelled`. Runs on the caller's executor, on the server's clock.
    asio::awaitable<SlideshowEnd> runSlideshow(Television television, std::int64_t count, std::int64_t start,
                                               Clock::Duration interval,
                                               std::function<asio::awaitable<bool>(std::size_t)> show);
    /// Ends and closes the TV's slideshow stream, if it has one.
    void stopSlideshow(const Television& television);
    /// Moves a TV that plays or pauses one of this server's videos (or a recorded stream's relay) to `seconds` and
    /// returns the position the TV confirmed. Throws the stopped error, `SeekError` and the TV's errors.
    asio::awaitable<std::int64_t> seek(Television television, std::int64_t seconds);

    // ---- Tracks and plans ----

    VideoTracks tracks(const std::filesystem::path& file) const;
    TrackSelection trackSelection(const std::filesystem::path& file) const;
    /// How the file's audio and video would be served to `television` (a Cast TV gets the originals; no TV: the
    /// "televisionsPlayDTS" default and no UHD).
    AudioPlan audioPlan(const std::filesystem::path& file, const std::optional<Television>& television) const;
    VideoPlan videoPlan(const std::filesystem::path& file, const std::optional<Television>& television) const;
    /// Stores the choice, prepares its subtitles and, when `television` plays this file now, restarts it there
    /// (from the start when the DVD title changed). Nothing when the TV plays something else or none is given.
    asio::awaitable<std::optional<PlaybackResult>>
    applyTracks(TrackChoice choice, TrackScope scope, std::filesystem::path file, std::optional<Television> television);

    // ---- Listening ----

    /// A phone's request for the TV's listening position, which keeps `listener` (the phone's id) a listener of the
    /// TV for another 10 s. Answered from the TV's tracker without asking the TV; never throws.
    asio::awaitable<remote::RemoteListeningPosition> listeningPosition(Television television, std::string listener);
    /// `listener` stops listening; returns once the TV's sound matches the listeners left.
    asio::awaitable<void> stopListening(Television television, std::string listener);
    /// What a listener hears of the media URL a TV plays (`resolveListeningSound`), probed on the blocking workers.
    asio::awaitable<std::optional<ListeningSound>> listeningSound(std::optional<std::string> mediaURL) const;

    /// Videos that played to their end, for one reader at a time; closed when the server stops.
    AsyncChannel<FinishedVideo>& finishedVideos() const;

    /// Stops the listening trackers, giving every silenced TV its sound back (every call), then once: the announcer,
    /// the monitor's sessions (with a last saved position each), relays, slideshows, photos and the HTTP server. A play
    /// still under way ends on the TV without a session. Never throws.
    asio::awaitable<void> stop();

private:
    void check() const;
    PlaybackContext context() const;
    TelevisionCapabilities capabilities(const std::optional<Television>& television) const;

    std::shared_ptr<server::StartedMediaServer> started_;
    std::shared_ptr<PlaybackMonitor> monitor_;
    TrackChoices& choices_;
    Defaults& defaults_;
    Clock& clock_;
    std::shared_ptr<ListeningTrackers> listeningTrackers_;
    std::atomic<bool> stopped_ = false;
};

}  // namespace vistagon
