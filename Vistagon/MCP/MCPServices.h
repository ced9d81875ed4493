#pragma once

#include <cstddef>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>

#include <boost/asio/awaitable.hpp>
#include <nlohmann/json.hpp>

namespace vistagon {

struct Television;
struct VideoURL;

namespace asio = boost::asio;

/// What the MCP session's loop and its tool dispatch call on the session's state and the engine: one member per
/// call, so the loop and dispatch stand on their own and tests put recording fakes behind them. Every member runs
/// on the session task, one call at a time; none is called concurrently with another. A member that fails throws
/// `MCPError` with its sentence, or passes an engine error on.
class MCPServices {
public:
    using Json = nlohmann::json;

    virtual ~MCPServices() = default;

    // ---- The loop ----

    /// A video ended on a TV: starts that TV's next queued video. Reports its own failures; never throws.
    virtual asio::awaitable<void> playNextQueued(const std::string& televisionControlURL, const VideoURL& file) = 0;
    /// The slideshow task shows the photo at `index` on `television`; changes nothing when that TV has no photo set.
    virtual void setPhotoIndex(const std::string& television, std::size_t index) = 0;
    /// The slideshow `id` ended: when it is still the current one, clears it and notes `note` for its TV.
    virtual void slideshowEnded(const std::string& id, const std::string& note) = 0;
    /// Ends a running slideshow, waits for its task and notes "paused"; returns at once when none runs.
    virtual asio::awaitable<void> pauseSlideshow() = 0;
    /// The session's end: stops its media server when one runs (saving the last positions); never throws.
    virtual asio::awaitable<void> stopMediaServer() = 0;
    /// A tool failed with an error the session did not word: the next TV lookup searches the network again.
    virtual void forgetKnownTelevisions() = 0;

    // ---- Dispatch ----

    /// The TV `id` names (exactly), or the only known TV when no id is given. Throws `MCPError` when there is none.
    virtual asio::awaitable<std::shared_ptr<const Television>> television(const std::optional<std::string>& id) = 0;

    // Tool steps. `arguments` is the call's arguments object (an object, maybe empty);
    // `televisionID` the "television_id" argument when it is a text. Each returns the tool's result object.

    /// Checks the query and searches the library.
    virtual asio::awaitable<Json> searchEpisodes(const Json& arguments) = 0;
    virtual asio::awaitable<Json> listTelevisions() = 0;
    /// The file an "id" handed out by the session names; throws when the id is missing, unknown or gone.
    virtual std::filesystem::path episodeFile(const Json& arguments) = 0;
    /// Plays a file on the TV, resuming its saved position unless `fromStart`.
    virtual asio::awaitable<Json> play(const std::filesystem::path& file,
                                       const std::optional<std::string>& televisionID, bool fromStart) = 0;
    /// Checks the path, asks for approval of a file outside the library, then plays it.
    virtual asio::awaitable<Json> playFile(const Json& arguments, const std::optional<std::string>& televisionID) = 0;
    virtual asio::awaitable<Json> playbackStatus(const Television& television) = 0;
    /// The checked "action" of "control_playback".
    virtual std::string playbackAction(const Json& arguments) = 0;
    virtual asio::awaitable<Json> controlPlayback(const std::string& action, const Television& television) = 0;
    /// The checked "url" of "play_stream".
    virtual std::string streamLink(const Json& arguments) = 0;
    virtual asio::awaitable<Json> playStream(const std::string& link, const Television& television) = 0;
    virtual asio::awaitable<Json> videoTracks(const Json& arguments, const Television& television) = 0;
    virtual asio::awaitable<Json> setVolume(const Json& arguments, const Television& television) = 0;
    virtual asio::awaitable<Json> seek(const Json& arguments, const Television& television) = 0;
    virtual asio::awaitable<Json> continueWatching() = 0;
    /// Resolves ids and paths, asks for approval of files outside the library, then queues them.
    virtual asio::awaitable<Json> queueVideos(const Json& arguments,
                                              const std::optional<std::string>& televisionID) = 0;
    virtual asio::awaitable<Json> queueStatus(const Television& television) = 0;
    virtual asio::awaitable<Json> editQueue(const Json& arguments, const Television& television) = 0;
    virtual asio::awaitable<Json> playNextInQueue(const Television& television) = 0;
    /// Checks the path, asks for approval of photos outside the library, then shows them.
    virtual asio::awaitable<Json> showPhotos(const Json& arguments, const std::optional<std::string>& televisionID) = 0;
    virtual asio::awaitable<Json> photoNavigation(const Json& arguments, const Television& television) = 0;
    virtual asio::awaitable<Json> slideshow(const Json& arguments, const Television& television) = 0;
    virtual asio::awaitable<Json> libraryStatus() = 0;
    /// Checks the folder, asks at this computer, then narrows the session to it.
    virtual asio::awaitable<Json> setMediaFolder(const Json& arguments) = 0;
    /// Checks the server and library, asks at this computer, then shares the library.
    virtual asio::awaitable<Json> shareLibrary() = 0;
    /// Stops the session's server when one runs.
    virtual asio::awaitable<Json> stopServer() = 0;
};

/// The services of a session whose tools are not available in this build: every tool fails with one sentence and
/// the loop's calls change nothing. Lets a client connect, list the tools and get a well-formed answer to any call.
class UnavailableMCPServices : public MCPServices {
public:
    /// The sentence every tool fails with.
    static constexpr const char* unavailableSentence = "This Vistagon tool is not available yet.";

