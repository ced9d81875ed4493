#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <boost/asio/awaitable.hpp>

#include "Vistagon/MCP/MCPResultObjects.h"
#include "VistagonServer/Library/LibraryGroup.h"
#include "VistagonServer/Media/TrackChoice.h"
#include "VistagonServer/Media/VideoTracks.h"
#include "VistagonServer/Playback/VideoURL.h"
#include "VistagonServer/Television/Television.h"

namespace vistagon {

/// A video that played to its end on a TV of the session's media server.
struct MCPFinishedVideo {
    /// The TV's control URL.
    std::string televisionID;
    /// The file, copied DVD or link of a recorded stream.
    VideoURL file;
};

/// The session's running media server, as the tools use it: playing and steering on TVs through it, and what it
/// knows about the files it serves. Every member runs on the session task; a member called after `stop` fails.
class MCPMediaServer {
public:
    virtual ~MCPMediaServer() = default;

    /// True when the server announces the library on the network (started with folders).
    virtual bool advertisesLibrary() const = 0;

    /// Plays a file on the TV, resuming its saved position unless `fromStart` (then the TV is stopped first).
    virtual asio::awaitable<PlayOutcome> play(std::filesystem::path file, Television television, bool fromStart) = 0;
    /// Plays an HLS link on the TV, with no title and no resume.
    virtual asio::awaitable<PlayOutcome> playStream(std::string link, Television television) = 0;
    /// Records the TV's position, sends the command, and on stop ends the TV's monitoring.
    virtual asio::awaitable<void> control(TelevisionControl command, Television television) = 0;
    /// Shows a photo file: inside the TV's slideshow stream when `inSlideshow`, else as a single photo.
    virtual asio::awaitable<PlayOutcome> showPhoto(std::filesystem::path file, bool inSlideshow,
                                                   Television television) = 0;
    /// Whether the TV (by control URL) has a live slideshow stream of this server.
    virtual bool hasSlideshow(const std::string& televisionID) const = 0;
    /// Whether the TV plays and what it plays is this server's slideshow stream or one of its photos.
    virtual asio::awaitable<bool> showsPhotos(Television television) = 0;
    /// Moves the TV's video to `seconds`; the position the TV reports once it moved. Throws the seek's sentences.
    virtual asio::awaitable<std::int64_t> seek(Television television, std::int64_t seconds) = 0;

    /// The file behind a media URL a TV reports, when it is one of this server's videos.
    virtual std::optional<std::filesystem::path> fileURL(const std::optional<std::string>& mediaURL) const = 0;
    /// The title this server gives what it serves under a media URL.
    virtual std::optional<std::string> title(const std::optional<std::string>& mediaURL) const = 0;

    virtual VideoTracks tracks(const std::filesystem::path& file) = 0;
    virtual TrackSelection trackSelection(const std::filesystem::path& file) = 0;
    /// The sentence on how the TV gets the file's sound; none when it plays the sound unchanged.
    virtual std::optional<std::string> audioNote(const std::filesystem::path& file, const Television& television) = 0;
    /// The sentence on how the TV gets the picture; none when it plays it unchanged.
    virtual std::optional<std::string> videoNote(const std::filesystem::path& file, const Television& television) = 0;
    /// Stores the choice and restarts the file at the same position when the TV plays it.
    virtual asio::awaitable<void> applyTracks(TrackChoice choice, TrackScope scope, std::filesystem::path file,
                                              Television television) = 0;

    /// Saves the last positions and stops serving; later calls do nothing.
    virtual asio::awaitable<void> stop() = 0;
};

/// What the session takes from the engine beyond its media server: the TV search and saved progress.
class MCPEngine {
public:
    virtual ~MCPEngine() = default;

    /// Builds and starts a media server on `address`:`port` serving `folders`, announcing it when `advertising`.
    /// `finished` is called (from any thread) for every video that plays to its end. Throws the engine's error;
    /// then nothing stays running.
    virtual asio::awaitable<std::shared_ptr<MCPMediaServer>>
    startMediaServer(std::vector<std::filesystem::path> folders, std::string address, int port, bool advertising,
                     std::function<void(MCPFinishedVideo)> finished) = 0;

    /// The UPnP renderers and Cast receivers that answer a search from `address`.
    virtual asio::awaitable<std::vector<Television>> findTelevisions(std::string address) = 0;

    /// Saved progress of those files that have some.
    virtual WatchProgressMap progress(const std::vector<std::filesystem::path>& files) = 0;
};

}  // namespace vistagon
