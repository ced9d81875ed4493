#pragma once

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include <boost/asio/any_io_executor.hpp>

#include "Platform/Clock.h"
#include "VistagonServer/Server/MediaServer.h"

namespace vistagon {

class Defaults;
class PlaybackMonitor;
class PlaybackResumeStore;
class TrackChoices;

/// The media server as the application runs it: the capabilities of a requesting TV come from the registered TV
/// hosts, and the playback monitor beside it takes its last samples when the server stops.
struct PlaybackMediaServer {
    server::MediaServer server;
    std::shared_ptr<PlaybackMonitor> monitor;
    /// The track choices the server plans with; outlives the server.
    TrackChoices* choices = nullptr;
    /// The settings the TVs' capabilities are read from; outlive the server.
    Defaults* defaults = nullptr;

    /// `MediaServer::configure` with the TV hosts' capabilities read from `defaults`, and a playback monitor on
    /// `executor` that saves resume positions in `history` (may be null) every `monitorInterval` seconds of `clock`.
    /// Blocks while the folders are walked; throws as `MediaServer::configure`.
    static PlaybackMediaServer configure(boost::asio::any_io_executor executor,
                                         const std::vector<std::filesystem::path>& folders, const std::string& address,
                                         int port, std::shared_ptr<PlaybackResumeStore> history, TrackChoices& choices,
                                         Defaults& defaults, double monitorInterval,
                                         Clock& clock = SystemClock::shared());
};

}  // namespace vistagon
