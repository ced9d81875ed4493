// A paired phone's listening requests: the checks that there is something of this computer's to listen to.
#include "Vistagon/Core/TelevisionsModel.h"

#include <algorithm>

#include "RemoteProtocol/RemoteError.h"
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

}  // namespace vistagon