    asio::awaitable<void> playNextQueued(const std::string&, const VideoURL&) override;
    void setPhotoIndex(const std::string&, std::size_t) override {}
    void slideshowEnded(const std::string&, const std::string&) override {}
    asio::awaitable<void> pauseSlideshow() override;
    asio::awaitable<void> stopMediaServer() override;
    void forgetKnownTelevisions() override {}

    asio::awaitable<std::shared_ptr<const Television>> television(const std::optional<std::string>&) override;
    asio::awaitable<Json> searchEpisodes(const Json&) override;
    asio::awaitable<Json> listTelevisions() override;
    std::filesystem::path episodeFile(const Json&) override;
    asio::awaitable<Json> play(const std::filesystem::path&, const std::optional<std::string>&, bool) override;
    asio::awaitable<Json> playFile(const Json&, const std::optional<std::string>&) override;
    asio::awaitable<Json> playbackStatus(const Television&) override;
    std::string playbackAction(const Json&) override;
    asio::awaitable<Json> controlPlayback(const std::string&, const Television&) override;
    std::string streamLink(const Json&) override;
    asio::awaitable<Json> playStream(const std::string&, const Television&) override;
    asio::awaitable<Json> videoTracks(const Json&, const Television&) override;
    asio::awaitable<Json> setVolume(const Json&, const Television&) override;
    asio::awaitable<Json> seek(const Json&, const Television&) override;
    asio::awaitable<Json> continueWatching() override;
    asio::awaitable<Json> queueVideos(const Json&, const std::optional<std::string>&) override;
    asio::awaitable<Json> queueStatus(const Television&) override;
    asio::awaitable<Json> editQueue(const Json&, const Television&) override;
    asio::awaitable<Json> playNextInQueue(const Television&) override;
    asio::awaitable<Json> showPhotos(const Json&, const std::optional<std::string>&) override;
    asio::awaitable<Json> photoNavigation(const Json&, const Television&) override;
    asio::awaitable<Json> slideshow(const Json&, const Television&) override;
    asio::awaitable<Json> libraryStatus() override;
    asio::awaitable<Json> setMediaFolder(const Json&) override;
    asio::awaitable<Json> shareLibrary() override;
    asio::awaitable<Json> stopServer() override;
};

}  // namespace vistagon
