#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <boost/asio/awaitable.hpp>
#include <nlohmann/json.hpp>

#include "Platform/AsyncChannel.h"
#include "Platform/Clock.h"
#include "Vistagon/Confirmations/Confirmations.h"
#include "Vistagon/Confirmations/ToolConfirmations.h"
#include "Vistagon/Core/ServerOnDemand.h"
#include "Vistagon/MCP/MCPEngine.h"
#include "Vistagon/MCP/MCPEvent.h"
#include "Vistagon/MCP/MCPResultObjects.h"
#include "Vistagon/MCP/MCPServices.h"
#include "Vistagon/MCP/VistagonMCP.h"
#include "VistagonServer/Library/UpNextQueues.h"

namespace vistagon {

class Defaults;
class ToolConfirmations;

/// The state of one MCP session and the services its tools share: the folders it searches, its media server, the
/// numbers it hands out for files, the TVs it last found and the Up Next queues. Only the session task touches it,
/// one call at a time, so it has no lock. Tools that are not built on it yet keep the sentence of
/// `UnavailableMCPServices`.
class MCPSession : public UnavailableMCPServices {
public:
    /// The TVs of the last search count as current this long after it ended.
    static constexpr std::chrono::seconds televisionCacheAge{300};
    /// At most this many matches per search, and videos to continue.
    static constexpr std::int64_t searchLimit = 25;
    static constexpr std::size_t continueWatchingLimit = 5;
    /// The largest rise of the volume in one call.
    static constexpr std::int64_t volumeRiseLimit = 20;

    /// `engine`, `defaults` and `clock` must outlive the session. `defaults` holds the application's library
    /// folders and TV settings.
    MCPSession(VistagonMCP::Launch launch, MCPEngine& engine, Defaults& defaults, Clock& clock = SystemClock::shared());

    /// Where finished videos of the session's media servers are posted; set before the first tool call.
    void attach(AsyncChannel<MCPEvent>& events) { events_ = &events; }
    /// Who the tools ask at this computer; the environment's media folders become the session's. Set before the first
    /// tool call. Until then nobody is asked: whatever lies outside the session's folders is declined.
    void attachConfirmations(Confirmations::Environment environment);
    /// The questions of the tools that would serve files from outside the library or widen what is shared.
    ToolConfirmations& toolConfirmations() { return *toolConfirmations_; }

    // ---- Services ----

    /// The folder chosen for this session, else the application's library folders, else (when the application
    /// has no library setting at all) the launch folder. Read anew on every call.
    std::vector<std::filesystem::path> mediaFolders();
    /// Starts a new media server (whether or not one runs) and keeps it as the session's. With `useFolders` it
    /// serves and announces the media folders; without, it serves only what the session hands it.
    asio::awaitable<std::shared_ptr<MCPMediaServer>> ensureMediaServer(bool useFolders);
    /// Runs `operation` on the running server, or on a new one without folders that is stopped and forgotten
    /// again when this first operation fails.
    using PlaybackOperation = std::function<asio::awaitable<PlayOutcome>(MCPMediaServer&)>;
    asio::awaitable<PlayOutcome> startPlayback(PlaybackOperation operation);
    /// The file's number in this session, from 1; a new file gets the next one.
    std::int64_t fileID(const std::filesystem::path& file) { return identifiers_.fileID(file); }
    /// Searches the network and keeps the list as the known TVs.
    asio::awaitable<std::vector<Television>> refreshTelevisions();
    /// The TV a television id names: from the known TVs while they are fresh, else after a new search.
    asio::awaitable<Television> televisionNamed(std::optional<std::string> id);
    /// The TV whose control URL is exactly `id`; without an id the only TV of the list.
    static const Television* matchTelevision(const std::optional<std::string>& id,
                                             const std::vector<Television>& televisions);
    /// Takes the file (compared by real path) out of that TV's queue; drops the queue when it empties.
    void removeFromQueue(const std::filesystem::path& file, const std::string& televisionID);
    /// What the TV plays, with the session's title, queue and the TV's volume where known.
    asio::awaitable<nlohmann::json> status(const Television& television);
    /// Pause, resume or stop: through the running server when there is one, else straight to the TV.
    asio::awaitable<void> control(TelevisionControl command, const Television& television);
    /// Plays the next (or previous) video of the library folder of what the TV plays now.
    asio::awaitable<nlohmann::json> adjacentVideo(const Television& television, bool forward);
    /// Up to 5 video objects of what to watch next.
    std::vector<nlohmann::json> continueWatchingVideos();

    const std::shared_ptr<MCPMediaServer>& running() const { return running_; }
    const std::vector<Television>& knownTelevisions() const { return knownTelevisions_; }
    /// The Up Next queues, by the TV's control URL.
    UpNextQueues& queues() { return queues_; }

    // ---- Tracks ----

    /// One track of the "video_tracks" listing.
    static nlohmann::json describeTrack(const MediaTrack& track, bool playsDTS);
    /// The track a number or a language or label word names; none for another value. Throws `MCPError` when a
    /// number or text names no track of `tracks`.
    static std::optional<MediaTrack> matchTrack(const nlohmann::json* value, const std::vector<MediaTrack>& tracks);

    // ---- Queues ----

