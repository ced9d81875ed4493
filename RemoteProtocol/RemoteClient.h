#pragma once

#include <memory>
#include <optional>
#include <string>

#include <boost/asio/any_io_executor.hpp>

#include "Platform/Http/HttpClient.h"
#include "Platform/Http/WebSocketClient.h"
#include "Platform/UserError.h"
#include "RemoteProtocol/Pairing.h"
#include "RemoteProtocol/PinnedSessionDelegate.h"
#include "RemoteProtocol/RemoteError.h"
#include "RemoteProtocol/RemoteTransport.h"

namespace vistagon::remote {

/// An answer outside 200 to 299 whose body is not a `RemoteError`.
class RemoteHTTPStatusError : public UserError {
public:
    explicit RemoteHTTPStatusError(int status);
    int status() const { return status_; }
    bool operator==(const RemoteHTTPStatusError& other) const { return status_ == other.status_; }

private:
    int status_;
};

/// The phone side of the remote API for one paired server: every operation is one HTTPS request with the bearer
/// token, over connections that only the server with the expected key pin passes and that stay open for the next
/// request. Each operation's time-out is the longest wait for more data, so a long answer that keeps arriving is
/// read whole. Copies share one HTTP client, one WebSocket client and one `PinnedSessionDelegate`; a copy may be
/// used from any task.
class RemoteClient final : public RemoteTransport {
public:
    /// `baseURL`: "https://host:port", no path. `pin`: the server's key pin (none: any P-256 server, whose pin
    /// `delegate().seenPin()` then tells). `token`: from pairing; none before.
    RemoteClient(boost::asio::any_io_executor executor, std::string baseURL, std::optional<std::string> pin,
                 std::optional<std::string> token);

    const std::string& baseURL() const { return baseURL_; }
    const std::optional<std::string>& token() const { return token_; }
    const PinnedSessionDelegate& delegate() const;
    /// TLS settings that trust what this client's delegate trusts, for other transfers to the same server.
    HttpClientTls tls() const;

    // Each operation runs on the client's executor and resumes the caller on its own; cancelling the caller
    // cancels the request. Throws the server's `RemoteError`, `RemoteHTTPStatusError`, `HttpClientError` or
    // `DecodingError`.
    boost::asio::awaitable<RemoteServerInfo> info();
    /// Posts the digits of `code` with the device's name and identifier.
    boost::asio::awaitable<PairingResponse> pair(std::string code, std::string deviceName, std::string deviceID);
    boost::asio::awaitable<RemoteState> state() override;
    boost::asio::awaitable<RemoteLibrary> library() override;
    boost::asio::awaitable<RemoteCommandResult> perform(RemoteCommand command, std::string television) override;
    boost::asio::awaitable<RemoteCommandResult> perform(RemoteLibraryCommand command) override;
    boost::asio::awaitable<RemoteTracks> tracks(std::string television) override;
    boost::asio::awaitable<std::string> frame(std::string video, std::int64_t seconds) override;
    boost::asio::awaitable<RemoteMediaUpload> upload(std::filesystem::path file, std::string contentType,
                                                     std::function<void(double)> progress) override;
    boost::asio::awaitable<RemoteListeningPosition> listeningPosition(std::string television);
    /// Succeeds on any 2xx answer, an empty 204 included.
    boost::asio::awaitable<void> stopListening(std::string television);

    /// The request for a TV's sound stream at `url`: GET, 60 s, the bearer header when there is a token.
    HttpClientRequest listenRequest(std::string url) const;
    /// The events socket's request: the base URL with the scheme "wss" and the path "/api/v1/events".
    WebSocketClientRequest eventsRequest() const;
    /// Opens the events socket; each message is one event for `RemoteEvent::decode`. A refused upgrade throws
    /// like any other answer (`RemoteError` or `RemoteHTTPStatusError`).
    boost::asio::awaitable<std::unique_ptr<WebSocketClientConnection>> openEvents();
    /// Every later request of every copy fails; the connections kept open are closed.
    void invalidate();

    struct Shared;

private:
    struct Operation;
    boost::asio::awaitable<std::string> send(Operation operation);
    template <typename T>
    boost::asio::awaitable<T> sendDecoding(Operation operation);

    std::string baseURL_;
    std::optional<std::string> token_;
    std::shared_ptr<Shared> shared_;
};

}  // namespace vistagon::remote
