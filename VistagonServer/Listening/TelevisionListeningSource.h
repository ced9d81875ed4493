#pragma once

#include <atomic>
#include <memory>
#include <optional>
#include <string>

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>

#include "Platform/Clock.h"
#include "RemoteProtocol/ListeningSource.h"
#include "RemoteProtocol/ListeningState.h"
#include "VistagonServer/Media/TelevisionPlaybackState.h"
#include "VistagonServer/Server/MediaServer.h"
#include "VistagonServer/Television/Television.h"

namespace vistagon::remote {
class ListeningOutput;
class ListeningSession;
}  // namespace vistagon::remote

namespace vistagon {

class ListeningTrackers;

/// This computer's look at one TV for listening: asks the TV what it plays and where it is, names the sound of it
/// on the media server, and, for this computer's own sessions, joins the TV's listeners as `thisComputer` so the TV
/// goes quiet meanwhile. The trackers' own sources have no listeners.
///
/// Snapshots, `start` and `stop` run on the caller's executor and may overlap; only the TV's state is kept, as an
/// atomic value. The TV's requests and the track lookups (on the server's blocking workers) are awaited.
class TelevisionListeningSource final : public remote::ListeningSource {
public:
    /// `clock` times the position requests and must outlive the source; `listeners` may be null.
    TelevisionListeningSource(Television television, server::MediaServer server,
                              std::shared_ptr<ListeningTrackers> listeners, Clock& clock);

    /// This computer's session of `television`, not started: a source on `server` that joins `listeners`, playing on
    /// `output`, polling every `interval`, the sound `delay` seconds after the picture. The session lives on a strand
    /// of `executor` and is timed by `clock`.
    static std::shared_ptr<remote::ListeningSession> make(boost::asio::any_io_executor executor, Clock& clock,
                                                          Television television, server::MediaServer server,
                                                          std::shared_ptr<ListeningTrackers> listeners,
                                                          std::shared_ptr<remote::ListeningOutput> output,
                                                          Clock::Duration interval, double delay);

    /// The listening state of a TV's transport state: loading and unknown are `opening`, idle and unavailable
    /// `stopped`.
    static remote::ListeningState listeningState(TelevisionPlaybackState state);

    /// What the TV plays as far as listeners go: the server's listening URL of `url`, named by that URL and, for a
    /// served video with a known file, "#" and the number of the audio track played for it ("first" when none is
    /// known). Nothing for a URL the server cannot give the sound of. Probes the file on the server's blocking
    /// workers.
    boost::asio::awaitable<std::optional<remote::ListeningContent>> content(std::optional<std::string> url) const;

    /// With `full`, first reads the TV's transport state (a failure keeps the last one); then the TV's position,
    /// whose failure is thrown.
    boost::asio::awaitable<remote::ListeningSnapshot> snapshot(bool full) override;
    /// A GET of `url` with a 60 s deadline.
    HttpClientRequest request(const std::string& url) const override;
    /// Joins the TV's listeners as `thisComputer` and, when that name was new, waits until the TV is silenced.
    /// False without listeners.
    boost::asio::awaitable<bool> start() override;
    /// Leaves the TV's listeners, waiting until its sound is back when nobody else listens.
    boost::asio::awaitable<void> stop() override;

    const Television& television() const { return television_; }
    remote::ListeningState state() const { return state_.load(); }

private:
    Television television_;
    server::MediaServer server_;
    std::shared_ptr<ListeningTrackers> listeners_;
    Clock& clock_;
    std::atomic<remote::ListeningState> state_{remote::ListeningState::opening};
};

}  // namespace vistagon
