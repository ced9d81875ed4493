/*
 * Answers polls about one TV by combining its transport state, its position and the sound behind
 * its media URL into a snapshot. A full snapshot refreshes the stored state first, while a quick
 * one reuses it and saves a request. The media URL reported with the position goes through
 * content, which turns it into an id and a listening URL. Around a session, start and stop enter
 * and leave the shared listener table, which in turn silences the TV and gives its sound back.
 */
#include "VistagonServer/Listening/TelevisionListeningSource.h"

#include <utility>

#include "Platform/ThreadPool.h"
#include "RemoteProtocol/ListeningSession.h"
#include "VistagonServer/Listening/ListeningTrackers.h"
#include "VistagonServer/Server/TrackServing.h"

namespace vistagon {

using remote::ListeningContent;
using remote::ListeningSnapshot;
using remote::ListeningState;

TelevisionListeningSource::TelevisionListeningSource(Television television, server::MediaServer server,
                                                     std::shared_ptr<ListeningTrackers> listeners, Clock& clock)
    : television_(std::move(television)), server_(std::move(server)), listeners_(std::move(listeners)), clock_(clock) {}

std::shared_ptr<remote::ListeningSession>
TelevisionListeningSource::make(asio::any_io_executor executor, Clock& clock, Television television,
                                server::MediaServer server, std::shared_ptr<ListeningTrackers> listeners,
                                std::shared_ptr<remote::ListeningOutput> output, Clock::Duration interval,
                                double delay) {
    auto source = std::make_shared<TelevisionListeningSource>(std::move(television), std::move(server),
                                                              std::move(listeners), clock);
    return remote::ListeningSession::make(std::move(executor), clock, std::move(source), std::move(output), delay,
                                          interval);
}

ListeningState TelevisionListeningSource::listeningState(TelevisionPlaybackState state) {
    switch (state) {
    case TelevisionPlaybackState::playing: return ListeningState::playing;
    case TelevisionPlaybackState::paused: return ListeningState::paused;
    case TelevisionPlaybackState::loading:
    case TelevisionPlaybackState::unknown: return ListeningState::opening;
    case TelevisionPlaybackState::stopped:
    case TelevisionPlaybackState::idle:
    case TelevisionPlaybackState::unavailable: return ListeningState::stopped;
    }
    // Reached only by a value outside the listed enumerators; it is treated like an unknown state.
    return ListeningState::opening;
}

asio::awaitable<std::optional<ListeningContent>>
TelevisionListeningSource::content(std::optional<std::string> url) const {
    auto listenURL = server_.listeningURL(url);
    if (!listenURL)
        co_return std::nullopt;
    const auto file = server_.videos().fileURL(url);
    // A relay has no file and so no track to tell apart: its listening URL serves as the id too.
    if (!file)
        co_return ListeningContent{*listenURL, *listenURL};
    // The track serving probes a header it does not know yet: on the server's blocking workers. (The work is named
    // before it is awaited: GCC 12 mishandles temporaries inside a co_await expression.)
    auto& serving = server_.trackServing();
    // The references point to locals of this coroutine, whose frame stays alive while it is
    // suspended in the await below.
    auto lookup = [&serving, &file] { return serving.audioTrack(*file).second; };
    const auto track = co_await server_.parts().blocking->run(std::move(lookup));
    // The track number is part of the id so that a change of audio track counts as new content,
    // for which a tracker restarts its clock. The same URL gives one id ending in "#2" and another
    // ending in "#first".
    co_return ListeningContent{*listenURL + "#" + (track ? std::to_string(track->number) : std::string("first")),
                               *listenURL};
}

asio::awaitable<ListeningSnapshot> TelevisionListeningSource::snapshot(bool full) {
    if (full) {
        try {
            const auto playback = co_await television_.playback();
            // Stored before the position is asked, so the new state is kept even if that request
            // throws.
            state_ = listeningState(playback.state);
        } catch (const std::exception&) {
            // The state read last stands; the position below still tells where the TV is.
        }
    }
    const auto position = co_await television_.position(clock_);
    auto content = co_await this->content(position.mediaURL);
    co_return ListeningSnapshot{state_.load(), std::move(content), position.sample};
}

HttpClientRequest TelevisionListeningSource::request(const std::string& url) const {
    HttpClientRequest request;
    request.url = url;
    request.timeout = std::chrono::seconds(60);
    return request;
}

asio::awaitable<bool> TelevisionListeningSource::start() {
    if (!listeners_)
        co_return false;
    // Join only starts the silencing in a task of its own, so a new member calls track to wait for
    // it. A name already present skips the wait and still gives true.
    const bool joined = co_await listeners_->join(television_, std::string(ListeningTrackers::thisComputer), true);
    if (joined)
        co_await listeners_->track(television_.controlURL);
    co_return true;
}

asio::awaitable<void> TelevisionListeningSource::stop() {
    // Leaving without having joined changes nothing, so stop may also follow a start that never
    // happened.
    if (listeners_)
        co_await listeners_->leave(television_, std::string(ListeningTrackers::thisComputer));
}

}  // namespace vistagon
