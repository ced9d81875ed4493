/*
 * Sends a phone's requests to the server over HTTP and opens its events socket. The request
 * methods describe a call as an Operation; send turns it into an HTTP request, adds the bearer
 * header when there is a token and checks the status, and sendDecoding then decodes the JSON
 * answer. One Shared holds the HTTP client, the WebSocket client and the pin delegate, so
 * handshakes of both record their pin in one place. Once invalidate has run, send and openEvents
 * throw a cancelled error.
 */
#include "RemoteProtocol/RemoteClient.h"

#include <atomic>
#include <chrono>

#include <boost/url/parse.hpp>
#include <boost/url/url.hpp>
#include <fmt/format.h>

namespace vistagon::remote {

namespace asio = boost::asio;
using namespace std::chrono_literals;

namespace {

// The longest answer a phone reads: a library of tens of thousands of videos fits many times over.
constexpr std::size_t maxAnswerBytes = 64 * 1024 * 1024;
// Each operation's own time-out is a wait for more data, started anew by every piece that arrives. These only bound
// the whole request, so a server that keeps trickling cannot hold it forever: far beyond any honest answer (a large
// library arrives in seconds even on a poor network), and for uploads, beyond hours of a slow one.
constexpr auto answerOverallLimit = std::chrono::minutes(10);
constexpr auto uploadOverallLimit = std::chrono::hours(12);

// A failed answer: the server's own error when the body is one, else its bare status.
void checkAnswer(const HttpClientResponse& response) {
    // Redirects count as failures here too, since only 200 to 299 pass.
    if (response.status >= 200 && response.status <= 299)
        return;
    RemoteError error;
    try {
        error = RemoteCoding::decode<RemoteError>(response.body);
    } catch (const DecodingError&) {
        throw RemoteHTTPStatusError(response.status);
    }
    throw error;
}

}  // namespace

RemoteHTTPStatusError::RemoteHTTPStatusError(int status)
    : UserError(fmt::format("The server answered with the HTTP status {}.", status)), status_(status) {}

// What the client's connections have in common. The delegate must stay declared first: members are
// initialised in declaration order, and both clients are built from it.
struct RemoteClient::Shared {
    Shared(asio::any_io_executor executor, std::optional<std::string> pin)
        : delegate(std::make_shared<PinnedSessionDelegate>(std::move(pin))),
          // Kept open between requests: a listening phone asks for the position several times a second, and each
          // TLS handshake would add its time to the measured interval.
          http(executor, PinnedSessionDelegate::tls(delegate), HttpClientConnections::keepAlive),
          webSockets(executor, PinnedSessionDelegate::tls(delegate)) {}

    std::shared_ptr<PinnedSessionDelegate> delegate;
    HttpClient http;
    WebSocketClient webSockets;
    // Atomic, so invalidate may run on another thread than the requests. Nothing sets it back to
    // false.
    std::atomic<bool> invalidated{false};
};

// One request before it is tied to a server: `path` is appended to the base URL. The body is
// either `json` or `file`, or there is none.
struct RemoteClient::Operation {
    Operation(HttpClientMethod method, std::string path, std::chrono::seconds timeout,
              std::optional<std::string> json = std::nullopt)
        : method(method), path(std::move(path)), timeout(timeout), json(std::move(json)) {}

