// The phone remote's handlers that the model answers itself: a preview frame, the TVs' volumes and this computer's
// address; and the installation of the intent actions and the phone's handlers.
#include "Vistagon/Core/TelevisionsModel.h"

#include <algorithm>

#include "RemoteProtocol/RemoteLibrary.h"
#include "RemoteProtocol/RemoteState.h"
#include "Vistagon/Core/PhoneRemote.h"
#include "VistagonServer/Conversion/VideoFrames.h"

namespace vistagon {

namespace {

/// Seven days: a phone may ask for any second, the cache is never asked past this.
constexpr std::int64_t longestFrameTime = 604'800;
constexpr std::int64_t phoneFrameWidth = 480;

// The handlers' coroutines take the model as an argument: a lambda's captures would be read from the handler, which a
// later installation replaces.
asio::awaitable<remote::RemoteState> answerState(const TelevisionsModel& model) { co_return model.remoteState(); }

asio::awaitable<remote::RemoteTracks> answerTracks(const TelevisionsModel& model, std::string television) {
    co_return model.remoteTracks(television);
}

}  // namespace

asio::awaitable<std::optional<std::string>> TelevisionsModel::remoteFrame(PhoneRemote& remote, VideoFrames& frames,
                                                                          std::string videoID, std::int64_t seconds) {
    const auto file = remote.file(videoID);
    if (!file)
        co_return std::nullopt;
    auto frame = frames.frame(file->string(), std::min(seconds, longestFrameTime), phoneFrameWidth);
    co_return co_await std::move(frame);
}

asio::awaitable<void> TelevisionsModel::readVolumes() {
    // The list of the start: a TV that leaves it meanwhile is still read.
    for (const auto& television : reachableTelevisions()) {
        if (!television.supportsVolume())
            continue;
        const auto sampled = playbackByDevice->find(television.controlURL);
        if (sampled != playbackByDevice->end() && sampled->second.state == TelevisionPlaybackState::unavailable)
            continue;
        co_await refreshVolume(television);
    }
}

void TelevisionsModel::installIntentActions(IntentActions& actions) {
    actions.play = [this](std::filesystem::path file) { return playVideoAction(std::move(file)); };
    actions.continueWatching = [this] { return continueWatchingAction(); };
    actions.transport = [this](IntentActions::Transport transport) { return transportAction(transport); };
    actions.setVolume = [this](std::int64_t level) { return setVolumeAction(level); };
    actions.setSleepTimer = [this](std::optional<SleepTimer> timer) {
        return [](TelevisionsModel& model, std::optional<SleepTimer> timer) -> asio::awaitable<std::string> {
            co_return model.setSleepTimerAction(std::move(timer));
        }(*this, std::move(timer));
    };
}

void TelevisionsModel::installRemoteHandlers(VideoFrames& frames) {
    auto* remote = services_.phoneRemote;
    if (remote == nullptr)
        return;
    remote->stateHandler = [this] { return answerState(*this); };
    remote->libraryHandler = [this] { return remoteLibrary(); };
    remote->commandHandler = [this](remote::RemoteCommand command, std::string television) {
        return runRemoteCommand(std::move(command), std::move(television));
    };
    remote->libraryCommandHandler = [this](remote::RemoteLibraryCommand command) {
        auto mark = std::get<remote::RemoteLibraryCommand::MarkWatched>(std::move(command.value));
        return markWatched(std::move(mark.videoID), mark.watched);
    };
    remote->tracksHandler = [this](std::string television) { return answerTracks(*this, std::move(television)); };
    remote->listeningPositionHandler = [this](std::string television, std::string listener) {
        return remoteListeningPosition(std::move(television), std::move(listener));
    };
    remote->stopListeningHandler = [this](std::string television, std::string listener) {
        return stopRemoteListening(std::move(television), std::move(listener));
    };
    remote->listeningSoundHandler = [this](std::string television) {
        return remoteListeningSound(std::move(television));
    };
    remote->frameHandler = [remote, &frames](std::string video, std::int64_t seconds) {
        return remoteFrame(*remote, frames, std::move(video), seconds);
    };
    remote->volumeHandler = [this] { return readVolumes(); };
    remote->hostHandler = [this] { return remoteHost(); };
    if (remote->isEnabled() && remote->status.get() == PhoneRemote::Status::off())
        remote->applyEnabled();
}

}  // namespace vistagon
