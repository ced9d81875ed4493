/*
 * Builds the monitor before the server, because the server's stop hook needs it, and returns both
 * with pointers to the settings they were built from.
 */
#include "VistagonServer/Playback/PlaybackMediaServer.h"

#include <utility>

#include "Platform/Defaults.h"
#include "VistagonServer/Playback/PlaybackMonitor.h"
#include "VistagonServer/Television/TelevisionHosts.h"

namespace vistagon {

PlaybackMediaServer PlaybackMediaServer::configure(boost::asio::any_io_executor executor,
                                                   const std::vector<std::filesystem::path>& folders,
                                                   const std::string& address, int port,
                                                   std::shared_ptr<PlaybackResumeStore> history, TrackChoices& choices,
                                                   Defaults& defaults, double monitorInterval, Clock& clock) {
    // The executor is copied here and moved only into the server below; the reverse order would
    // leave the monitor an emptied one.
    auto monitor = std::make_shared<PlaybackMonitor>(executor, std::move(history), monitorInterval, clock);
    server::MediaServerHooks hooks;
    // Holds a reference, so settings are looked up at each call.
    hooks.capabilities = [&defaults](const std::optional<std::string>& host) {
        return TelevisionHosts::playsDTS(host, defaults);
    };
    // The captured pointer keeps the monitor alive as long as the hook.
    hooks.beforeStop = [monitor]() { return monitor->stopAll(); };
    auto server =
        server::MediaServer::configure(std::move(executor), folders, address, port, choices, std::move(hooks));
    return {std::move(server), std::move(monitor), &choices, &defaults};
}

}  // namespace vistagon
