#include "Platform/Http/HttpClient.h"

#include <algorithm>
#include <charconv>
#include <mutex>

#include <boost/asio/bind_executor.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/core/tcp_stream.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/ssl/ssl_stream.hpp>
#include <boost/url.hpp>
#include <openssl/pem.h>
#include <openssl/sha.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

namespace vistagon {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace bhttp = boost::beast::http;
namespace urls = boost::urls;
using tcp = asio::ip::tcp;
using Clock = std::chrono::steady_clock;
using Kind = HttpClientError::Kind;

namespace {

// Where one request goes, read from its URL.
struct Target {
    bool https = false;
    std::string host;  // without the brackets of an IPv6 literal
    bool hostIsAddress = false;
    std::uint16_t port = 0;
    std::string hostField;  // the Host header: host and any explicit port, as written
    std::string path;       // path and query, never empty
};

Target readTarget(std::string_view text) {
    const auto parsed = urls::parse_absolute_uri(text);
    if (!parsed)
        throw HttpClientError(Kind::invalidUrl, parsed.error());
    const urls::url_view url = *parsed;
    Target target;
    if (url.scheme_id() == urls::scheme::https)
        target.https = true;
    else if (url.scheme_id() != urls::scheme::http)
        throw HttpClientError(Kind::invalidUrl);
    target.host = url.host_address();
    if (target.host.empty())
        throw HttpClientError(Kind::invalidUrl);
    target.hostIsAddress = url.host_type() == urls::host_type::ipv4 || url.host_type() == urls::host_type::ipv6;
    target.port = target.https ? 443 : 80;
    if (url.has_port() && !url.port().empty()) {
        const auto digits = url.port();
        unsigned port = 0;
        const auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), port);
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

[[noreturn]] void fail(const boost::system::error_code& error, Kind otherwise) {
    if (error == beast::error::timeout)
        throw HttpClientError(Kind::timedOut, error);
    if (error == asio::error::operation_aborted)
        throw HttpClientError(Kind::cancelled, error);
    if (error == bhttp::error::body_limit)
        throw HttpClientError(Kind::bodyTooLarge, error);
    throw HttpClientError(otherwise, error);
}

bool isHttpParseError(const boost::system::error_code& error) {
    return error.category() == bhttp::make_error_code(bhttp::error::bad_version).category();
}

// The resolver cannot be interrupted (getaddrinfo runs to its end), so the deadline is a timer raced against it.
asio::awaitable<tcp::resolver::results_type> resolve(const Target& target, Clock::time_point deadline) {
    const auto service = std::to_string(target.port);
    if (target.hostIsAddress) {
        const auto address = asio::ip::make_address(target.host);
        co_return tcp::resolver::results_type::create(tcp::endpoint(address, target.port), target.host, service);
    }
    auto executor = co_await asio::this_coro::executor;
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
                                       lookup->timer.cancel();
                                   });
    boost::system::error_code waited;
    co_await lookup->timer.async_wait(asio::redirect_error(asio::use_awaitable, waited));
    if (!lookup->done) {
        lookup->resolver.cancel();
        throw HttpClientError(waited == asio::error::operation_aborted ? Kind::cancelled : Kind::timedOut, waited);
    }
    if (lookup->error)
        fail(lookup->error, Kind::connectionFailed);
    co_return lookup->results;
}

bhttp::verb verbOf(HttpClientMethod method) {
    switch (method) {
    case HttpClientMethod::get: return bhttp::verb::get;
    case HttpClientMethod::head: return bhttp::verb::head;
    case HttpClientMethod::post: return bhttp::verb::post;
    }
    return bhttp::verb::get;
}

bhttp::request<bhttp::string_body> makeRequest(const Target& target, const HttpClientRequest& request) {
    bhttp::request<bhttp::string_body> message{verbOf(request.method), target.path, 11};
    message.set(bhttp::field::host, target.hostField);
    // One connection per request: the server may end the body by closing.
    message.set(bhttp::field::connection, "close");
    for (const auto& [name, value] : request.headers) {
        if (equalsIgnoringCase(name, "Content-Length") || equalsIgnoringCase(name, "Transfer-Encoding"))
            continue;
        if (equalsIgnoringCase(name, "Host") || equalsIgnoringCase(name, "Connection"))
            message.set(name, value);
        else
            message.insert(name, value);
    }
    if (request.method == HttpClientMethod::post || !request.body.empty()) {
        message.body() = request.body;
        message.prepare_payload();
    }
    return message;
}

using ResponseParser = bhttp::response_parser<bhttp::string_body>;

