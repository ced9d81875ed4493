#include "Platform/Http/HttpClient.h"

#include <fstream>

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
#include <fmt/format.h>
#include <openssl/pem.h>
#include <openssl/x509.h>

#include "Platform/AsyncExecutor.h"
#include "Platform/Crypto.h"
#include "Platform/Http/detail/ClientConnection.h"
#include "Platform/Http/detail/ClientConnectionPool.h"
#include "Platform/Http/detail/ConnectionStream.h"
#include "Platform/OpenSSLPointer.h"
#include "Platform/PublicKeys.h"
#include "Platform/Text.h"

namespace vistagon {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace bhttp = boost::beast::http;
namespace urls = boost::urls;
using tcp = asio::ip::tcp;
using SteadyClock = std::chrono::steady_clock;
using Kind = HttpClientError::Kind;

namespace {

using Target = detail::ClientTarget;

[[noreturn]] void fail(const boost::system::error_code& error, Kind otherwise) {
    detail::failClientOperation(error, otherwise);
}

bool isHttpParseError(const boost::system::error_code& error) {
    return error.category() == bhttp::make_error_code(bhttp::error::bad_version).category();
}

SteadyClock::time_point idleExpiry(const HttpClientRequest& request, SteadyClock::time_point deadline) {
    return request.idleTimeout ? std::min(deadline, SteadyClock::now() + *request.idleTimeout) : deadline;
}

bhttp::verb verbOf(HttpClientMethod method) {
    switch (method) {
    case HttpClientMethod::get: return bhttp::verb::get;
    case HttpClientMethod::head: return bhttp::verb::head;
    case HttpClientMethod::post: return bhttp::verb::post;
    case HttpClientMethod::delete_: return bhttp::verb::delete_;
    }
    return bhttp::verb::get;
}

// Methods whose request may be sent again when a kept connection turned out closed before any answer (RFC 9110 9.2.2).
bool isIdempotent(HttpClientMethod method) { return method != HttpClientMethod::post; }

template <typename Body>
bhttp::request<Body> makeRequest(const Target& target, const HttpClientRequest& request, bool keepAlive) {
    bhttp::request<Body> message{verbOf(request.method), target.path, 11};
    message.set(bhttp::field::host, target.hostField);
    // One connection per request unless connections are kept: the server may end the body by closing.
    if (!keepAlive)
        message.set(bhttp::field::connection, "close");
    for (const auto& [name, value] : request.headers) {
        if (text::equalsIgnoringASCIICase(name, "Content-Length")
            || text::equalsIgnoringASCIICase(name, "Transfer-Encoding"))
            continue;
        if (text::equalsIgnoringASCIICase(name, "Host") || text::equalsIgnoringASCIICase(name, "Connection"))
            message.set(name, value);
        else
            message.insert(name, value);
    }
    if constexpr (std::is_same_v<Body, bhttp::string_body>) {
        if (request.method == HttpClientMethod::post || !request.body.empty()) {
            message.body() = request.body;
            message.prepare_payload();
        }
    }
    return message;
}

using ResponseParser = bhttp::response_parser<bhttp::string_body>;

// What one exchange on a connection came to, besides its answer.
struct ExchangeOutcome {
    /// Some byte of an answer arrived: a failure after this is never the server having closed an idle connection.
    bool answered = false;
    /// The answer ended cleanly and the server keeps the connection open: it may carry the next request.
    bool reusable = false;
};

// HTTP over the byte stream, plain TCP or TLS over it alike: Beast's message code is compiled once for both. Every
// read and write waits as long as the request's idle limit allows (the stream renews the wait per piece).
class Transport {
public:
    Transport(detail::ConnectionStream& stream, const HttpClientRequest& request, SteadyClock::time_point deadline)
        : stream_(stream), request_(request) {
        stream_.limitWaits(request.idleTimeout, deadline);
    }
    const HttpClientRequest& request() const { return request_; }
    asio::awaitable<void> write(bhttp::request<bhttp::string_body>& message, boost::system::error_code& error) {
        co_await bhttp::async_write(stream_, message, asio::redirect_error(asio::use_awaitable, error));
    }
    /// The head of a request whose body follows through `writeBytes`.
    asio::awaitable<void> writeHead(bhttp::request<bhttp::empty_body>& message, boost::system::error_code& error) {
        co_await bhttp::async_write(stream_, message, asio::redirect_error(asio::use_awaitable, error));
    }
    asio::awaitable<void> writeBytes(asio::const_buffer bytes, boost::system::error_code& error) {
        co_await asio::async_write(stream_, bytes, asio::redirect_error(asio::use_awaitable, error));
    }
    asio::awaitable<void> readSome(beast::flat_buffer& buffer, ResponseParser& parser,
                                   boost::system::error_code& error) {
        co_await bhttp::async_read_some(stream_, buffer, parser, asio::redirect_error(asio::use_awaitable, error));
    }

private:
    detail::ConnectionStream& stream_;
    const HttpClientRequest& request_;
};

// One read of the response.
asio::awaitable<void> readMore(Transport& transport, beast::flat_buffer& buffer, ResponseParser& parser,
                               ExchangeOutcome& outcome) {
    boost::system::error_code error;
    co_await transport.readSome(buffer, parser, error);
    if (parser.got_some() || buffer.size() > 0)
        outcome.answered = true;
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
                                   ExchangeOutcome& outcome, bool headerOnly = false) {
    while (headerOnly ? !parser.is_header_done() : !parser.is_done())
        co_await readMore(transport, buffer, parser, outcome);
}

// Hands each piece of the body to `onBody` as it arrives, so nothing but the read buffer is held.
asio::awaitable<void> streamBody(Transport& transport, beast::flat_buffer& buffer, ResponseParser& parser,
                                 ExchangeOutcome& outcome) {
    auto& body = parser.get().body();
    for (;;) {
        if (!body.empty()) {
            const bool more = transport.request().onBody(body);
            body.clear();
            if (!more)
                co_return;
        }
        if (parser.is_done())
            co_return;
        co_await readMore(transport, buffer, parser, outcome);
    }
}

// A file body goes out in pieces after the head, so an upload of any size holds one piece in memory.
asio::awaitable<void> sendFileRequest(Transport& transport, const Target& target, bool keepAlive) {
    const auto& request = transport.request();
    std::ifstream file(*request.bodyFile, std::ios::binary);
    std::error_code sizeError;
    const auto total = std::filesystem::file_size(*request.bodyFile, sizeError);
    if (!file || sizeError)
        throw UserError("The file to send could not be read.");
    auto head = makeRequest<bhttp::empty_body>(target, request, keepAlive);
    head.content_length(total);
    boost::system::error_code error;
    co_await transport.writeHead(head, error);
    if (error)
        fail(error, Kind::connectionFailed);
    std::vector<char> piece(256 * 1024);
    std::uint64_t sent = 0;
    while (sent < total) {
        file.read(piece.data(), static_cast<std::streamsize>(std::min<std::uint64_t>(piece.size(), total - sent)));
        const auto count = static_cast<std::size_t>(file.gcount());
        if (count == 0)
            throw UserError("The file to send could not be read.");
        co_await transport.writeBytes(asio::buffer(piece.data(), count), error);
        if (error)
            fail(error, Kind::connectionFailed);
        sent += count;
        if (request.onBodyProgress)
            request.onBodyProgress(sent, total);
    }
}

asio::awaitable<HttpClientResponse> exchange(Transport& transport, const Target& target, bool keepAlive,
                                             ExchangeOutcome& outcome) {
    const auto& request = transport.request();
    if (request.bodyFile) {
        co_await sendFileRequest(transport, target, keepAlive);
    } else {
        boost::system::error_code error;
        auto message = makeRequest<bhttp::string_body>(target, request, keepAlive);
        co_await transport.write(message, error);
        if (error)
            fail(error, Kind::connectionFailed);
    }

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
        co_await readResponse(transport, buffer, *parser, outcome, streamed);
        // Informational answers (100 Continue, 102 Processing) come before the real one; a few at most.
        const auto status = parser->get().result_int();
        if (status < 100 || status >= 200 || status == 101 || answers >= 8)
            break;
        if (streamed && !parser->is_done())
            co_await readResponse(transport, buffer, *parser, outcome);
    }
    HttpClientResponse result;
    const auto& head = parser->get();
    result.status = static_cast<int>(head.result_int());
    result.reason = std::string(head.reason());
    for (const auto& field : head)
        result.headers.add(field.name_string(), field.value());
    if (streamed) {
        if (request.onHead)
            request.onHead(result);
        co_await streamBody(transport, buffer, *parser, outcome);
    }
    // Anything left over in the buffer belongs to no request of ours.
    outcome.reusable = parser->is_done() && parser->keep_alive() && buffer.size() == 0 && result.status != 101;
    if (!streamed)
        result.body = std::move(parser->release().body());
    co_return result;
}

bool isRedirect(int status) {
    return status == 301 || status == 302 || status == 303 || status == 307 || status == 308;
}

// The server a kept connection leads to.
std::string serverKey(const Target& target, const HttpClientRequest& request) {
    return fmt::format("{}://{}:{} from {}", target.secure ? "https" : "http", target.host, target.port,
                       request.localAddress.value_or(""));
}

}  // namespace

