// The phone remote's handlers that the model answers itself: a preview frame, the TVs' volumes and this computer's
// address; and the installation of the intent actions and the phone's handlers.
#include "Vistagon/Core/TelevisionsModel.h"

#include <algorithm>

#include "Vistagon/Core/PhoneRemote.h"
#include "VistagonServer/Conversion/VideoFrames.h"

namespace vistagon {

namespace {

/// Seven days: a phone may ask for any second, the cache is never asked past this.
constexpr std::int64_t longestFrameTime = 604'800;
constexpr std::int64_t phoneFrameWidth = 480;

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

void TelevisionsModel::installRemoteHandlers(PhoneRemote& remote, VideoFrames& frames) {
    // The phone's state, library, commands, tracks and listening come with the phone operations of the model.
    remote.frameHandler = [&remote, &frames](std::string video, std::int64_t seconds) {
        return remoteFrame(remote, frames, std::move(video), seconds);
    };
    remote.volumeHandler = [this] { return readVolumes(); };
    remote.hostHandler = [this] { return remoteHost(); };
    if (remote.isEnabled() && remote.status.get() == PhoneRemote::Status::off())
        remote.applyEnabled();
}

}  // namespace vistagon
