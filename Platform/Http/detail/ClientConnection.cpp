/*
 * Turns a URL into a connected client stream, encrypted for https and wss. readClientTarget yields
 * a ClientTarget; connectClient looks up its host and connects a socket to it; for a secure
 * target, ClientTlsContext::handshake then runs over that connected stream. The deadline is a
 * point in time, not a duration, so a caller that passes the same one to connect and handshake
 * gives them one shared time budget. Failures surface as HttpClientError, with failClientOperation
 * sorting error codes into kinds.
 */
#include "Platform/Http/detail/ClientConnection.h"

#include <charconv>
#include <optional>
#include <vector>

#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/beast/http/error.hpp>
#include <boost/url.hpp>
#include <openssl/ssl.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include "Platform/Crypto.h"
#include "Platform/PublicKeys.h"

namespace vistagon::detail {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace urls = boost::urls;
using tcp = asio::ip::tcp;
using Kind = HttpClientError::Kind;

// The scheme picks both TLS and the default port, and a scheme of the other family is refused:
// "https" with webSocket set throws just as "ftp" does.
ClientTarget readClientTarget(std::string_view text, bool webSocket) {
    const auto parsed = urls::parse_absolute_uri(text);
    if (!parsed)
        throw HttpClientError(Kind::invalidUrl, parsed.error());
    const urls::url_view url = *parsed;
    ClientTarget target;
    const auto secureScheme = webSocket ? urls::scheme::wss : urls::scheme::https;
    const auto plainScheme = webSocket ? urls::scheme::ws : urls::scheme::http;
    if (url.scheme_id() == secureScheme)
        target.secure = true;
    else if (url.scheme_id() != plainScheme)
        throw HttpClientError(Kind::invalidUrl);
    target.host = url.host_address();
    if (target.host.empty())
        throw HttpClientError(Kind::invalidUrl);
    target.hostIsAddress = url.host_type() == urls::host_type::ipv4 || url.host_type() == urls::host_type::ipv6;
    target.port = target.secure ? 443 : 80;
    if (url.has_port() && !url.port().empty()) {
        const auto digits = url.port();
        unsigned port = 0;
        const auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), port);
        // Two kinds of excess are caught: 99999 fits an unsigned but is above 65535, while a
        // number too long for an unsigned sets the error. Port 0 cannot be connected to.
        if (error != std::errc() || end != digits.data() + digits.size() || port == 0 || port > 65535)
            throw HttpClientError(Kind::invalidUrl);
        target.port = static_cast<std::uint16_t>(port);
    }
    target.hostField = url.encoded_host_and_port();
    target.path = url.encoded_target();
    if (target.path.empty() || target.path.front() != '/')
        target.path.insert(0, "/");
    return target;
}

// The three special codes come first because they mean the same in every phase; only what is left
// takes the caller's kind, such as connectionFailed while connecting.
void failClientOperation(const boost::system::error_code& error, Kind otherwise) {
    if (error == beast::error::timeout)
        throw HttpClientError(Kind::timedOut, error);
    if (error == asio::error::operation_aborted)
        throw HttpClientError(Kind::cancelled, error);
    if (error == beast::http::error::body_limit)
        throw HttpClientError(Kind::bodyTooLarge, error);
    throw HttpClientError(otherwise, error);
}

