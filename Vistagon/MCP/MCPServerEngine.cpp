#include "Vistagon/MCP/MCPServerEngine.h"

#include "Platform/Defaults.h"
#include "Platform/UserError.h"
#include "VistagonServer/Media/ServingPlan.h"
#include "VistagonServer/Media/TrackChoices.h"
#include "VistagonServer/Playback/PlaybackMediaServer.h"
#include "VistagonServer/Playback/TelevisionSearch.h"
#include "VistagonServer/Server/TrackServing.h"
#include "VistagonServer/Television/TelevisionNames.h"

namespace vistagon {

namespace {

// What starting a configured server gives; named through the call so this file does not depend on its type's name.
using StartedServer = decltype(std::declval<const server::MediaServer&>().start(true));

class ServerOfSession final : public MCPMediaServer {
public:
    ServerOfSession(PlaybackMediaServer configured, StartedServer running, Defaults& defaults, TrackChoices& choices)
        : configured_(std::move(configured)), running_(std::move(running)), defaults_(defaults), choices_(choices) {}

    bool advertisesLibrary() const override { return running_->advertising(); }

    asio::awaitable<PlayOutcome> play(std::filesystem::path, Television, bool) override {
        throw UserError(MCPServerEngine::playbackUnavailable);
        co_return PlayOutcome{};
    }
    asio::awaitable<PlayOutcome> playStream(std::string, Television) override {
        throw UserError(MCPServerEngine::playbackUnavailable);
        co_return PlayOutcome{};
    }
    asio::awaitable<void> control(TelevisionControl command, Television television) override {
        co_await television.control(command);
    }
    asio::awaitable<std::int64_t> seek(Television, std::int64_t) override {
        throw UserError(MCPServerEngine::playbackUnavailable);
        co_return 0;
    }

    std::optional<std::filesystem::path> fileURL(const std::optional<std::string>& mediaURL) const override {
        return configured_.server.videos().fileURL(mediaURL);
    }
    std::optional<std::string> title(const std::optional<std::string>& mediaURL) const override {
        // The title the library listing gives a video: its name without the extension.
        const auto file = fileURL(mediaURL);
        return file ? std::optional(file->stem().native()) : std::nullopt;
    }

    VideoTracks tracks(const std::filesystem::path& file) override {
        return configured_.server.trackServing().tracks(file);
    }
    TrackSelection trackSelection(const std::filesystem::path& file) override {
        return configured_.server.trackServing().selection(file);
    }
    std::optional<std::string> audioNote(const std::filesystem::path& file, const Television& television) override {
        // A Cast receiver gets the file's sound and picture as they are.
        if (television.castDevice)
            return std::nullopt;
        return plan(file, television).audio.message();
    }
    std::optional<std::string> videoNote(const std::filesystem::path& file, const Television& television) override {
        if (television.castDevice)
            return std::nullopt;
        return plan(file, television).video.note();
    }
    asio::awaitable<void> applyTracks(TrackChoice choice, TrackScope scope, std::filesystem::path file,
                                      Television) override {
        choices_.save(choice, scope, file);
        co_return;
    }

    asio::awaitable<void> stop() override { co_await running_->stop(); }

private:
    ServingPlan plan(const std::filesystem::path& file, const Television& television) {
        return configured_.server.trackServing().planForFile(file, television.capabilities(defaults_));
    }

    PlaybackMediaServer configured_;
    StartedServer running_;
    Defaults& defaults_;
    TrackChoices& choices_;
};

}  // namespace

MCPServerEngine::MCPServerEngine(asio::any_io_executor executor, Defaults& defaults, TrackChoices& choices)
    : executor_(std::move(executor)), defaults_(defaults), choices_(choices) {}

asio::awaitable<std::shared_ptr<MCPMediaServer>>
MCPServerEngine::startMediaServer(std::vector<std::filesystem::path> folders, std::string address, int port,
                                  bool advertising, std::function<void(MCPFinishedVideo)>) {
    auto configured =
        PlaybackMediaServer::configure(executor_, folders, address, port, nullptr, choices_, monitorInterval);
    StartedServer running;
    std::exception_ptr failure;
    try {
        running = configured.server.start(advertising);
    } catch (...) {
        failure = std::current_exception();
    }
    if (failure) {
        co_await configured.server.shutdown();
        std::rethrow_exception(failure);
    }
    co_return std::make_shared<ServerOfSession>(std::move(configured), std::move(running), defaults_, choices_);
}

asio::awaitable<std::vector<Television>> MCPServerEngine::findTelevisions(std::string address) {
    auto& defaults = defaults_;
    co_return co_await TelevisionSearch::findTelevisions(
        std::move(address), true,
        [&defaults](std::vector<Television> found) { return TelevisionNames::apply(std::move(found), defaults); });
}

WatchProgressMap MCPServerEngine::progress(const std::vector<std::filesystem::path>&) { return {}; }

}  // namespace vistagon
