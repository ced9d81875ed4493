/*
 * Hands out a connected Cast session for a device and turns what the receiver reports into a
 * playback sample. A playback request first obtains the session, reusing the stored one while it
 * is connected and otherwise connecting a new one, then asks it for the media status and converts
 * the answer. The table of sessions is shared by callers, and its mutex is held only for the
 * lookup and the store, not across a wait on the network.
 */
#include "VistagonServer/Television/CastConnections.h"

#include <cmath>
#include <exception>
#include <thread>
#include <utility>

#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/url/parse.hpp>

#include "Platform/DnsSd/AvahiServiceBrowser.h"
#include "VistagonServer/Television/CastError.h"
#include "VistagonServer/Television/CastReceiverKeys.h"
#include "VistagonServer/Television/CastSession.h"
#include "VistagonServer/VistagonLog.h"

namespace vistagon {

namespace asio = boost::asio;

namespace {

// The process's Cast thread: channels keep reading and sending heartbeats between the calls of their users.
struct CastThread {
    // Members are built in declaration order, so the guard already counts as work when the thread
    // enters run(), which would otherwise return at once for lack of work. Detaching means that
    // nothing joins the thread, so the context must never be destroyed while it runs.
    CastThread() : guard(context.get_executor()), thread([this] { context.run(); }) { thread.detach(); }
    asio::io_context context;
    asio::executor_work_guard<asio::io_context::executor_type> guard;
    std::thread thread;
};

// Whole seconds of a receiver's time: nothing for a value that is not finite or does not fit.
bool fitsSeconds(double seconds) { return std::isfinite(seconds) && std::fabs(seconds) < 9.2e18; }

// An idle player becomes "stopped"; the sample's own "idle" is kept for when there is no status to
// go by.
TelevisionPlaybackState stateOf(CastMediaStatus::PlayerState state) {
    switch (state) {
    case CastMediaStatus::PlayerState::idle: return TelevisionPlaybackState::stopped;
    case CastMediaStatus::PlayerState::playing: return TelevisionPlaybackState::playing;
    case CastMediaStatus::PlayerState::paused: return TelevisionPlaybackState::paused;
    case CastMediaStatus::PlayerState::buffering: return TelevisionPlaybackState::loading;
    }
    return TelevisionPlaybackState::unknown;
}

}  // namespace

CastConnections::CastConnections(CastChannelSetup setup) : setup_(std::move(setup)) {}

CastConnections::~CastConnections() = default;

CastConnections& CastConnections::shared() {
    // Allocated and never deleted, so the detached thread keeps a valid context until the process
    // ends. The statics below are destroyed in reverse order, the connections before the keys and
    // the browser that their setup points to.
    static auto* const thread = new CastThread;
    static AvahiServiceBrowser browser;
    static CastReceiverKeys keys(CastReceiverKeys::standardFile());
    static CastConnections connections(
        CastChannelSetup{thread->context.get_executor(), &SystemClock::shared(), &keys, &browser});
    return connections;
}

asio::awaitable<std::shared_ptr<CastSession>> CastConnections::session(CastDevice device) {
    {
        const std::lock_guard guard(mutex_);
        if (const auto found = sessions_.find(device.id); found != sessions_.end() && found->second->isConnected())
            co_return found->second;
    }
    auto fresh = CastSession::make(setup_, device);
    auto connecting = fresh->connect();
    co_await std::move(connecting);
    try {
        auto joining = fresh->joinRunningMediaReceiver();
        co_await std::move(joining);
    } catch (const CastError& error) {
        // Rethrown before the store below, so a session whose channel is already closed does not
        // enter the table.
        if (error.kind() == CastError::Kind::connectionClosed)
            throw;
        // The session is usable without it: the next load joins or launches the player itself.
        VistagonLog::television().info("Joining the media player of the Cast device {} failed: {}", device.id,
                                       error.what());
    }
    // Locked anew because the first lock ended before the waits. The assignment replaces a closed
    // session under the same id; callers still holding the old one keep it alive through their
    // shared pointer.
    const std::lock_guard guard(mutex_);
    sessions_[device.id] = fresh;
    co_return fresh;
}

asio::awaitable<TelevisionPlayback> CastConnections::playback(CastDevice device) {
    auto getting = this->session(std::move(device));
    const auto session = co_await std::move(getting);
    auto reading = session->mediaStatus();
    const auto fresh = co_await std::move(reading);
    co_return sample(fresh, session->currentStatus());
}

TelevisionPlayback CastConnections::sample(const std::optional<CastMediaStatus>& fresh,
                                           const std::optional<CastMediaStatus>& latest) {
    std::optional<CastMediaStatus> status = fresh;
    // A latest status that says playing or paused is not used without a fresh one, because it may
    // no longer hold; only an idle one is.
    if (!status && latest && latest->state == CastMediaStatus::PlayerState::idle)
        status = latest;
    TelevisionPlayback playback{TelevisionPlaybackState::idle, std::nullopt, std::nullopt, std::nullopt, std::nullopt};
    if (!status)
        return playback;
    playback.state = stateOf(status->state);
    // An empty string parses as a valid relative reference, so it has to be excluded separately.
    if (status->contentID && !status->contentID->empty() && boost::urls::parse_uri_reference(*status->contentID))
        playback.mediaURL = status->contentID;
    // Converting a double outside the 64-bit range is undefined, hence the check first. A duration
    // of 120.6 gives 121, while 0.4 rounds to 0 and is left out.
    if (status->duration && fitsSeconds(*status->duration)) {
        const auto rounded = static_cast<std::int64_t>(std::round(*status->duration));
        if (rounded > 0)
            playback.durationSeconds = rounded;
    }
    // With a duration of 120.6 a finished video reports position 121 of 121, and without a
    // duration it has no position either. Otherwise the position is cut, not rounded: 59.9 gives
    // 59.
    if (status->state == CastMediaStatus::PlayerState::idle
        && status->idleReason == CastMediaStatus::IdleReason::finished)
        playback.positionSeconds = playback.durationSeconds;
    else if (fitsSeconds(status->currentTime))
        playback.positionSeconds = static_cast<std::int64_t>(std::trunc(status->currentTime));
    return playback;
}

}  // namespace vistagon