    HttpClientMethod method;
    std::string path;
    /// The longest wait for more data (connecting included), not a bound on the whole request.
    std::chrono::seconds timeout;
    std::optional<std::string> json;
    std::optional<std::filesystem::path> file;
    // Used only together with `file`; JSON bodies get their own type in send.
    std::string contentType;
    // Receives the sent fraction of a file upload, from 0 to 1. May be empty.
    std::function<void(double)> progress;
};

const PinnedSessionDelegate& RemoteClient::delegate() const { return *shared_->delegate; }

// Connections made elsewhere with these settings are judged by the same delegate and update the
// same seen pin.
HttpClientTls RemoteClient::tls() const { return PinnedSessionDelegate::tls(shared_->delegate); }

RemoteClient::RemoteClient(asio::any_io_executor executor, std::string baseURL, std::optional<std::string> pin,
                           std::optional<std::string> token)
    : baseURL_(std::move(baseURL)), token_(std::move(token)),
      shared_(std::make_shared<Shared>(std::move(executor), std::move(pin))) {}

// The common path of the HTTP calls. It runs when awaited, not when called, and reads the client's
// members then, so the client must still exist. The operation is taken by value so that it lives
// in the coroutine.
asio::awaitable<std::string> RemoteClient::send(Operation operation) {
    // Checked once, at the start: a request already past this point is not stopped by the flag.
    if (shared_->invalidated)
        throw HttpClientError(HttpClientError::Kind::cancelled);
    HttpClientRequest request;
    request.method = operation.method;
    request.url = baseURL_ + operation.path;
    if (token_)
        request.headers.set(RemoteAPI::authorizationHeader, RemoteAPI::bearer(*token_));
    // Two limits work together: state(), for example, gives up after 15 seconds without data, but
    // an answer that keeps arriving may take up to 10 minutes.
    request.timeout = answerOverallLimit;
    request.idleTimeout = operation.timeout;
    request.maxBodyBytes = maxAnswerBytes;
    if (operation.json) {
        request.body = std::move(*operation.json);
        request.headers.set("Content-Type", "application/json");
    }
    if (operation.file) {
        request.headers.set("Content-Type", operation.contentType);
        request.bodyFile = std::move(operation.file);
        // Replaces the overall limit set above; the idle limit from the operation stays, so a
        // stalled upload still ends early.
        request.timeout = uploadOverallLimit;
        if (operation.progress)
            request.onBodyProgress = [progress = operation.progress](std::uint64_t sent, std::uint64_t total) {
                // Avoids dividing by zero when the total is 0. Otherwise 512 of 2048 bytes reports
                // 0.25.
                if (total > 0)
                    progress(static_cast<double>(sent) / static_cast<double>(total));
            };
    }
    auto response = co_await shared_->http.send(std::move(request));
    // Comes before the body is handed on, so callers never decode an error body as their own type.
    checkAnswer(response);
    co_return std::move(response.body);
}

// A successful status with a body that does not fit T still fails, with the decoder's
// DecodingError.
template <typename T>
asio::awaitable<T> RemoteClient::sendDecoding(Operation operation) {
    const auto body = co_await send(std::move(operation));
    co_return RemoteCoding::decode<T>(body);
}

asio::awaitable<RemoteServerInfo> RemoteClient::info() {
    return sendDecoding<RemoteServerInfo>({HttpClientMethod::get, std::string(RemoteAPI::info), 15s});
}

// The code is reduced to its digits, so "123 456" is sent as "123456"; its length is not checked
// here. The 120 seconds are the longest idle wait among these calls.
asio::awaitable<PairingResponse> RemoteClient::pair(std::string code, std::string deviceName, std::string deviceID) {
    const PairingRequest body{PairingCode::digits(code), std::move(deviceName), std::move(deviceID)};
    return sendDecoding<PairingResponse>(
        {HttpClientMethod::post, std::string(RemoteAPI::pair), 120s, RemoteCoding::encode(body)});
}

asio::awaitable<RemoteState> RemoteClient::state() {
    return sendDecoding<RemoteState>({HttpClientMethod::get, std::string(RemoteAPI::state), 15s});
}

asio::awaitable<RemoteLibrary> RemoteClient::library() {
    return sendDecoding<RemoteLibrary>({HttpClientMethod::get, std::string(RemoteAPI::library), 15s});
}

// This is no coroutine itself, so an InvalidIdentifierError leaves the call directly, not the
// later await. The same holds for tracks, frame and listeningPosition.
asio::awaitable<RemoteCommandResult> RemoteClient::perform(RemoteCommand command, std::string television) {
    // The path and body are made before anything is sent, so a bad identifier fails here.
    Operation operation{HttpClientMethod::post, RemoteAPI::commands(television), 15s, RemoteCoding::encode(command)};
    return sendDecoding<RemoteCommandResult>(std::move(operation));
}

asio::awaitable<RemoteCommandResult> RemoteClient::perform(RemoteLibraryCommand command) {
    return sendDecoding<RemoteCommandResult>(
        {HttpClientMethod::post, std::string(RemoteAPI::libraryCommands), 15s, RemoteCoding::encode(command)});
}

asio::awaitable<RemoteTracks> RemoteClient::tracks(std::string television) {
    Operation operation{HttpClientMethod::get, RemoteAPI::tracks(television), 15s};
    return sendDecoding<RemoteTracks>(std::move(operation));
}

// Returns the body's raw bytes through send, without JSON decoding.
asio::awaitable<std::string> RemoteClient::frame(std::string video, std::int64_t seconds) {
    Operation operation{HttpClientMethod::get, RemoteAPI::frame(video, seconds), 30s};
    return send(std::move(operation));
}

// The 60 seconds limit a pause in the transfer, not its length, which send bounds separately for
// files.
asio::awaitable<RemoteMediaUpload> RemoteClient::upload(std::filesystem::path file, std::string contentType,
                                                        std::function<void(double)> progress) {
    Operation operation{HttpClientMethod::post, std::string(RemoteAPI::media), 60s};
    operation.file = std::move(file);
    operation.contentType = std::move(contentType);
    operation.progress = std::move(progress);
    return sendDecoding<RemoteMediaUpload>(std::move(operation));
}

asio::awaitable<RemoteListeningPosition> RemoteClient::listeningPosition(std::string television) {
    Operation operation{HttpClientMethod::get, RemoteAPI::position(television), 5s};
    return sendDecoding<RemoteListeningPosition>(std::move(operation));
}

// Unlike the calls above, this is a coroutine, so a bad identifier is reported when it is awaited.
// The answer's body is dropped, but a failed status still throws.
asio::awaitable<void> RemoteClient::stopListening(std::string television) {
    Operation operation{HttpClientMethod::delete_, RemoteAPI::listen(television), 5s};
    co_await send(std::move(operation));
}

// Only builds the request; the caller sends it. The URL is used whole, without baseURL_ in front.
HttpClientRequest RemoteClient::listenRequest(std::string url) const {
    auto request = HttpClientRequest::get(std::move(url));
    request.timeout = 60s;
    if (token_)
        request.headers.set(RemoteAPI::authorizationHeader, RemoteAPI::bearer(*token_));
    return request;
}

WebSocketClientRequest RemoteClient::eventsRequest() const {
    WebSocketClientRequest request;
    boost::urls::url url;
    if (const auto parsed = boost::urls::parse_absolute_uri(baseURL_)) {
        // Copies the parsed view into a URL of its own, which can be edited without touching
        // baseURL_.
        url = *parsed;
        url.set_scheme("wss");
        url.set_encoded_path(RemoteAPI::events);
        url.remove_query();
        url.remove_fragment();
    }
    request.url = std::string(url.buffer());
    request.timeout = 60s;
    // One event may be as large as the largest HTTP answer.
    request.messageLimit = maxAnswerBytes;
    if (token_)
        request.headers.set(RemoteAPI::authorizationHeader, RemoteAPI::bearer(*token_));
    return request;
}

asio::awaitable<std::unique_ptr<WebSocketClientConnection>> RemoteClient::openEvents() {
    if (shared_->invalidated)
        throw HttpClientError(HttpClientError::Kind::cancelled);
    auto request = eventsRequest();
    std::unique_ptr<WebSocketClientConnection> connection;
    std::optional<HttpClientResponse> refused;
    try {
        connection = co_await shared_->webSockets.connect(std::move(request));
    } catch (const WebSocketRefusedError& error) {
        // Repacks the refusal as an ordinary HTTP answer, so checkAnswer can report the server's
        // own error for the socket just as for a request.
        refused = HttpClientResponse{error.status(), {}, {}, error.body(), {}};
    }
    if (refused)
        checkAnswer(*refused);
    co_return connection;
}

void RemoteClient::invalidate() {
    // Set before the idle connections are closed, so a request that starts in between is already
    // turned away.
    shared_->invalidated = true;
    shared_->http.closeIdleConnections();
}

}  // namespace vistagon::remote
