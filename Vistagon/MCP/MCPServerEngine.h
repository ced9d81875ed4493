#pragma once

#include <boost/asio/any_io_executor.hpp>

#include "Vistagon/MCP/MCPEngine.h"

namespace vistagon {

class Defaults;
class TrackChoices;

/// The session's engine on this build's media server: the UPnP TV search, a media server that serves the session's
/// videos and what it knows about them, and the TV's own controls. Starting a video on a TV, seeking and saved
/// progress come with the playback sessions; until then they fail with one sentence or report nothing.
class MCPServerEngine : public MCPEngine {
public:
    /// The sentence of the operations that need the playback sessions.
    static constexpr const char* playbackUnavailable = "Playing on a TV from an MCP session is not available yet.";
    /// Seconds between two samples of a TV by the playback monitor.
    static constexpr double monitorInterval = 5.0;

    /// `executor` runs the media servers; `defaults` holds the TV names and capabilities; `choices` the track
    /// choices. Both must outlive the engine.
    MCPServerEngine(asio::any_io_executor executor, Defaults& defaults, TrackChoices& choices);

    asio::awaitable<std::shared_ptr<MCPMediaServer>>
    startMediaServer(std::vector<std::filesystem::path> folders, std::string address, int port, bool advertising,
                     std::function<void(MCPFinishedVideo)> finished) override;
    asio::awaitable<std::vector<Television>> findTelevisions(std::string address) override;
    WatchProgressMap progress(const std::vector<std::filesystem::path>& files) override;

private:
    asio::any_io_executor executor_;
    Defaults& defaults_;
    TrackChoices& choices_;
};

}  // namespace vistagon