// The byte stream under HTTP: plain TCP, or TLS over it.
class Transport {
public:
    virtual ~Transport() = default;
    virtual beast::tcp_stream& socket() = 0;
    virtual asio::awaitable<void> write(bhttp::request<bhttp::string_body>& message,
                                        boost::system::error_code& error) = 0;
    virtual asio::awaitable<void> readSome(beast::flat_buffer& buffer, ResponseParser& parser,
                                           boost::system::error_code& error) = 0;
};

template <class Stream>
class StreamTransport final : public Transport {
public:
    explicit StreamTransport(Stream& stream) : stream_(stream) {}
    beast::tcp_stream& socket() override { return beast::get_lowest_layer(stream_); }
    asio::awaitable<void> write(bhttp::request<bhttp::string_body>& message,
                                boost::system::error_code& error) override {
        co_await bhttp::async_write(stream_, message, asio::redirect_error(asio::use_awaitable, error));
    }
    asio::awaitable<void> readSome(beast::flat_buffer& buffer, ResponseParser& parser,
                                   boost::system::error_code& error) override {
        co_await bhttp::async_read_some(stream_, buffer, parser, asio::redirect_error(asio::use_awaitable, error));
    }

private:
    Stream& stream_;
};

// One read of the response within the deadline and the idle limit.
asio::awaitable<void> readMore(Transport& transport, beast::flat_buffer& buffer, ResponseParser& parser,
                               const HttpClientRequest& request, Clock::time_point deadline) {
    boost::system::error_code error;
    auto expiry = deadline;
    if (request.idleTimeout)
        expiry = std::min(deadline, Clock::now() + *request.idleTimeout);
    transport.socket().expires_at(expiry);
    co_await transport.readSome(buffer, parser, error);
    if (error == asio::ssl::error::stream_truncated && parser.got_some()) {
        // Servers often close TLS without a close_notify; that still ends a body that runs to the close.
        parser.put_eof(error);
        if (!error)
            co_return;
    }
    // Closed before an answer, or in the middle of a body of known length.
    if (error == bhttp::error::end_of_stream || error == bhttp::error::partial_message)
        fail(error, Kind::connectionFailed);
    if (error)
        fail(error, isHttpParseError(error) ? Kind::badResponse : Kind::connectionFailed);
}

asio::awaitable<void> readResponse(Transport& transport, beast::flat_buffer& buffer, ResponseParser& parser,
                                   const HttpClientRequest& request, Clock::time_point deadline,
                                   bool headerOnly = false) {
    while (headerOnly ? !parser.is_header_done() : !parser.is_done())
        co_await readMore(transport, buffer, parser, request, deadline);
}

// Hands each piece of the body to `onBody` as it arrives, so nothing but the read buffer is held.
asio::awaitable<void> streamBody(Transport& transport, beast::flat_buffer& buffer, ResponseParser& parser,
                                 const HttpClientRequest& request, Clock::time_point deadline) {
    auto& body = parser.get().body();
    for (;;) {
        if (!body.empty()) {
            const bool more = request.onBody(body);
            body.clear();
            if (!more)
                co_return;
        }
        if (parser.is_done())
            co_return;
        co_await readMore(transport, buffer, parser, request, deadline);
    }
}

asio::awaitable<HttpClientResponse> exchange(Transport& transport, const Target& target,
                                             const HttpClientRequest& request, Clock::time_point deadline) {
    boost::system::error_code error;
    auto message = makeRequest(target, request);
    transport.socket().expires_at(deadline);
    co_await transport.write(message, error);
    if (error)
        fail(error, Kind::connectionFailed);

    beast::flat_buffer buffer;
    std::optional<ResponseParser> parser;
    const bool streamed = static_cast<bool>(request.onBody);
    for (int answers = 0;; ++answers) {
        parser.emplace();
        parser->header_limit(64 * 1024);
        if (streamed)
            parser->body_limit(boost::none);
        else
            parser->body_limit(request.maxBodyBytes);
        if (request.method == HttpClientMethod::head)
            parser->skip(true);
        co_await readResponse(transport, buffer, *parser, request, deadline, streamed);
        // Informational answers (100 Continue, 102 Processing) come before the real one; a few at most.
        const auto status = parser->get().result_int();
        if (status < 100 || status >= 200 || status == 101 || answers >= 8)
            break;
        if (streamed && !parser->is_done())
            co_await readResponse(transport, buffer, *parser, request, deadline);
    }
    HttpClientResponse result;
    const auto& head = parser->get();
    result.status = static_cast<int>(head.result_int());
    result.reason = std::string(head.reason());
    for (const auto& field : head)
        result.headers.add(field.name_string(), field.value());
    if (!streamed) {
        result.body = std::move(parser->release().body());
        co_return result;
    }
    if (request.onHead)
        request.onHead(result);
    co_await streamBody(transport, buffer, *parser, request, deadline);
    co_return result;
}