namespace {

// The resolver cannot be interrupted (getaddrinfo runs to its end), so the deadline is a timer raced against it.
asio::awaitable<tcp::resolver::results_type> resolve(const ClientTarget& target, ClientClock::time_point deadline) {
    const auto service = std::to_string(target.port);
    // An address literal needs no lookup and so no timer; it is wrapped as a one-entry result so
    // that the caller handles both cases alike.
    if (target.hostIsAddress) {
        const auto address = asio::ip::make_address(target.host);
        co_return tcp::resolver::results_type::create(tcp::endpoint(address, target.port), target.host, service);
    }
    auto executor = co_await asio::this_coro::executor;
    // Shared between this coroutine and the resolver's handler. After a time-out the coroutine is
    // gone while getaddrinfo may still run, and the late handler must still find its fields alive.
    struct Lookup {
        explicit Lookup(const asio::any_io_executor& executor) : resolver(executor), timer(executor) {}
        tcp::resolver resolver;
        asio::steady_timer timer;
        bool done = false;
        boost::system::error_code error;
        tcp::resolver::results_type results;
    };
    auto lookup = std::make_shared<Lookup>(executor);
    lookup->timer.expires_at(deadline);
    lookup->resolver.async_resolve(target.host, service,
                                   [lookup](boost::system::error_code error, tcp::resolver::results_type results) {
                                       lookup->done = true;
                                       lookup->error = error;
                                       lookup->results = std::move(results);
                                       // Wakes the coroutine below, which waits on the timer and
                                       // not on the resolver.
                                       lookup->timer.cancel();
                                   });
    boost::system::error_code waited;
    co_await lookup->timer.async_wait(asio::redirect_error(asio::use_awaitable, waited));
    // A finished lookup and a cancelled coroutine both end the wait with operation_aborted, so
    // only the flag tells them apart. With the flag unset, an aborted wait means cancellation and
    // a wait that ran out means the deadline passed.
    if (!lookup->done) {
        lookup->resolver.cancel();
        throw HttpClientError(waited == asio::error::operation_aborted ? Kind::cancelled : Kind::timedOut, waited);
    }
    if (lookup->error)
        failClientOperation(lookup->error, Kind::connectionFailed);
    co_return lookup->results;
}

}  // namespace

asio::awaitable<void> connectClient(beast::tcp_stream& socket, const ClientTarget& target,
                                    ClientClock::time_point deadline, const std::optional<std::string>& localAddress) {
    const auto endpoints = co_await resolve(target, deadline);
    // Set once as a point in time, so the attempts below share what the lookup left of the budget.
    socket.expires_at(deadline);
    boost::system::error_code error;
    if (!localAddress) {
        co_await socket.async_connect(endpoints, asio::redirect_error(asio::use_awaitable, error));
        if (error)
            failClientOperation(error, Kind::connectionFailed);
        co_return;
    }
    const auto local = asio::ip::make_address(*localAddress, error);
    if (error)
        failClientOperation(error, Kind::connectionFailed);
    // The range form reopens the socket for each endpoint, which would lose the binding: one endpoint at a time.
    error = asio::error::host_not_found;
    for (const auto& entry : endpoints) {
        const auto remote = entry.endpoint();
        // A socket bound to an IPv4 address cannot reach an IPv6 endpoint, or the reverse. If
        // every endpoint is skipped, the host_not_found set above is what gets reported.
        if (remote.address().is_v4() != local.is_v4())
            continue;
        auto& raw = socket.socket();
        boost::system::error_code ignored;
        // Opening a socket that is still open fails, so the previous attempt's socket is closed
        // first. Binding to port 0 below lets the system choose the local port.
        raw.close(ignored);
        raw.open(remote.protocol(), error);
        if (!error)
            raw.bind(tcp::endpoint(local, 0), error);
        if (!error)
            co_await socket.async_connect(remote, asio::redirect_error(asio::use_awaitable, error));
        // Cancellation and time-out end the whole search; any other failure moves on to the next
        // endpoint, and the last error is the one reported.
        if (!error || error == asio::error::operation_aborted || error == beast::error::timeout)
            break;
    }
    if (error)
        failClientOperation(error, Kind::connectionFailed);
}

