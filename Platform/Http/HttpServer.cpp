/*
 * Runs the listening side of the server and formats response heads. start() prepares TLS, binds
 * the acceptor and spawns acceptLoop on the acceptor's strand; the loop passes each accepted
 * socket to the plain or the TLS connection code. stop() closes the acceptor on that strand,
 * cancels the connections and polls until they are gone or the time is up. The coroutines hold the
 * shared State rather than the HttpServer, so they may still be running when the server object is
 * destroyed.
 */
#include "Platform/Http/HttpServer.h"

#include <openssl/ssl.h>

#include <boost/asio/detached.hpp>

#include <fmt/format.h>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/ssl/context.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "Platform/AsyncExecutor.h"
#include "Platform/BrokenPipe.h"
#include "Platform/Http/HttpError.h"
#include "Platform/Http/detail/HttpConnectionStart.h"

namespace vistagon {

namespace asio = boost::asio;
using asio::ip::tcp;

namespace detail {

std::string responseHead(unsigned version, unsigned status, const HttpHeaders& headers) {
    // Drops CR and LF, which would otherwise end the header line early and let the rest of the
    // value pass as a new field: "a\r\nX: b" becomes "aX: b".
    const auto clean = [](std::string_view text) {
        std::string cleaned;
        cleaned.reserve(text.size());
        for (const char c : text) {
            if (c != '\r' && c != '\n')
                cleaned.push_back(c);
        }
        return cleaned;
    };
    // Version 10 gives "HTTP/1.0"; other values, 11 included, give "HTTP/1.1".
    std::string head = fmt::format("HTTP/1.{} {} {}\r\n", version == 10 ? 0 : 1, status, httpReasonPhrase(status));
    for (const auto& [name, value] : headers) {
        // A name that is empty or holds a separator makes the whole field disappear, while a value
        // is only stripped of its line breaks.
        if (name.empty() || name.find_first_of(": \t\r\n") != std::string::npos)
            continue;
        head += name;
        head += ": ";
        head += clean(value);
        head += "\r\n";
    }
    // The empty line ends the head, so it is needed even when there are no fields.
    head += "\r\n";
    return head;
}

}  // namespace detail

namespace {

// Returns a context only when the certificate and key were read and belong together; otherwise
// throws HttpTlsError.
std::unique_ptr<asio::ssl::context> makeTlsContext(const HttpTlsIdentity& identity) {
    auto context = std::make_unique<asio::ssl::context>(asio::ssl::context::tls_server);
    context->set_options(asio::ssl::context::default_workarounds | asio::ssl::context::no_sslv2
                         | asio::ssl::context::no_sslv3 | asio::ssl::context::no_tlsv1 | asio::ssl::context::no_tlsv1_1
                         | asio::ssl::context::single_dh_use);
    // Also stops a system-wide OpenSSL setting from allowing the older versions back in.
    SSL_CTX_set_min_proto_version(context->native_handle(), TLS1_2_VERSION);
    // These Asio overloads throw system_error on bad PEM, which becomes the error type that
    // start() documents.
    try {
        context->use_certificate_chain(asio::buffer(identity.certificatePem));
        context->use_private_key(asio::buffer(identity.privateKeyPem), asio::ssl::context::pem);
    } catch (const boost::system::system_error&) {
        throw HttpTlsError("The server’s TLS certificate or private key could not be read.");
    }
    if (SSL_CTX_check_private_key(context->native_handle()) != 1) {
        throw HttpTlsError("The server’s TLS private key does not belong to its certificate.");
    }
    return context;
}

asio::awaitable<void> acceptLoop(std::shared_ptr<HttpServer::State> state) {
    while (true) {
        // Named, not temporary: g++ 12 mishandles temporaries with destructors inside co_await expressions.
        auto strand = asio::make_strand(state->executor);
        // as_tuple delivers a failure as a value, so one failed accept does not end the loop with
        // an exception.
        auto [error, socket] = co_await state->acceptor->async_accept(strand, asio::as_tuple(asio::use_awaitable));
        // Closing the acceptor aborts a pending accept. The is_open() check covers an accept that
        // had already completed when the close ran; its socket is then closed by its destructor.
        if (error == asio::error::operation_aborted || !state->acceptor->is_open())
            co_return;
        if (error) {
            // Out of descriptors and the like: wait a moment instead of spinning.
            state->log(HttpLogLevel::error, fmt::format("Accepting a connection failed: {}", error.message()));
            // The strand is free during the pause, so closeAcceptor can run; the next accept then
            // fails and the is_open() check ends the loop.
            asio::steady_timer pause(co_await asio::this_coro::executor, std::chrono::milliseconds(100));
            co_await pause.async_wait(asio::as_tuple(asio::use_awaitable));
            continue;
        }
        // Both options only tune the connection, so a failure to set them does not turn the client
        // away.
        boost::system::error_code ignored;
        socket.set_option(tcp::no_delay(true), ignored);
        socket.set_option(asio::socket_base::keep_alive(true), ignored);
        if (state->tls) {
            detail::startTlsConnection(state, std::move(socket));
        } else {
            detail::startPlainConnection(state, std::move(socket));
        }
    }
}

// On the acceptor's strand, the only place the acceptor is touched.
asio::awaitable<void> closeAcceptor(std::shared_ptr<HttpServer::State> state) {
    boost::system::error_code ignored;
    // Empty when start() was not called or threw before listening; there is nothing to close then.
    if (state->acceptor)
        state->acceptor->close(ignored);
    co_return;
}

}  // namespace

HttpServer::HttpServer(asio::any_io_executor executor, std::shared_ptr<const HttpRouter> router,
                       HttpServerConfiguration configuration)
    : executor_(executor), state_(std::make_shared<State>(executor, std::move(router), std::move(configuration))) {}

HttpServer::~HttpServer() {
    // The destructor may run on another thread, so the close is posted to the strand. The lambda
    // captures the state and not `this`, which is gone by the time it runs.
    asio::post(state_->acceptorStrand, [state = state_] {
        boost::system::error_code ignored;
        if (state->acceptor)
            state->acceptor->close(ignored);
    });
    state_->cancelAll(true);
}

void HttpServer::start() {
    // sendfile(2) has no MSG_NOSIGNAL: a client that hung up must give EPIPE, not end the process.
    ignoreBrokenPipeSignal();
    auto& configuration = state_->configuration;
    // Done before the socket is opened, so an unusable identity throws without having taken the
    // port.
    if (configuration.tls)
        state_->tls = makeTlsContext(*configuration.tls);
    boost::system::error_code error;
    // Only a dotted IPv4 address passes: "localhost" or "::1" ends in HttpBindError with EINVAL.
    const auto address = asio::ip::make_address_v4(configuration.address, error);
    if (error)
        throw HttpBindError("The server address " + configuration.address + " is not an IPv4 address.", EINVAL);
    const tcp::endpoint endpoint(address, configuration.port);
    // Kept local until it listens: when a step below throws, its destructor closes the socket and
    // the state's acceptor stays empty.
    tcp::acceptor acceptor(state_->acceptorStrand);
    // Throws on both paths, so the code after each `if (error)` runs only when the step succeeded.
    const auto fail = [&](const boost::system::error_code& cause) {
        if (cause == asio::error::address_in_use)
            throw HttpAddressInUseError(configuration.address, configuration.port);
        throw HttpBindError(fmt::format("The server could not listen on {}:{} ({}).", configuration.address,
                                        configuration.port, cause.message()),
                            cause.value());
    };
    acceptor.open(endpoint.protocol(), error);
    if (error)
        fail(error);
    // Must come before bind() to have an effect; it lets a restarted server bind while old
    // connections linger in TIME_WAIT.
    acceptor.set_option(asio::socket_base::reuse_address(true), error);
    if (error)
        fail(error);
    acceptor.bind(endpoint, error);
    if (error)
        fail(error);
    acceptor.listen(asio::socket_base::max_listen_connections, error);
    if (error)
        fail(error);
    // Read back from the socket because a configured port of 0 is replaced by the one the system
    // chose.
    state_->port = acceptor.local_endpoint().port();
    state_->acceptor.emplace(std::move(acceptor));
    state_->log(HttpLogLevel::info, fmt::format("Listening on {}:{}{}", configuration.address, state_->port,
                                                configuration.tls ? " (TLS)" : ""));
    // Spawned last, so the loop finds the acceptor and the TLS context already in place.
    asio::co_spawn(state_->acceptorStrand, acceptLoop(state_), asio::detached);
}

std::uint16_t HttpServer::port() const { return state_->port; }

std::size_t HttpServer::connectionCount() const { return state_->connectionCount(); }

asio::awaitable<void> HttpServer::stop() {
    // A copy in the coroutine frame, since this coroutine uses the state after suspending.
    auto state = state_;
    auto closing = closeAcceptor(state);
    co_await runOn(state->acceptorStrand, std::move(closing));
    // Runs after the acceptor is closed, so that new clients do not keep arriving behind the
    // cancellation.
    state->cancelAll(false);
    asio::steady_timer timer(co_await asio::this_coro::executor);
    const auto deadline = std::chrono::steady_clock::now() + state->configuration.stopTimeout;
    bool hard = false;
    while (state->connectionCount() > 0) {
        // The first pass past the deadline cancels hard and allows one more tick; the next pass
        // gives up. With a stopTimeout of 5 s, that is a hard cancel at about 5 s and a return
        // some 10 ms later, even if connections remain.
        if (std::chrono::steady_clock::now() >= deadline) {
            if (hard)
                break;
            hard = true;
            state->log(HttpLogLevel::info, "Closing the connections that did not end in time.");
            state->cancelAll(true);
        }
        timer.expires_after(std::chrono::milliseconds(10));
        co_await timer.async_wait(asio::as_tuple(asio::use_awaitable));
    }
    state->log(HttpLogLevel::info, fmt::format("Stopped listening on port {}", state->port));
}

}  // namespace vistagon