struct HttpClient::Impl {
    Impl(asio::any_io_executor executor, HttpClientTls tls, HttpClientConnections connections)
        : executor(std::move(executor)), tls(std::move(tls)),
          keepAlive(connections == HttpClientConnections::keepAlive) {}

    // A kept connection to the server when one is open, else a new one.
    asio::awaitable<HttpClientResponse> fetch(const Target& target, const HttpClientRequest& request,
                                              SteadyClock::time_point deadline) {
        if (keepAlive) {
            while (auto kept = pool.take(serverKey(target, request))) {
                // The connection's handlers (its deadline timer among them) run on the strand it was made on.
                const auto executor = kept->get_executor();
                auto reusing = reuse(std::move(kept), target, request, deadline);
                auto response = co_await runOn(executor, std::move(reusing));
                if (response)
                    co_return std::move(*response);
            }
        }
        co_return co_await connectAndExchange(target, request, deadline);
    }

    asio::awaitable<HttpClientResponse> connectAndExchange(const Target& target, const HttpClientRequest& request,
                                                           SteadyClock::time_point deadline) {
        auto executor = co_await asio::this_coro::executor;
        beast::tcp_stream socket(executor);
        // The idle limit covers the waits of connecting and shaking hands too.
        co_await detail::connectClient(socket, target, idleExpiry(request, deadline), request.localAddress);
        std::unique_ptr<detail::ConnectionStream> stream;
        if (target.secure) {
            beast::ssl_stream<beast::tcp_stream> secure(std::move(socket), tls.context());
            co_await tls.handshake(secure, target, idleExpiry(request, deadline));
            stream = std::make_unique<detail::ConnectionStream>(detail::ConnectionStream::tls(std::move(secure)));
        } else {
            stream = std::make_unique<detail::ConnectionStream>(detail::ConnectionStream::plain(std::move(socket)));
        }
        Transport transport(*stream, request, deadline);
        ExchangeOutcome outcome;
        auto response = co_await exchange(transport, target, keepAlive, outcome);
        keep(std::move(stream), target, request, outcome);
        co_return response;
    }