ClientTlsContext::ClientTlsContext(HttpClientTls tls) : tls_(std::move(tls)) {
    SSL_CTX_set_min_proto_version(context_.native_handle(), TLS1_2_VERSION);
    // These join the same store that loadSystemAuthorities fills later, so they add to the
    // system's authorities and do not replace them.
    for (const auto& pem : tls_.extraTrustedCertificatesPem)
        context_.add_certificate_authority(asio::buffer(pem));
    // A pin or the caller's rule replaces OpenSSL's chain verification entirely, during the handshake and
    // before a byte of a request goes out.
    if (decidesTrustItself())
        SSL_CTX_set_cert_verify_callback(context_.native_handle(), &ClientTlsContext::verifyLeaf, this);
}

// OpenSSL calls this in place of its chain check, with the context object as argument: 1 accepts
// the server and 0 fails the handshake. No host name, expiry or issuer is looked at here. The
// caller's rule wins when a pin is set too.
int ClientTlsContext::verifyLeaf(X509_STORE_CTX* store, void* argument) {
    const auto* self = static_cast<ClientTlsContext*>(argument);
    X509* leaf = X509_STORE_CTX_get0_cert(store);
    if (!leaf)
        return 0;
    const auto der = crypto::certificateDer(leaf);
    bool trusted = false;
    if (self->tls_.trustLeaf) {
        trusted = self->tls_.trustLeaf(der);
    } else if (const auto key = crypto::certificateKey(der)) {
        // The pin is the SHA-256 of the whole SubjectPublicKeyInfo, so a renewed certificate with
        // the same key still matches. The pin is present here: this callback is installed only
        // with a pin or a rule, and there is no rule in this branch.
        trusted = crypto::sha256(key->subjectPublicKeyInfo) == *self->tls_.pinnedPublicKey;
    }
    if (!trusted)
        X509_STORE_CTX_set_error(store, X509_V_ERR_CERT_REJECTED);
    return trusted ? 1 : 0;
}

// Reading the system CA store takes a while; only clients that verify an https server need it.
void ClientTlsContext::loadSystemAuthorities() {
    std::call_once(authoritiesLoaded_, [this] {
        boost::system::error_code ignored;
        context_.set_default_verify_paths(ignored);
    });
}

asio::awaitable<void> ClientTlsContext::handshake(beast::ssl_stream<beast::tcp_stream>& stream,
                                                  const ClientTarget& target, ClientClock::time_point deadline) {
    SSL* ssl = stream.native_handle();
    // SNI carries host names only, so an address literal is left out.
    if (!target.hostIsAddress && !SSL_set_tlsext_host_name(ssl, target.host.c_str()))
        throw HttpClientError(Kind::tlsFailed);
    // Without this mode a client handshake would carry on after a failed verification.
    stream.set_verify_mode(asio::ssl::verify_peer);
    if (!decidesTrustItself()) {
        loadSystemAuthorities();
        X509_VERIFY_PARAM* parameters = SSL_get0_param(ssl);
        // Refuses patterns such as "w*.example.com"; a whole label, as in "*.example.com", still
        // matches.
        X509_VERIFY_PARAM_set_hostflags(parameters, X509_CHECK_FLAG_NO_PARTIAL_WILDCARDS);
        // An address is compared with the certificate's IP entries and a name with its DNS
        // entries. Length 0 means that the name ends at its null character.
        const int set = target.hostIsAddress ? X509_VERIFY_PARAM_set1_ip_asc(parameters, target.host.c_str())
                                             : X509_VERIFY_PARAM_set1_host(parameters, target.host.c_str(), 0);
        if (set != 1)
            throw HttpClientError(Kind::tlsFailed);
    }
    beast::get_lowest_layer(stream).expires_at(deadline);
    boost::system::error_code error;
    co_await stream.async_handshake(asio::ssl::stream_base::client, asio::redirect_error(asio::use_awaitable, error));
    if (error) {
        // Checked before the error code, which for a refused certificate is only a general
        // handshake failure.
        if (SSL_get_verify_result(ssl) != X509_V_OK)
            throw HttpClientError(Kind::certificateRejected, error);
        failClientOperation(error, Kind::tlsFailed);
    }
}

}  // namespace vistagon::detail