PublicKeyPin pinOf(X509* certificate) {
    PublicKeyPin pin{};
    X509_PUBKEY* key = X509_get_X509_PUBKEY(certificate);
    const int length = i2d_X509_PUBKEY(key, nullptr);
    if (length <= 0)
        return pin;
    std::vector<unsigned char> der(static_cast<std::size_t>(length));
    unsigned char* cursor = der.data();
    i2d_X509_PUBKEY(key, &cursor);
    SHA256(der.data(), der.size(), pin.data());
    return pin;
}

bool isRedirect(int status) {
    return status == 301 || status == 302 || status == 303 || status == 307 || status == 308;
}

}  // namespace

struct HttpClient::Impl {
    Impl(asio::any_io_executor executor, HttpClientTls tls) : executor(std::move(executor)), tls(std::move(tls)) {
        SSL_CTX_set_min_proto_version(context.native_handle(), TLS1_2_VERSION);
        for (const auto& pem : this->tls.extraTrustedCertificatesPem)
            context.add_certificate_authority(asio::buffer(pem));
    }

    // Reading the system CA store takes a while; only clients that verify an https server need it.
    void loadSystemAuthorities() {
        std::call_once(authoritiesLoaded, [this] {
            boost::system::error_code ignored;
            context.set_default_verify_paths(ignored);
        });
    }

    asio::awaitable<HttpClientResponse> connectAndExchange(const Target& target, const HttpClientRequest& request,
                                                       Clock::time_point deadline) {
        auto executor = co_await asio::this_coro::executor;
        const auto endpoints = co_await resolve(target, deadline);
        beast::tcp_stream socket(executor);
        socket.expires_at(deadline);
        boost::system::error_code error;
        co_await socket.async_connect(endpoints, asio::redirect_error(asio::use_awaitable, error));
        if (error)
            fail(error, Kind::connectionFailed);
        if (!target.https) {
            StreamTransport plain(socket);
            co_return co_await exchange(plain, target, request, deadline);
        }

        beast::ssl_stream<beast::tcp_stream> stream(std::move(socket), context);
        SSL* ssl = stream.native_handle();
        if (!target.hostIsAddress && !SSL_set_tlsext_host_name(ssl, target.host.c_str()))
            throw HttpClientError(Kind::tlsFailed);
        if (tls.pinnedPublicKey) {
            // The pin replaces the chain and the name: checked below before a byte of the request goes out.
            stream.set_verify_mode(asio::ssl::verify_none);
        } else {
            loadSystemAuthorities();
            stream.set_verify_mode(asio::ssl::verify_peer);
            X509_VERIFY_PARAM* parameters = SSL_get0_param(ssl);
            X509_VERIFY_PARAM_set_hostflags(parameters, X509_CHECK_FLAG_NO_PARTIAL_WILDCARDS);
            const int set = target.hostIsAddress ? X509_VERIFY_PARAM_set1_ip_asc(parameters, target.host.c_str())
                                                 : X509_VERIFY_PARAM_set1_host(parameters, target.host.c_str(), 0);
            if (set != 1)
                throw HttpClientError(Kind::tlsFailed);
        }
        beast::get_lowest_layer(stream).expires_at(deadline);
        co_await stream.async_handshake(asio::ssl::stream_base::client,
                                        asio::redirect_error(asio::use_awaitable, error));
        if (error) {
            if (!tls.pinnedPublicKey && SSL_get_verify_result(ssl) != X509_V_OK)
                throw HttpClientError(Kind::certificateRejected, error);
            fail(error, Kind::tlsFailed);
        }
        if (tls.pinnedPublicKey) {
            X509* certificate = SSL_get1_peer_certificate(ssl);
            const bool matches = certificate && pinOf(certificate) == *tls.pinnedPublicKey;
            X509_free(certificate);
            if (!matches)
                throw HttpClientError(Kind::certificateRejected);
        }
        StreamTransport secure(stream);
        co_return co_await exchange(secure, target, request, deadline);
    }