    // An exchange on a kept connection; none when the server had closed it before answering a request that may be
    // sent again, which then goes out on another connection.
    asio::awaitable<std::optional<HttpClientResponse>> reuse(std::unique_ptr<detail::ConnectionStream> stream,
                                                             const Target& target, const HttpClientRequest& request,
                                                             SteadyClock::time_point deadline) {
        ExchangeOutcome outcome;
        try {
            Transport transport(*stream, request, deadline);
            auto response = co_await exchange(transport, target, true, outcome);
            keep(std::move(stream), target, request, outcome);
            co_return response;
        } catch (const HttpClientError& error) {
            if (error.kind() != Kind::connectionFailed || outcome.answered || !isIdempotent(request.method))
                throw;
        }
        co_return std::nullopt;
    }

    void keep(std::unique_ptr<detail::ConnectionStream> stream, const Target& target, const HttpClientRequest& request,
              const ExchangeOutcome& outcome) {
        if (keepAlive && outcome.reusable)
            pool.put(serverKey(target, request), std::move(stream));
    }

    // Holds its client's state, so a request still running when the client goes finishes safely.
    static asio::awaitable<HttpClientResponse> perform(std::shared_ptr<Impl> self, HttpClientRequest request) {
        const auto deadline = SteadyClock::now() + request.timeout;
        std::string url = request.url;
        for (int redirects = 0;; ++redirects) {
            const auto target = detail::readClientTarget(url);
            auto response = co_await self->fetch(target, request, deadline);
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
    static std::string follow(const std::string& current, const std::string& location, const Target& from, int status,
                              HttpClientRequest& request) {
        const auto reference = urls::parse_uri_reference(location);
        if (!reference)
            throw HttpClientError(Kind::redirectRefused, reference.error());
        urls::url next;
        if (const auto resolved = urls::resolve(urls::url_view(current), *reference, next); !resolved)
            throw HttpClientError(Kind::redirectRefused, resolved.error());
        next.remove_fragment();
        const auto to = detail::readClientTarget(next.buffer());
        // Never from https down to plain http: the answer would no longer be protected.
        if (from.secure && !to.secure)
            throw HttpClientError(Kind::redirectRefused);
        if (status == 303 || ((status == 301 || status == 302) && request.method == HttpClientMethod::post)) {
            request.method = HttpClientMethod::get;
            request.body.clear();
            request.headers.remove("Content-Type");
        }
        if (!text::equalsIgnoringASCIICase(to.host, from.host) || to.port != from.port || to.secure != from.secure) {
            request.headers.remove("Authorization");
            request.headers.remove("Cookie");
        }
        return std::string(next.buffer());
    }

    asio::any_io_executor executor;
    detail::ClientTlsContext tls;
    const bool keepAlive;
    // After `tls`: a kept TLS connection uses its context, so it goes first.
    detail::ClientConnectionPool pool;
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

HttpClient::HttpClient(asio::any_io_executor executor, HttpClientTls tls, HttpClientConnections connections)
    : impl_(std::make_shared<Impl>(std::move(executor), std::move(tls), connections)) {}

HttpClient::~HttpClient() = default;

asio::awaitable<HttpClientResponse> HttpClient::send(HttpClientRequest request) {
    // A strand of its own, so that the deadline's timer and the resolver's completion never race.
    co_return co_await runOn(asio::make_strand(impl_->executor), Impl::perform(impl_, std::move(request)));
}

void HttpClient::closeIdleConnections() { impl_->pool.clear(); }

std::optional<PublicKeyPin> HttpClient::publicKeyPin(std::string_view certificatePem) {
    const OpenSSLPointer<BIO, BIO_free_all> bio(
        BIO_new_mem_buf(certificatePem.data(), static_cast<int>(certificatePem.size())));
    if (!bio)
        return std::nullopt;
    const OpenSSLPointer<X509, X509_free> certificate(PEM_read_bio_X509(bio.get(), nullptr, nullptr, nullptr));
    if (!certificate)
        return std::nullopt;
    std::string der(static_cast<std::size_t>(std::max(i2d_X509(certificate.get(), nullptr), 0)), '\0');
    auto* cursor = reinterpret_cast<unsigned char*>(der.data());
    i2d_X509(certificate.get(), &cursor);
    const auto key = crypto::certificateKey(der);
    if (!key)
        return std::nullopt;
    return crypto::sha256(key->subjectPublicKeyInfo);
}

}  // namespace vistagon
