/*
 * Connects the session to the real media server, TV search and watch history. Starting a server
 * launches it, spawns a task that passes finished videos to the session's callback, and returns an
 * adapter that forwards the session's calls to the running server. Playback results are translated
 * on the way into the four outcomes the session knows. The adapter and the forwarding task share
 * ownership of the server, and the task ends when the server closes its channel.
 */
#include "Vistagon/MCP/MCPServerEngine.h"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>

#include "Platform/AsyncChannel.h"
#include "Platform/Defaults.h"
#include "VistagonServer/Media/TelevisionPlaybackState.h"
#include "VistagonServer/Media/TrackChoices.h"
#include "VistagonServer/Playback/PlaybackResumeStore.h"
#include "VistagonServer/Playback/RunningMediaServer.h"
#include "VistagonServer/Playback/TelevisionSearch.h"
#include "VistagonServer/Television/TelevisionNames.h"

namespace vistagon {

namespace {

// Has one overload for each kind of result, so a kind added to the variant without an overload
// here fails to compile. Seconds stay 0 and the reason empty where the kind has none.
PlayOutcome outcomeOf(const PlaybackResult& result) {
    struct Visitor {
        PlayOutcome operator()(const PlaybackResult::Resumed& resumed) const {
            return {PlayOutcome::Kind::resumed, resumed.seconds, {}};
        }
        PlayOutcome operator()(const PlaybackResult::ResumeUnavailable& unavailable) const {
            return {PlayOutcome::Kind::resumeUnavailable, unavailable.seconds, unavailable.reason};
        }
        PlayOutcome operator()(const PlaybackResult::Playing&) const { return {PlayOutcome::Kind::playing, 0, {}}; }
        PlayOutcome operator()(const PlaybackResult::AwaitingPlayback&) const {
            return {PlayOutcome::Kind::awaitingPlayback, 0, {}};
        }
    };
    return std::visit(Visitor{}, result.value);
}

// The session's view of a running server. It keeps no state beyond the shared pointer, so two
// adapters for one server would behave alike. The coroutines take their arguments by value,
// because references could dangle once a call is suspended.
class ServerOfSession final : public MCPMediaServer {
public:
    explicit ServerOfSession(std::shared_ptr<RunningMediaServer> running) : running_(std::move(running)) {}

    bool advertisesLibrary() const override { return running_->advertisesLibrary(); }

    asio::awaitable<PlayOutcome> play(std::filesystem::path file, Television television, bool fromStart) override {
        co_return outcomeOf(co_await running_->play(std::move(file), std::move(television), fromStart));
    }
    asio::awaitable<PlayOutcome> playStream(std::string link, Television television) override {
        // A session's stream starts where the link starts: no saved position is offered.
        co_return outcomeOf(co_await running_->playStream(std::move(link), std::nullopt, std::move(television), true));
    }
    asio::awaitable<PlayOutcome> showPhoto(std::filesystem::path file, bool inSlideshow,
                                           Television television) override {
        co_return outcomeOf(co_await running_->showPhoto(std::move(file), inSlideshow, std::move(television)));
    }
    // The argument is matched with the server's own record of slideshows; the TV is not asked.
    bool hasSlideshow(const std::string& televisionID) const override {
        return running_->server().hasSlideshow(televisionID);
    }
    // Asks the TV what it is playing right now. The slideshow uses this to notice that something
    // else has taken over: a media URL that this server knows as neither slideshow nor photo gives
    // false, and so does a TV that is not playing.
    asio::awaitable<bool> showsPhotos(Television television) override {
        const auto playback = co_await television.playback();
        co_return playback.state == TelevisionPlaybackState::playing
            && (running_->server().isSlideshow(playback.mediaURL) || running_->server().isPhoto(playback.mediaURL));
    }
    asio::awaitable<void> control(TelevisionControl command, Television television) override {
        co_await running_->control(command, std::move(television));
    }
    asio::awaitable<std::int64_t> seek(Television television, std::int64_t seconds) override {
        co_return co_await running_->seek(std::move(television), seconds);
    }

