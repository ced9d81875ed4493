#include "Vistagon/MCP/VistagonMCP.h"

#include <cstdio>
#include <thread>

#include <unistd.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>

#include "Platform/Clock.h"
#include "Platform/Defaults.h"
#include "Platform/LogStandardError.h"
#include "Platform/Paths.h"
#include "Vistagon/Confirmations/ConfirmationPrompt.h"
#include "Vistagon/Confirmations/Confirmations.h"
#include "Vistagon/Confirmations/ToolConfirmations.h"
#include "Vistagon/MCP/MCPConnection.h"
#include "Vistagon/MCP/MCPServerEngine.h"
#include "Vistagon/MCP/MCPSession.h"
#include "VistagonServer/Media/TrackChoices.h"
#include "VistagonServer/Playback/PlaybackResumeStore.h"

// Apart from the session's request handling, so that the fuzz build, which has no media server, can compile that.
namespace vistagon {

void VistagonMCP::start(const std::vector<std::string>& arguments, asio::any_io_executor mainExecutor,
                        ConfirmationPrompt& prompt) {
    // The session's output, stores and settings live until the process ends; they are never destroyed, since
    // writers on other threads may still use them when it does.
    auto* connection = new MCPConnection(STDOUT_FILENO);
    // The client going away closes an open alert as declined.
    connection->setClosedHandler([&prompt] { prompt.dismiss(); });
    std::thread([arguments, mainExecutor, &prompt, connection] {
        auto& defaults = Defaults::standard();
        auto* choices = new TrackChoices(TrackChoices::standardFile());
        // The application's resume store: a video played here resumes there, and the other way round.
        const auto history = std::make_shared<PlaybackResumeStore>(PlaybackResumeStore::standardDirectory());
        // The session and its services live until the process ends; they are never destroyed.
        auto* context = new asio::io_context(1);
        // The media server answers TVs on a loop of its own, so a library walk of a tool call never holds up a fetch.
        auto* serving = new asio::io_context(1);
        std::thread([serving] {
            auto guard = asio::make_work_guard(*serving);
            serving->run();
        }).detach();
        auto* engine = new MCPServerEngine(serving->get_executor(), defaults, *choices, history, SystemClock::shared());
        auto* services = new MCPSession(launch(arguments, defaults), *engine, defaults);
        auto* session = new VistagonMCP(*connection, *services);
        services->attach(session->events());
        // The alerts are asked from the main thread; a client that went away declines whatever is clicked.
        services->attachConfirmations(
            {mainExecutor, &prompt, [connection] { return connection->closed(); }, {}, Paths::homeFolder()});
        asio::co_spawn(*context, session->serve(STDIN_FILENO), [](std::exception_ptr) {
            // Every answer went out in one write of its own; nothing of ours is buffered, but the C streams may be.
            std::fflush(nullptr);
            logging::flush();
            // Other threads (the main loop, engine tasks) may still run: end here, without static destructors.
            ::_exit(0);
        });
        context->run();
    }).detach();
}

}  // namespace vistagon
