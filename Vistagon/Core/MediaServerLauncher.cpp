/*
 * Launches a media server in two steps: configuring it from the folders, on the pool if there is
 * one, then starting it on the engine's executor. A failed start is followed by a shutdown on that
 * same executor before the error goes on.
 */
#include "Vistagon/Core/MediaServerLauncher.h"

#include <exception>
#include <optional>

#include "Platform/AsyncExecutor.h"
#include "Platform/ThreadPool.h"
#include "VistagonServer/Playback/PlaybackMediaServer.h"
#include "VistagonServer/Playback/RunningMediaServer.h"

namespace vistagon {

namespace {

// A coroutine so that `runOn` can execute `start` on the engine; its references point into the
// frame of `launch`, which awaits it.
asio::awaitable<std::shared_ptr<RunningMediaServer>> startOnEngine(const PlaybackMediaServer& configured,
                                                                   bool announcing, Clock& clock) {
    co_return RunningMediaServer::start(configured, announcing, clock);
}

asio::awaitable<void> shutDown(const PlaybackMediaServer& configured) { co_await configured.server.shutdown(); }

}  // namespace

asio::awaitable<std::shared_ptr<RunningMediaServer>>
MediaServerLauncher::launch(std::vector<std::filesystem::path> folders, std::string address, int port,
                            bool announcing) const {
    const Parts& parts = parts_;
    auto configure = [&parts, &folders, &address, port] {
        return PlaybackMediaServer::configure(parts.engine, folders, address, port, parts.history, *parts.choices,
                                              *parts.defaults, parts.monitorInterval, *parts.clock);
    };
    // The walk of a large library takes seconds; it never holds the caller's executor.
    std::optional<PlaybackMediaServer> built;
    if (parts.pool != nullptr)
        built.emplace(co_await parts.pool->run(configure));
    else
        built.emplace(configure());
    const auto& configured = *built;
    // A `catch` block cannot contain `co_await`, so the error is kept here and the shutdown
    // happens after the handler.
    std::exception_ptr failure;
    try {
        // The listener and the announcer are opened on the executor that serves them.
        co_return co_await runOn(parts.engine, startOnEngine(configured, announcing, *parts.clock));
    } catch (...) {
        failure = std::current_exception();
    }
    co_await runOn(parts.engine, shutDown(configured));
    std::rethrow_exception(failure);
}

}  // namespace vistagon
