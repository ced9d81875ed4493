#pragma once

// What the HTTP client and the WebSocket client share: reading a target URL, resolving and connecting within a
// deadline, and the TLS setup (authorities, a pinned key or a caller's trust decision). Include only from .cpp files.

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include <boost/asio/awaitable.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/beast/core/tcp_stream.hpp>
#include <boost/beast/ssl/ssl_stream.hpp>

#include "Platform/Http/HttpClient.h"

namespace vistagon::detail {

using ClientClock = std::chrono::steady_clock;

/// Where one connection goes, read from its URL.
struct ClientTarget {
    bool secure = false;  ///< https or wss
    std::string host;     ///< without the brackets of an IPv6 literal
    bool hostIsAddress = false;
    std::uint16_t port = 0;
    std::string hostField;  ///< the Host header: host and any explicit port, as written
    std::string path;       ///< path and query, never empty
};

/// Reads an "http"/"https" URL, or a "ws"/"wss" one with `webSocket`. Throws `HttpClientError::Kind::invalidUrl`.
ClientTarget readClientTarget(std::string_view url, bool webSocket = false);

/// Throws the `HttpClientError` that a failed operation stands for (time-out, cancellation, body limit), else
/// one of `otherwise`.
[[noreturn]] void failClientOperation(const boost::system::error_code& error, HttpClientError::Kind otherwise);

/// Resolves and connects within the deadline; from `localAddress` (an IP address literal) when one is given.
boost::asio::awaitable<void> connectClient(boost::beast::tcp_stream& socket, const ClientTarget& target,
                                           ClientClock::time_point deadline,
                                           const std::optional<std::string>& localAddress = std::nullopt);

/// The TLS context of one client and its trust rule.
class ClientTlsContext {
public:
    explicit ClientTlsContext(HttpClientTls tls);
    ClientTlsContext(const ClientTlsContext&) = delete;
    ClientTlsContext& operator=(const ClientTlsContext&) = delete;

    /// Sets SNI and, unless a pin or the caller's trust decides, the host-name check; then shakes hands within the
    /// deadline. Throws `certificateRejected` when the server is not trusted, `tlsFailed` for other failures.
    boost::asio::awaitable<void> handshake(boost::beast::ssl_stream<boost::beast::tcp_stream>& stream,
                                           const ClientTarget& target, ClientClock::time_point deadline);

    boost::asio::ssl::context& context() { return context_; }

private:
    bool decidesTrustItself() const { return tls_.pinnedPublicKey || tls_.trustLeaf; }
    void loadSystemAuthorities();
    static int verifyLeaf(struct x509_store_ctx_st* store, void* argument);

    HttpClientTls tls_;
    boost::asio::ssl::context context_{boost::asio::ssl::context::tls_client};
    std::once_flag authoritiesLoaded_;
};

}  // namespace vistagon::detail
