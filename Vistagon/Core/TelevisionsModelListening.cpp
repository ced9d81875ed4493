// A TV's sound on this computer: whether it can be heard, the one choice that starts or ends a session, the session's
// status, the per-TV delay, and the end of every session when the application quits.
#include "Vistagon/Core/TelevisionsModel.h"

#include <algorithm>
#include <cmath>
#include <exception>
#include <utility>
#include <vector>

#include <boost/asio/co_spawn.hpp>

#include "Platform/AsyncChannel.h"
#include "Platform/AsyncExecutor.h"
#include "Platform/Audio/PulseAudioPlayer.h"
#include "Platform/Defaults.h"
#include "Platform/ThreadPool.h"
#include "RemoteProtocol/EngineListeningOutput.h"
#include "Vistagon/Core/ErrorSentence.h"
#include "Vistagon/Core/ModelOutlets.h"
#include "Vistagon/Core/ModelReports.h"
#include "VistagonServer/Listening/TelevisionListeningSource.h"
#include "VistagonServer/Playback/RunningMediaServer.h"
#include "VistagonServer/ResourceBundle.h"

namespace vistagon {

namespace {

using Status = remote::ListeningSession::Status;

constexpr double longestDelay = 2.0;

// The quit hook's body, with everything it needs as its own parameters (never a lambda's captures, which the hook's
// replacement would free under it).
asio::awaitable<void> stopListeningBeforeQuitting(TelevisionsModel* model, std::weak_ptr<const bool> alive,
                                                  asio::any_io_executor main) {
    co_await runOn(main, [](TelevisionsModel* model, std::weak_ptr<const bool> alive) -> asio::awaitable<void> {
        if (alive.expired())
            co_return;
        co_await model->stopAllListening();
    }(model, std::move(alive)));
}

asio::awaitable<void> startSession(std::shared_ptr<remote::ListeningSession> session) { co_await session->start(); }
asio::awaitable<void> stopSession(std::shared_ptr<remote::ListeningSession> session) { co_await session->stop(); }
asio::awaitable<void> delaySession(std::shared_ptr<remote::ListeningSession> session, double delay) {
    co_await session->setDelay(delay);
}

}  // namespace

std::string TelevisionsModel::listeningDelayKey(const Television& television) {
    return "listeningDelay." + television.key();
}

bool TelevisionsModel::canListenOnMac(const Television& television) const {
    const auto sample = playbackByDevice->find(television.controlURL);
    if (sample == playbackByDevice->end())
        return false;
    switch (sample->second.state) {
    case TelevisionPlaybackState::playing:
    case TelevisionPlaybackState::paused:
    case TelevisionPlaybackState::loading: break;
    case TelevisionPlaybackState::stopped:
    case TelevisionPlaybackState::idle:
    case TelevisionPlaybackState::unknown:
    case TelevisionPlaybackState::unavailable: return false;
    }
    const auto& server = running.get();
    return server && !server->stopped() && server->server().listeningURL(sample->second.mediaURL).has_value();
}

asio::awaitable<void> TelevisionsModel::startListeningOnMac(Television television, CommandContext context) {
    const auto device = television.controlURL;
    if (const auto found = listening->find(device); found != listening->end()) {
        // The record goes first: the tile shows the choice at once, and a late status of the session finds no record.
        auto session = found->second.session;
        listening.modify([&](auto& records) { records.erase(device); });
        co_await runOn(services_.engine, stopSession(std::move(session)));
        co_return;
    }
    const auto server = running.get();
    if (!server || server->stopped())
        co_return;
    services_.reports->featureUsed(ModelFeature::listenOnMac, context);

    std::shared_ptr<remote::EngineListeningOutput> output;
    try {
        // Starting the sound output waits for the sound server: on the pool.
        auto player = services_.audioPlayer ? services_.audioPlayer() : std::make_shared<PulseAudioPlayer>();
        auto make = [&player, clock = services_.clock, engine = services_.engine] {
            return remote::EngineListeningOutput::make(player, *clock, engine, 1.0f);
        };
        output = co_await services_.pool->run(std::move(make));
    } catch (...) {
        report(localized("Vistagon can’t play sound on this computer: {}", errorSentence(std::current_exception())),
               context);
        co_return;
    }
    // Another choice for the TV while the output started: that one stands.
    if (listening->contains(device))
        co_return;

    const double delay = storage.preferences->doubleValue(listeningDelayKey(television)).value_or(0);
    auto session =
        TelevisionListeningSource::make(services_.engine, *services_.clock, television, server->server(),
                                        server->listeningTrackers(), std::move(output), listeningInterval, delay);
    listening.modify([&](auto& records) {
        records.insert_or_assign(device, Listening{session, Status::syncing, delay});
    });
    if (services_.outlets)
        services_.outlets->beforeQuitting(
            [model = this, alive = std::weak_ptr<const bool>(alive_), main = services_.main] {
                return stopListeningBeforeQuitting(model, alive, main);
            });
    spawn(followListening(session, television));
    co_await runOn(services_.engine, startSession(std::move(session)));
}

asio::awaitable<void> TelevisionsModel::followListening(std::shared_ptr<remote::ListeningSession> session,
                                                        Television television) {
    const auto device = television.controlURL;
    for (;;) {
        const auto status = co_await session->statuses().receive();
        if (!status)
            co_return;
        const auto found = listening->find(device);
        if (found == listening->end() || found->second.session != session)
            co_return;
        if (*status == Status::ended)
            listening.modify([&](auto& records) { records.erase(device); });
        else
            listening.modify([&](auto& records) { records.at(device).status = *status; });
    }
}

asio::awaitable<void> TelevisionsModel::stopAllListening() {
    std::vector<std::shared_ptr<remote::ListeningSession>> sessions;
    for (const auto& [device, record] : listening.get())
        sessions.push_back(record.session);
    listening.set({});
    if (sessions.empty())
        co_return;
    // Together, not in turn: each stop waits for its TV's sound to come back, and all must fit the quit's wait.
    const auto stopped = std::make_shared<AsyncChannel<bool>>();
    for (auto& session : sessions)
        asio::co_spawn(services_.engine, stopSession(std::move(session)),
                       [stopped](std::exception_ptr) { stopped->send(true); });
    for (std::size_t count = 0; count < sessions.size(); ++count)
        co_await stopped->receive();
}

asio::awaitable<void> TelevisionsModel::setListeningDelay(double step, Television television, CommandContext context) {
    const auto device = television.controlURL;
    const auto found = listening->find(device);
    if (found == listening->end() || !std::isfinite(step))
        co_return;
    services_.reports->featureUsed(ModelFeature::listeningDelay, context);
    // Whole hundredths (halves away from zero), so seven steps of 0.05 make 0.35 and not 0.35000000000000003.
    const double delay = std::clamp(std::round((found->second.delay + step) * 100) / 100, -longestDelay, longestDelay);
    auto session = found->second.session;
    listening.modify([&](auto& records) { records.at(device).delay = delay; });
    storage.preferences->setDouble(listeningDelayKey(television), delay);
    co_await runOn(services_.engine, delaySession(std::move(session), delay));
}

}  // namespace vistagon
