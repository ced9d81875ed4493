#pragma once

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>

namespace vistagon {

class Clock;
class Defaults;
class PlaybackResumeStore;
class RunningMediaServer;
class ThreadPool;
class TrackChoices;

/// Builds and starts the media servers of one owner (the application's television model, an MCP session), each
/// on the owner's address and port: the one launch both use.
class MediaServerLauncher {
public:
    struct Parts {
        /// Runs the HTTP server, the SSDP announcer, the playback monitor and every TV request of the servers.
        boost::asio::any_io_executor engine;
        /// Walks the library folders, so the caller's executor is never held up by a disk; null: the walk blocks the
        /// caller instead.
        ThreadPool* pool = nullptr;
        /// Times the announcements and the monitor; outlives every server.
        Clock* clock = nullptr;
        /// Where the monitors save positions; may be null.
        std::shared_ptr<PlaybackResumeStore> history;
        /// The track choices the servers plan with; outlives every server.
        TrackChoices* choices = nullptr;
        /// The settings the TVs' capabilities are read from; outlive every server.
        Defaults* defaults = nullptr;
        /// Seconds between two samples of a TV by a server's playback monitor.
        double monitorInterval = 5.0;
    };

    explicit MediaServerLauncher(Parts parts) : parts_(std::move(parts)) {}

    /// Builds a server of `folders` on `address`:`port` and starts it, announcing it over SSDP when `announcing`.
    /// Throws `InvalidLocalAddress` (before anything opens), `PortInUse`, the walk's and the listener's errors; when
    /// starting fails the built server is shut down before the error is rethrown, so nothing stays listening.
    /// Resumes on the caller's executor; the returned server's operations run on the caller's executor too, so a
    /// caller on an executor that cannot host sockets hands them to `engine()`.
    boost::asio::awaitable<std::shared_ptr<RunningMediaServer>>
    launch(std::vector<std::filesystem::path> folders, std::string address, int port, bool announcing) const;

    const boost::asio::any_io_executor& engine() const { return parts_.engine; }

private:
    Parts parts_;
};

}  // namespace vistagon
