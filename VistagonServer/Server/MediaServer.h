#pragma once

#include <atomic>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>

#include "VistagonServer/Media/TelevisionCapabilities.h"
#include "VistagonServer/Server/DeviceIcon.h"
#include "VistagonServer/Server/MediaServerRoutes.h"
#include "VistagonServer/Server/ServedVideos.h"

namespace vistagon {
class CastStreams;
class Clock;
class ConversionLimiter;
class HLSRelays;
class LibraryTree;
class ServedPhotos;
class SlideshowStreams;
class ThreadPool;
class TrackChoices;
class TrackServing;
}  // namespace vistagon

namespace vistagon::server {

class Discovery;
class StartedMediaServer;

/// What the route handlers of one configured server are built from. Everything is fixed at configure time;
/// the registries guard their own state.
struct MediaServerParts {
    ServedVideos videos;
    std::string address;
    std::string uuid;
    std::shared_ptr<const LibraryTree> tree;
    std::shared_ptr<const std::vector<DeviceIcon>> icons;
    std::shared_ptr<HLSRelays> relays;
    std::shared_ptr<ServedPhotos> photos;
    std::shared_ptr<SlideshowStreams> slideshows;
    std::shared_ptr<CastStreams> castStreams;
    std::shared_ptr<TrackServing> trackServing;
    /// The limit on FFmpeg conversions that every route starting one shares.
    std::shared_ptr<ConversionLimiter> conversions;
    /// The capabilities of the TV at a request's address; empty: nothing known (no DTS, no UHD).
    TelevisionCapabilities::Resolver capabilities;
    /// Where the routes probe, plan and read discs, so the HTTP server's and the announcer's executor never waits
    /// for a disk. Shut down by `shutdown`.
    std::shared_ptr<ThreadPool> blocking;
};

/// What the floors above the server hand it when it is configured.
struct MediaServerHooks {
    /// The capabilities of the TV at a request's address; empty: nothing known (no DTS, no UHD).
    TelevisionCapabilities::Resolver capabilities;
    /// Awaited first when the server stops (the playback monitor's last samples); may be empty.
    std::function<boost::asio::awaitable<void>()> beforeStop;
};

/// Adds `more` to `handlers`; a route that already has a handler gets the new one.
void addHandlers(MediaServerHandlers& handlers, MediaServerHandlers more);

/// Every handler the server registers on its routes; a route without one answers 501. New route handlers are
/// wired here.
MediaServerHandlers mediaServerHandlers(const MediaServerParts& parts);

/// The UPnP/DLNA media server: a value made by `configure`, where everything that can fail without the network
/// fails, and started by `start`. Copies share the registries and the HTTP application.
class MediaServer {
public:
    /// Checks the address (`InvalidLocalAddress`), fixes the device identifier, reads the catalogue of `folders`
    /// (throws the walk's error), renders the icons, makes the registries and the route table. Blocks while the
    /// folders are walked. `executor` runs the HTTP server and the SSDP announcer.
    static MediaServer configure(boost::asio::any_io_executor executor,
                                 const std::vector<std::filesystem::path>& folders, const std::string& address,
                                 int port, TrackChoices& choices, MediaServerHooks hooks = {});

    /// Announces the server over SSDP when `advertising` (the announcer comes first and answers searches at once),
    /// then listens on address:port. Throws `PortInUse`, the announcer's `std::system_error` or the listener's
    /// error; on failure nothing stays open. Starting a server twice throws `std::logic_error`.
    /// `clock` times the announcements and must outlive the running server.
    std::shared_ptr<StartedMediaServer> start(bool advertising) const;
    std::shared_ptr<StartedMediaServer> start(bool advertising, Clock& clock) const;

    /// Awaits the `beforeStop` hook, ends relays, slideshows and served photos, then waits for the HTTP server to
    /// stop.
    /// Open streams, dropped videos and the track serving stay as they are.
    boost::asio::awaitable<void> stop() const;
    /// Releases the HTTP application and shuts down the blocking pool, waiting for the probes still running; the
    /// server cannot be started again.
    boost::asio::awaitable<void> shutdown() const;