    // Holds its client's state, so a request still running when the client goes finishes safely.
    static asio::awaitable<HttpClientResponse> perform(std::shared_ptr<Impl> self, HttpClientRequest request) {
        const auto deadline = Clock::now() + request.timeout;
        std::string url = request.url;
        for (int redirects = 0;; ++redirects) {
            const auto target = readTarget(url);
            auto response = co_await self->connectAndExchange(target, request, deadline);
            response.url = url;
            const auto location = response.headers.get("Location");
            if (request.maxRedirects <= 0 || !isRedirect(response.status) || !location)
                co_return response;
            if (redirects >= request.maxRedirects)
                throw HttpClientError(Kind::tooManyRedirects);
            url = follow(url, std::string(*location), target, response.status, request);
        }
    }

    // The next URL of a redirect, with the request changed as browsers do.
    static std::string follow(const std::string& current, const std::string& location, const Target& from,
                              int status, HttpClientRequest& request) {
        const auto reference = urls::parse_uri_reference(location);
        if (!reference)
            throw HttpClientError(Kind::redirectRefused, reference.error());
        urls::url next;
        if (const auto resolved = urls::resolve(urls::url_view(current), *reference, next); !resolved)
            throw HttpClientError(Kind::redirectRefused, resolved.error());
        next.remove_fragment();
        const auto to = readTarget(next.buffer());
        // Never from https down to plain http: the answer would no longer be protected.
        if (from.https && !to.https)
            throw HttpClientError(Kind::redirectRefused);
        if (status == 303 || ((status == 301 || status == 302) && request.method == HttpClientMethod::post)) {
            request.method = HttpClientMethod::get;
            request.body.clear();
            request.headers.remove("Content-Type");
        }
        if (!equalsIgnoringCase(to.host, from.host) || to.port != from.port || to.https != from.https) {
            request.headers.remove("Authorization");
            request.headers.remove("Cookie");
        }
        return std::string(next.buffer());
    }

    asio::any_io_executor executor;
    HttpClientTls tls;
    asio::ssl::context context{asio::ssl::context::tls_client};
    std::once_flag authoritiesLoaded;
};

HttpClientRequest HttpClientRequest::get(std::string url, HttpHeaders headers) {
    HttpClientRequest request;
    request.url = std::move(url);
    request.headers = std::move(headers);
    return request;
}

HttpClientRequest HttpClientRequest::head(std::string url, HttpHeaders headers) {
    auto request = get(std::move(url), std::move(headers));
    request.method = HttpClientMethod::head;
    return request;
}

HttpClientRequest HttpClientRequest::post(std::string url, HttpHeaders headers, std::string body) {
    auto request = get(std::move(url), std::move(headers));
    request.method = HttpClientMethod::post;
    request.body = std::move(body);
    return request;
}

HttpClientError::HttpClientError(Kind kind, std::error_code cause)
    : UserError(sentence(kind)), kind_(kind), cause_(cause) {}

std::string HttpClientError::sentence(Kind kind) {
    switch (kind) {
    case Kind::invalidUrl: return "The address is not a valid http or https URL.";
    case Kind::connectionFailed: return "The server could not be reached or closed the connection.";
    case Kind::timedOut: return "The server did not answer in time.";
    case Kind::bodyTooLarge: return "The answer from the server was larger than allowed.";
    case Kind::certificateRejected: return "The certificate of the server could not be trusted.";
    case Kind::tlsFailed: return "A secure connection to the server could not be established.";
    case Kind::badResponse: return "The server sent an answer that is not valid HTTP.";
    case Kind::tooManyRedirects: return "The server redirected the request too many times.";
    case Kind::redirectRefused: return "The server redirected the request to an address that is not allowed.";
    case Kind::cancelled: return "The request was cancelled.";
    }
    return "The request failed.";
}

HttpClient::HttpClient(asio::any_io_executor executor, HttpClientTls tls)
    : impl_(std::make_shared<Impl>(std::move(executor), std::move(tls))) {}

HttpClient::~HttpClient() = default;

asio::awaitable<HttpClientResponse> HttpClient::send(HttpClientRequest request) {
    // A strand of its own, so that the deadline's timer and the resolver's completion never race.
    co_return co_await asio::co_spawn(asio::make_strand(impl_->executor), Impl::perform(impl_, std::move(request)),
                                      asio::use_awaitable);
}

std::optional<PublicKeyPin> HttpClient::publicKeyPin(std::string_view certificatePem) {
    BIO* bio = BIO_new_mem_buf(certificatePem.data(), static_cast<int>(certificatePem.size()));
    if (!bio)
        return std::nullopt;
    X509* certificate = PEM_read_bio_X509(bio, nullptr, nullptr, nullptr);
    BIO_free(bio);
    if (!certificate)
        return std::nullopt;
    const auto pin = pinOf(certificate);
    X509_free(certificate);
    return pin;
}

}  // namespace vistagon
