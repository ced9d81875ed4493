/*
 * Adapts a RemoteClient to the interface a listening session uses, for one TV. A snapshot makes
 * one position request and turns the answer into state, content and a clock sample, while the
 * sound itself is fetched through the stream URL built at construction.
 */
#include "RemoteProtocol/RemoteListeningSource.h"

#include <utility>

#include "RemoteProtocol/RemoteAPI.h"

namespace vistagon::remote {

// The URL is built from the members because both parameters have been moved from by then; this
// relies on client_ and television_ being declared before listenURL_.
RemoteListeningSource::RemoteListeningSource(RemoteClient client, std::string television, const Clock& clock)
    : client_(std::move(client)), television_(std::move(television)),
      listenURL_(client_.baseURL() + RemoteAPI::listen(television_)), clock_(clock) {}

boost::asio::awaitable<ListeningSnapshot> RemoteListeningSource::snapshot(bool) {
    // Read immediately before and after the request, so the two times bracket the moment the
    // server reported its position.
    const auto sent = clock_.now();
    const auto answer = co_await client_.listeningPosition(television_);
    const auto received = clock_.now();

    ListeningSnapshot snapshot;
    snapshot.state = answer.state;
    if (answer.content)
        snapshot.content = ListeningContent{*answer.content, listenURL_};
    if (answer.position)
        snapshot.sample = TelevisionClock::Sample::around(sent, received, *answer.position,
                                                          answer.uncertainty.value_or(defaultUncertainty));
    co_return snapshot;
}

HttpClientRequest RemoteListeningSource::request(const std::string& url) const { return client_.listenRequest(url); }

std::optional<HttpClientTls> RemoteListeningSource::sessionDelegate() const { return client_.tls(); }

boost::asio::awaitable<bool> RemoteListeningSource::start() { co_return true; }

boost::asio::awaitable<void> RemoteListeningSource::stop() {
    try {
        co_await client_.stopListening(television_);
    } catch (...) {
        // The server learns from the missing position requests as well; a phone that lost it has nothing to undo.
    }
}

}  // namespace vistagon::remote
