// A paired phone's listening requests: the checks that there is something of this computer's to listen to, then the
// running server's listeners of the TV.
#include "Vistagon/Core/TelevisionsModel.h"

#include <algorithm>

#include "RemoteProtocol/RemoteAnswers.h"
#include "RemoteProtocol/RemoteError.h"
#include "VistagonServer/Conversion/ListeningAudio.h"
#include "VistagonServer/Playback/RunningMediaServer.h"
#include "VistagonServer/ResourceBundle.h"

namespace vistagon {

std::pair<std::shared_ptr<RunningMediaServer>, Television>
TelevisionsModel::listeningTarget(const std::string& televisionID) const {
    using Reason = remote::RemoteError::Reason;
    // In one pass without a wait: the three checks see one state of the model.
    const auto& listed = televisions.get();
    const auto found = std::find_if(listed.begin(), listed.end(),
                                    [&](const Television& television) { return television.key() == televisionID; });
    if (found == listed.end())
        throw remote::RemoteError(Reason::unknownTelevision, localized("That TV is not on the network."));
    const auto sampled = playbackByDevice->find(found->controlURL);
    if (sampled != playbackByDevice->end() && sampled->second.state == TelevisionPlaybackState::unavailable)
        throw remote::RemoteError(Reason::televisionUnavailable, localized("That TV is off or not answering."));
    if (!running.get())
        throw remote::RemoteError(Reason::nothingToListenTo, localized("Nothing plays on that TV from Vistagon."));
    return {running.get(), *found};
}

asio::awaitable<remote::RemoteListeningPosition> TelevisionsModel::remoteListeningPosition(std::string televisionID,
                                                                                           std::string listener) {
    auto [server, television] = listeningTarget(televisionID);
    co_return co_await server->listeningPosition(std::move(television), std::move(listener));
}

asio::awaitable<ListeningSound> TelevisionsModel::remoteListeningSound(std::string televisionID) {
    const auto [server, television] = listeningTarget(televisionID);
    const auto sampled = playbackByDevice->find(television.controlURL);
    const auto media = sampled == playbackByDevice->end() ? std::nullopt : sampled->second.mediaURL;
    auto resolving = server->listeningSound(media);
    auto sound = co_await std::move(resolving);
    if (sound)
        co_return std::move(*sound);
    // A recorded relay has its sound already; a live one cannot be heard in time with its picture.
    if (server->server().relayLink(media))
        throw remote::RemoteError(remote::RemoteError::Reason::liveStreamSound,
                                  localized("A live stream's sound can't be kept in time with its picture."));
    throw remote::RemoteError(remote::RemoteError::Reason::nothingToListenTo,
                              localized("Nothing plays on that TV from Vistagon."));
}

asio::awaitable<void> TelevisionsModel::stopRemoteListening(std::string televisionID, std::string listener) {
    // No checks: a phone can always stop listening.
    const auto server = running.get();
    if (!server)
        co_return;
    const auto& listed = televisions.get();
    const auto found = std::find_if(listed.begin(), listed.end(),
                                    [&](const Television& television) { return television.key() == televisionID; });
    if (found == listed.end())
        co_return;
    co_await server->stopListening(*found, std::move(listener));
}

}  // namespace vistagon
