#pragma once

#include <array>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>

#include "Platform/Http/HttpHeaders.h"
#include "Platform/UserError.h"

namespace vistagon {

enum class HttpClientMethod { get, head, post, delete_ };

struct HttpClientResponse;

struct HttpClientRequest {
    HttpClientMethod method = HttpClientMethod::get;
    /// An absolute "http" or "https" URL.
    std::string url;
    /// Sent as given, after Host (which a field here replaces); Content-Length is set from the body.
    HttpHeaders headers;
    std::string body;
    /// Set: the body is this file, streamed from disk in pieces (`body` is not sent); Content-Length is its size.
    /// A file that cannot be opened fails the request with a `UserError` before anything is sent.
    std::optional<std::filesystem::path> bodyFile;
    /// With `bodyFile`: called after each piece is written with the bytes sent so far and the file's size.
    /// Runs on the client's strand.
    std::function<void(std::uint64_t sent, std::uint64_t total)> onBodyProgress;
    /// Overall deadline for the whole request: name resolution, connecting, TLS, sending and the whole body.
    std::chrono::milliseconds timeout{std::chrono::seconds(30)};
    /// Optional limit for each wait on the network within the overall deadline: connecting, the TLS handshake, and
    /// every read and write, the wait starting anew whenever bytes move. An answer that keeps arriving never runs
    /// into it; one that stalls for this long fails with `timedOut`.
    std::optional<std::chrono::milliseconds> idleTimeout;
    /// A longer response body fails the request with `HttpClientError::Kind::bodyTooLarge`.
    std::size_t maxBodyBytes = 8 * 1024 * 1024;
    /// Set: the connection leaves from this local address (an IP address literal), as from a device with an
    /// address of its own; an address this machine does not have fails the request with `connectionFailed`.
    std::optional<std::string> localAddress;
    /// Redirects (301, 302, 303, 307, 308) followed; 0 hands the redirect back as the response.
    int maxRedirects = 0;
    /// Set: the body is handed over as it arrives instead of being collected (`maxBodyBytes` does not apply) and the
    /// response comes back without a body. `onBody` returns false to stop reading; the connection is then closed.
    std::function<bool(std::string_view)> onBody;
    /// With `onBody`: called with the status and headers (empty body) before the first body bytes, so a caller
    /// still knows the answer when reading the body fails part-way.
    std::function<void(const HttpClientResponse&)> onHead;

    static HttpClientRequest get(std::string url, HttpHeaders headers = {});
    static HttpClientRequest head(std::string url, HttpHeaders headers = {});
    static HttpClientRequest post(std::string url, HttpHeaders headers, std::string body);
};

struct HttpClientResponse {
    int status = 0;
    std::string reason;
    HttpHeaders headers;
    std::string body;
    /// The URL that gave this response (differs from the request's after redirects).
    std::string url;
};

/// SHA-256 of a certificate's DER-encoded SubjectPublicKeyInfo.
using PublicKeyPin = std::array<std::uint8_t, 32>;

struct HttpClientTls {
    /// Trust only this public key (any certificate chain, any host name) instead of the CA store.
    std::optional<PublicKeyPin> pinnedPublicKey;
    /// Extra trusted certificates (PEM) besides the system CA store, for private deployments and tests.
    std::vector<std::string> extraTrustedCertificatesPem;
    /// Set: decides alone whether to trust the server, from its leaf certificate (DER), during the handshake; the
    /// chain and the host name are not checked. May run on any thread, once per handshake.
    std::function<bool(std::string_view leafCertificateDer)> trustLeaf;
};

/// Why a request failed; each kind has a sentence of its own. An HTTP status of any value is not a failure.
class HttpClientError : public UserError {
public:
    enum class Kind {
        invalidUrl,
        connectionFailed,
        timedOut,
        bodyTooLarge,
        certificateRejected,
        tlsFailed,
        badResponse,
        tooManyRedirects,
        redirectRefused,
        cancelled,
    };

    HttpClientError(Kind kind, std::error_code cause = {});
    Kind kind() const { return kind_; }
    /// The underlying system, TLS or parser error, when there is one (for logs: category name and value).
    std::error_code cause() const { return cause_; }

    static std::string sentence(Kind kind);

private:
    Kind kind_;
    std::error_code cause_;
};

/// Whether a client keeps its connections open between requests.
enum class HttpClientConnections {
    /// One connection per request, closed afterwards ("Connection: close").
    onePerRequest,
    /// HTTP/1.1 keep-alive: a connection whose answer ended cleanly carries the next request to the same server, so
    /// frequent requests skip the TCP and TLS handshakes. A few idle connections are kept, each for a short while; a
    /// kept connection the server closed before answering is replaced by a new one for a request that may be sent
    /// again (not a POST).
    keepAlive,
};

/// HTTP/1.1 client. HTTPS verifies the chain against the system CA store, sends SNI and checks the host name, unless
/// a public key is pinned or the caller decides trust.
class HttpClient {
public:
    explicit HttpClient(boost::asio::any_io_executor executor, HttpClientTls tls = {},
                        HttpClientConnections connections = HttpClientConnections::onePerRequest);
    ~HttpClient();
    HttpClient(const HttpClient&) = delete;
    HttpClient& operator=(const HttpClient&) = delete;

    /// Runs on a strand of the client's executor. Throws HttpClientError;
    /// cancelling the awaiting coroutine closes the connection and throws `HttpClientError::Kind::cancelled`.
    boost::asio::awaitable<HttpClientResponse> send(HttpClientRequest request);
    /// Closes the kept connections that no request is using.
    void closeIdleConnections();

    /// The pin of a PEM certificate's public key; nullopt when the text holds no certificate.
    static std::optional<PublicKeyPin> publicKeyPin(std::string_view certificatePem);

private:
    struct Impl;
    std::shared_ptr<Impl> impl_;
};

}  // namespace vistagon
