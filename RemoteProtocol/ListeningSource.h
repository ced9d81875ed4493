#pragma once

#include <optional>
#include <string>

#include <boost/asio/awaitable.hpp>

#include "Platform/Http/HttpClient.h"
#include "RemoteProtocol/ListeningSnapshot.h"

namespace vistagon::remote {

/// Where a listening session reads its TV's state and position and fetches its sound. The Mac's source reads the TV
/// itself; a phone's asks the Mac. The session calls every member from its own strand.
class ListeningSource {
public:
    virtual ~ListeningSource() = default;

    /// One look at the TV. With `full` false the source may report the state it last knew and read only the position.
    /// A thrown exception skips that poll.
    virtual boost::asio::awaitable<ListeningSnapshot> snapshot(bool full) = 0;
    /// The request for the sound at `url` (which carries the "from" query item), with whatever the server needs.
    /// The download sets its own time-outs on it.
    virtual HttpClientRequest request(const std::string& url) const = 0;
    /// How the download trusts the server: absent for the default (the system's authorities), or a pinned key.
    virtual std::optional<HttpClientTls> sessionDelegate() const { return std::nullopt; }
    /// Called once when the session starts; true when something was done that `stop` must undo.
    virtual boost::asio::awaitable<bool> start() = 0;
    /// Called once when the session ends, only when `start` answered true. Never throws.
    virtual boost::asio::awaitable<void> stop() = 0;
};

}  // namespace vistagon::remote
