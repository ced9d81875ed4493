#pragma once

#include <optional>
#include <string>

#include "Platform/Clock.h"
#include "RemoteProtocol/ListeningSource.h"
#include "RemoteProtocol/RemoteClient.h"

namespace vistagon::remote {

/// A phone's view of a TV for a listening session: positions come from the paired server's position route and the
/// sound from its listen route, both through one `RemoteClient`, so every request carries the bearer token and
/// trusts only the pinned server. Immutable after creation; usable from any task.
class RemoteListeningSource final : public ListeningSource {
public:
    /// `clock` times the position requests (the continuous clock; tests pass a manual one) and must outlive the source.
    RemoteListeningSource(RemoteClient client, std::string television, const Clock& clock = SystemClock::shared());

    const RemoteClient& client() const { return client_; }
    const std::string& television() const { return television_; }
    /// The TV's sound stream: the client's base URL followed by the TV's listen path.
    const std::string& listenURL() const { return listenURL_; }

    /// One position request (`full` changes nothing: the answer always holds state, content and position). Runs on
    /// the caller's executor; a failed request is thrown.
    boost::asio::awaitable<ListeningSnapshot> snapshot(bool full) override;
    HttpClientRequest request(const std::string& url) const override;
    /// The client's pinned trust.
    std::optional<HttpClientTls> sessionDelegate() const override;
    /// Sends nothing and answers true, so that the session calls `stop`.
    boost::asio::awaitable<bool> start() override;
    /// Tells the server the phone stopped listening; a failure is dropped.
    boost::asio::awaitable<void> stop() override;

    /// The half-width of a reported position that came without one, in seconds.
    static constexpr double defaultUncertainty = 0.5;

private:
    RemoteClient client_;
    std::string television_;
    std::string listenURL_;
    const Clock& clock_;
};

}  // namespace vistagon::remote