    const std::vector<Movie>& movies() const { return parts_.videos.movies(); }
    const std::vector<std::string>& catalogPaths() const { return parts_.videos.catalogPaths(); }
    const ServedVideos& videos() const { return parts_.videos; }
    DroppedVideos& dropped() const { return parts_.videos.dropped(); }
    VideoStreams& streams() const { return parts_.videos.streams(); }
    HLSRelays& relays() const { return *parts_.relays; }
    ServedPhotos& photos() const { return *parts_.photos; }
    SlideshowStreams& slideshows() const { return *parts_.slideshows; }
    TrackServing& trackServing() const { return *parts_.trackServing; }
    /// "http://" + address + ":" + port, no trailing "/".
    const std::string& url() const { return parts_.videos.url(); }
    const std::string& address() const { return parts_.address; }
    int port() const { return port_; }
    /// "uuid:" and the device identifier.
    const std::string& uuid() const { return parts_.uuid; }
    const MediaServerParts& parts() const { return parts_; }

    /// The bound port while the server listens, else 0.
    int listeningPort() const;
    /// The executor the HTTP server and the announcer run on.
    const boost::asio::any_io_executor& executor() const;

    // What a URL a TV reports stands for among the photos, slideshows and relays this server hands out. Nothing
    // throws: a malformed or foreign URL gives nothing or false. (MediaServerLookups.cpp)

    /// The title to show: a slideshow's current photo, a relay's, a served photo's, else the video file's name.
    std::optional<std::string> title(std::optional<std::string_view> url) const;
    /// A live slideshow stream of this server, or any "/photo/" link of it (looked up or not).
    bool isPhoto(std::optional<std::string_view> url) const;
    /// A slideshow stream of this server that exists now.
    bool isSlideshow(std::optional<std::string_view> url) const;
    /// Whether a slideshow stream is registered for the TV with this device URL.
    bool hasSlideshow(std::string_view television) const;
    /// The HLS link a relay URL of this server plays.
    std::optional<std::string> relayLink(std::optional<std::string_view> url) const;
    /// The same, for relays of recorded playlists only.
    std::optional<std::string> recordedRelayLink(std::optional<std::string_view> url) const;
    bool isRecordedRelay(std::optional<std::string_view> url) const;
    /// For a recorded relay: its playlist's separate sound source, else its link.
    std::optional<std::string> recordedRelaySoundLink(std::optional<std::string_view> url) const;
    /// Where listeners fetch the sound of what the TV plays: videos and recorded relays only.
    std::optional<std::string> listeningURL(std::optional<std::string_view> url) const;

    struct Application;

private:
    explicit MediaServer(MediaServerParts parts) : parts_(std::move(parts)) {}

    MediaServerParts parts_;
    int port_ = 0;
    std::function<boost::asio::awaitable<void>()> beforeStop_;
    std::shared_ptr<Application> app_;
};

/// A started media server and its SSDP announcer (absent when not advertising). Stopping releases the announcer,
/// then stops and shuts down the server, once; later calls return at once. The playing side
/// (`RunningMediaServer`, in Playback) is built on it.
class StartedMediaServer {
public:
    StartedMediaServer(MediaServer server, std::unique_ptr<Discovery> discovery);
    ~StartedMediaServer();
    StartedMediaServer(const StartedMediaServer&) = delete;
    StartedMediaServer& operator=(const StartedMediaServer&) = delete;

    const MediaServer& server() const { return server_; }
    bool advertising() const { return advertising_; }
    bool stopped() const { return stopped_.load(); }

    /// Callable more than once and from any executor; only the first call does the work.
    boost::asio::awaitable<void> stop();

private:
    MediaServer server_;
    std::unique_ptr<Discovery> discovery_;
    const bool advertising_;
    std::atomic<bool> stopped_ = false;
};

}  // namespace vistagon::server
