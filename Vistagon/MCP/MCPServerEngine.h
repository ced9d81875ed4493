#pragma once

#include <boost/asio/any_io_executor.hpp>

#include "Vistagon/Core/MediaServerLauncher.h"
#include "Vistagon/MCP/MCPEngine.h"

namespace vistagon {

class Clock;
class Defaults;
class PlaybackResumeStore;
class TrackChoices;
struct FinishedVideo;
template <typename T>
class AsyncChannel;

/// The session's engine on the application's playback engine: the UPnP TV search, a running media server that
/// plays, seeks and steers on the TVs with the playback monitor beside it, and the resume store the application
/// shares, for saved progress.
class MCPServerEngine : public MCPEngine {
public:
    /// Seconds between two samples of a TV by the playback monitor.
    static constexpr double monitorInterval = 5.0;

    /// `executor` runs the media servers; `defaults` holds the TV names and capabilities; `choices` the track
    /// choices; `history` the resume positions the application shares; `clock` times the servers. All must outlive
    /// the engine.
    MCPServerEngine(asio::any_io_executor executor, Defaults& defaults, TrackChoices& choices,
                    std::shared_ptr<PlaybackResumeStore> history, Clock& clock);

    asio::awaitable<std::shared_ptr<MCPMediaServer>>
    startMediaServer(std::vector<std::filesystem::path> folders, std::string address, int port, bool advertising,
                     std::function<void(MCPFinishedVideo)> finished) override;
    asio::awaitable<std::vector<Television>> findTelevisions(std::string address) override;
    WatchProgressMap progress(const std::vector<std::filesystem::path>& files) override;

    /// Hands every video of `videos` to `finished`, in order, until the channel closes.
    static asio::awaitable<void> forwardFinishedVideos(AsyncChannel<FinishedVideo>& videos,
                                                       std::function<void(MCPFinishedVideo)> finished);

private:
    asio::any_io_executor executor_;
    Defaults& defaults_;
    std::shared_ptr<PlaybackResumeStore> history_;
    MediaServerLauncher launcher_;
};

}  // namespace vistagon
