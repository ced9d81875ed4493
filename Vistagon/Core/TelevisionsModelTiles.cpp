// What the TV tiles start on the model: start over.
#include "Vistagon/Core/TelevisionsModel.h"

#include "Vistagon/Core/ModelReports.h"
#include "VistagonServer/Playback/RunningMediaServer.h"

namespace vistagon {

asio::awaitable<RunResult> TelevisionsModel::startOver(std::filesystem::path file, Television television,
                                                       CommandContext context) {
    services_.reports->playbackStarting(PlaybackKind::video, VideoURL::file(file), television, context);
    services_.reports->featureUsed(ModelFeature::startOver, context);
    // The server forgets the file's saved position and starts it at its beginning.
    StartOperation start = [this, play = ServerOperation([file, television](RunningMediaServer& server) {
                                      return server.play(file, television, true);
                                  })] { return onDemand(play); };
    co_return co_await runPlayback(RunOptions(), std::move(context), std::move(start));
}

}  // namespace vistagon