    /// "television", its queue with 1-based positions, and the note on when the queue moves.
    Json queueStatusObject(const Television& television) const;

    // ---- Photos and the slideshow ----

    /// The photos last shown on a TV and which of them it shows now.
    struct PhotoSet {
        std::vector<std::filesystem::path> files;
        std::size_t index = 0;
    };
    struct SlideshowTask;
    /// The one slideshow a session may run.
    struct Slideshow {
        std::string id;
        std::string television;
        std::int64_t interval = 5;
        std::shared_ptr<SlideshowTask> task;
    };
    /// Moves the TV's photo set to `index` and shows that photo, starting a server without folders when none runs.
    asio::awaitable<Json> showPhoto(std::size_t index, const Television& television);
    /// Pauses any slideshow and starts one on the TV from `start`, one photo every `interval` seconds.
    asio::awaitable<void> startSlideshow(std::vector<std::filesystem::path> photos, std::size_t start,
                                         std::int64_t interval, const Television& television);
    Json slideshowStatus(const Television& television) const;
    const std::map<std::string, PhotoSet>& photoSets() const { return photoSets_; }
    const std::optional<Slideshow>& currentSlideshow() const { return slideshow_; }

    // ---- The loop ----

    asio::awaitable<void> playNextQueued(const std::string& televisionControlURL, const VideoURL& file) override;
    void setPhotoIndex(const std::string& television, std::size_t index) override;
    void slideshowEnded(const std::string& id, const std::string& note) override;
    asio::awaitable<void> pauseSlideshow() override;
    asio::awaitable<void> stopMediaServer() override;
    void forgetKnownTelevisions() override;

    // ---- Tools ----

    asio::awaitable<std::shared_ptr<const Television>> television(const std::optional<std::string>& id) override;
    asio::awaitable<Json> searchEpisodes(const Json& arguments) override;
    asio::awaitable<Json> listTelevisions() override;
    asio::awaitable<Json> continueWatching() override;
    asio::awaitable<Json> libraryStatus() override;
    std::filesystem::path episodeFile(const Json& arguments) override;
    asio::awaitable<Json> play(const std::filesystem::path& file, const std::optional<std::string>& televisionID,
                               bool fromStart) override;
    asio::awaitable<Json> playFile(const Json& arguments, const std::optional<std::string>& televisionID) override;
    asio::awaitable<Json> playbackStatus(const Television& television) override;
    std::string playbackAction(const Json& arguments) override;
    asio::awaitable<Json> controlPlayback(const std::string& action, const Television& television) override;
    std::string streamLink(const Json& arguments) override;
    asio::awaitable<Json> playStream(const std::string& link, const Television& television) override;
    asio::awaitable<Json> videoTracks(const Json& arguments, const Television& television) override;
    asio::awaitable<Json> setVolume(const Json& arguments, const Television& television) override;
    asio::awaitable<Json> seek(const Json& arguments, const Television& television) override;
    asio::awaitable<Json> queueVideos(const Json& arguments, const std::optional<std::string>& televisionID) override;
    asio::awaitable<Json> queueStatus(const Television& television) override;
    asio::awaitable<Json> editQueue(const Json& arguments, const Television& television) override;
    asio::awaitable<Json> playNextInQueue(const Television& television) override;
    asio::awaitable<Json> showPhotos(const Json& arguments, const std::optional<std::string>& televisionID) override;
    asio::awaitable<Json> photoNavigation(const Json& arguments, const Television& television) override;
    asio::awaitable<Json> slideshow(const Json& arguments, const Television& television) override;
    asio::awaitable<Json> setMediaFolder(const Json& arguments) override;
    asio::awaitable<Json> shareLibrary() override;
    asio::awaitable<Json> stopServer() override;

private:
    /// A new media server as `ensureMediaServer` starts one, not kept yet.
    asio::awaitable<std::shared_ptr<MCPMediaServer>> launchMediaServer(bool useFolders);
    /// Plays on the running server, or on a server started for it that is dropped again when playing fails.
    asio::awaitable<PlayOutcome> playOnServer(const std::filesystem::path& file, const Television& television,
                                              bool fromStart);
    /// The listing of "video_tracks" for a file on a TV.
    Json trackListing(const std::filesystem::path& file, const VideoTracks& tracks, const Television& television,
                      bool playsDTS);

    const VistagonMCP::Launch launch_;
    MCPEngine& engine_;
    Defaults& defaults_;
    Clock& clock_;
    AsyncChannel<MCPEvent>* events_ = nullptr;
    std::unique_ptr<Confirmations> confirmations_;
    std::unique_ptr<ToolConfirmations> toolConfirmations_;

    std::optional<std::filesystem::path> sessionFolder_;
    MCPFileIdentifiers identifiers_;
    std::shared_ptr<MCPMediaServer> running_;
    UpNextQueues queues_;
    /// The TV each queue was filled for, which plays it on when a video ends.
    std::map<std::string, Television> queueTelevisions_;
    ServerOnDemand<MCPMediaServer> onDemand_;
    std::vector<Television> knownTelevisions_;
    std::optional<Clock::Instant> knownAt_;
    std::map<std::string, PhotoSet> photoSets_;
    std::optional<Slideshow> slideshow_;
    std::map<std::string, std::string> slideshowNotes_;
};

}  // namespace vistagon