    std::optional<std::filesystem::path> fileURL(const std::optional<std::string>& mediaURL) const override {
        return running_->server().videos().fileURL(mediaURL);
    }
    std::optional<std::string> title(const std::optional<std::string>& mediaURL) const override {
        // The media server's own name for it: a slideshow's current photo, a relay's, a photo's or a video's.
        return running_->server().title(mediaURL);
    }

    VideoTracks tracks(const std::filesystem::path& file) override { return running_->tracks(file); }
    TrackSelection trackSelection(const std::filesystem::path& file) override { return running_->trackSelection(file); }
    // The note comes from the plan for this file on this particular TV, so the same file can have
    // different notes on different TVs.
    std::optional<std::string> audioNote(const std::filesystem::path& file, const Television& television) override {
        return running_->audioPlan(file, television).message();
    }
    std::optional<std::string> videoNote(const std::filesystem::path& file, const Television& television) override {
        return running_->videoPlan(file, television).note();
    }
    asio::awaitable<void> applyTracks(TrackChoice choice, TrackScope scope, std::filesystem::path file,
                                      Television television) override {
        co_await running_->applyTracks(std::move(choice), scope, std::move(file), std::move(television));
    }

    asio::awaitable<void> stop() override { co_await running_->stop(); }

private:
    std::shared_ptr<RunningMediaServer> running_;
};

}  // namespace

// The executor and the history are copied into their members and then moved into the launcher.
// Members are initialised in the order they are declared, so launcher_ has to be declared after
// executor_ and history_, or the copies would be made from values already moved away.
MCPServerEngine::MCPServerEngine(asio::any_io_executor executor, Defaults& defaults, TrackChoices& choices,
                                 std::shared_ptr<PlaybackResumeStore> history, Clock& clock)
    : executor_(executor), defaults_(defaults), history_(history),
      // The folders are walked on the session's own loop.
      launcher_({std::move(executor), nullptr, &clock, std::move(history), &choices, &defaults, monitorInterval}) {}

asio::awaitable<std::shared_ptr<MCPMediaServer>>
MCPServerEngine::startMediaServer(std::vector<std::filesystem::path> folders, std::string address, int port,
                                  bool advertising, std::function<void(MCPFinishedVideo)> finished) {
    // A failing launch throws from here, before the forwarding task or the adapter exists.
    auto running = co_await launcher_.launch(std::move(folders), std::move(address), port, advertising);
    // Until the server stops and closes its channel; the task holds the server so the channel stays.
    asio::co_spawn(
        executor_,
        [running, finished = std::move(finished)]() -> asio::awaitable<void> {
            // The lambda itself is given to co_spawn, not the result of calling it, so its
            // captures live as long as the coroutine. This call relies on that, as it takes the
            // channel by reference.
            co_await forwardFinishedVideos(running->finishedVideos(), finished);
        },
        asio::detached);
    // The forwarding task has its own copy of the pointer, so this one can be moved into the
    // adapter.
    co_return std::make_shared<ServerOfSession>(std::move(running));
}

// Waits for one finished video at a time and passes on the TV's id with the file. An empty receive
// ends the loop. The callback runs within this task, so the next video is not taken until it
// returns.
asio::awaitable<void> MCPServerEngine::forwardFinishedVideos(AsyncChannel<FinishedVideo>& videos,
                                                             std::function<void(MCPFinishedVideo)> finished) {
    // A recorded stream's link as much as a file: either may be followed by its TV's next queued video.
    while (auto video = co_await videos.receive())
        finished(MCPFinishedVideo{std::move(video->televisionID), std::move(video->file)});
}

asio::awaitable<std::vector<Television>> MCPServerEngine::findTelevisions(std::string address) {
    // Capturing this local reference keeps the engine's this pointer out of the lambda given to
    // the search.
    auto& defaults = defaults_;
    // The names kept in the defaults are applied to the TVs the search hands to the callback,
    // which is where a custom name can come from.
    co_return co_await TelevisionSearch::findTelevisions(
        std::move(address), true,
        [&defaults](std::vector<Television> found) { return TelevisionNames::apply(std::move(found), defaults); });
}

WatchProgressMap MCPServerEngine::progress(const std::vector<std::filesystem::path>& files) {
    return history_->progress(files);
}

}  // namespace vistagon
