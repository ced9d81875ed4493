/*
 * Opens a TLS connection whose trust rests on a pinned public key, and turns a DNS-SD announcement
 * into an address to connect to. `connect` runs the TCP stage and then the handshake, each under
 * its own deadline. During the handshake OpenSSL calls `verifyLeaf`, which finds the stream's
 * `Impl` through the connection and asks `CastReceiverKeys` for a verdict. A changed key travels
 * back to `connect` in `keyChanged`. Reads and writes pass through the encrypted stream once
 * `connect` has succeeded, while `close` acts on the TCP socket beneath it.
 */
#include "VistagonServer/Television/detail/CastTlsStream.h"

#include <atomic>
#include <utility>

#include <boost/asio/connect.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>
#include <openssl/ssl.h>
#include <openssl/x509.h>

#include "Platform/AsyncChannel.h"
#include "Platform/AsyncDeadline.h"
#include "Platform/Crypto.h"
#include "Platform/DnsSd/ServiceBrowser.h"
#include "Platform/PublicKeys.h"
#include "VistagonServer/Television/CastError.h"
#include "VistagonServer/Television/CastReceiverKeys.h"
#include "VistagonServer/VistagonLog.h"

namespace vistagon::detail {

namespace asio = boost::asio;
namespace ssl = boost::asio::ssl;
using tcp = asio::ip::tcp;

struct CastTlsStream::Impl {
    Impl(asio::any_io_executor executor, CastReceiverKeys& keys, std::string keyName)
        : keys(keys), keyName(std::move(keyName)), stream(std::move(executor), sharedContext()) {
        // `verifyLeaf` gets back to this object through the stored address, so an `Impl` must not
        // move while its connection lives; `impl_` keeps it in one place.
        SSL_set_ex_data(stream.native_handle(), streamIndex(), this);
    }

    // Replaces the chain check: receivers present self-signed certificates of their own, so the key is pinned. The
    // context is shared; the stream being checked is found through its connection.
    static int verifyLeaf(X509_STORE_CTX* store, void*) {
        const auto* connection =
            static_cast<SSL*>(X509_STORE_CTX_get_ex_data(store, SSL_get_ex_data_X509_STORE_CTX_idx()));
        auto* self = connection ? static_cast<Impl*>(SSL_get_ex_data(connection, streamIndex())) : nullptr;
        X509* leaf = X509_STORE_CTX_get0_cert(store);
        const auto key = self && leaf ? crypto::certificateKey(crypto::certificateDer(leaf)) : std::nullopt;
        // A missing stream, leaf or key ends here. Returning 0 fails the handshake, so a peer
        // whose key cannot be determined is not accepted.
        if (!key) {
            X509_STORE_CTX_set_error(store, X509_V_ERR_CERT_REJECTED);
            return 0;
        }
        // The hash covers the public key and not the whole certificate, so a receiver that renews
        // its certificate around the same key still matches.
        const auto verdict = self->keys.check(self->keyName, crypto::sha256(key->subjectPublicKeyInfo));
        if (verdict == CastReceiverKeys::Verdict::changed) {
            // Set before the rejection, because the handshake error alone would not tell `connect`
            // that the key was the reason.
            self->keyChanged = true;
            X509_STORE_CTX_set_error(store, X509_V_ERR_CERT_REJECTED);
            return 0;
        }
        // Verdicts other than `changed` are accepted; a first use also leaves a log line.
        if (verdict == CastReceiverKeys::Verdict::firstUse)
            VistagonLog::television().notice("Remembered the key of the Cast device {}.", self->keyName);
        return 1;
    }

    // Reserves one slot for the whole process on the first call, so the constructor and
    // `verifyLeaf` use the same index on every connection.
    static int streamIndex() {
        static const int index = SSL_get_ex_new_index(0, nullptr, nullptr, nullptr, nullptr);
        return index;
    }

    // One context for every stream, made once and never freed (streams may outlive static destruction): making
    // one costs a good part of an open on loopback. A client context keeps no sessions, so every handshake is a
    // full one with its key check.
    static ssl::context& sharedContext() {
        static ssl::context& made = *[] {
            auto* context = new ssl::context(ssl::context::tls_client);
            SSL_CTX_set_min_proto_version(context->native_handle(), TLS1_2_VERSION);
            // Needed for the callback's result to count: a client that does not verify its peer
            // carries on with the handshake even after a rejection.
            context->set_verify_mode(ssl::verify_peer);
            SSL_CTX_set_cert_verify_callback(context->native_handle(), &Impl::verifyLeaf, nullptr);
            return context;
        }();
        return made;
    }

    // Held by reference, so the key store must outlive the stream.
    CastReceiverKeys& keys;
    std::string keyName;
    ssl::stream<tcp::socket> stream;
    std::atomic<bool> keyChanged = false;
};

CastTlsStream::CastTlsStream(asio::any_io_executor executor, CastReceiverKeys& keys, std::string keyName)
    : impl_(std::make_unique<Impl>(std::move(executor), keys, std::move(keyName))) {}

// Defined here because `std::unique_ptr` can delete an `Impl` only where the type is complete.
CastTlsStream::~CastTlsStream() = default;

asio::awaitable<void> CastTlsStream::connect(const CastHostEndpoint& endpoint, Clock& clock,
                                             Clock::Duration connectLimit, Clock::Duration handshakeLimit) {
    auto& socket = impl_->stream.next_layer();
    // The coroutine reaches its captures through this lambda object, which is therefore a named
    // local that lives until the wait is over. Failures come back as a value, apart from the
    // time-out.
    auto connecting = [&]() -> asio::awaitable<boost::system::error_code> {
        boost::system::error_code error;
        // An address needs no lookup: the resolver would hand it to a thread of its own and back.
        if (const auto address = asio::ip::make_address(endpoint.host, error); !error) {
            co_await socket.async_connect(tcp::endpoint(address, endpoint.port),
                                          asio::redirect_error(asio::use_awaitable, error));
            co_return error;
        }
        error.clear();
        tcp::resolver resolver(co_await asio::this_coro::executor);
        const auto endpoints = co_await resolver.async_resolve(endpoint.host, std::to_string(endpoint.port),
                                                               asio::redirect_error(asio::use_awaitable, error));
        if (error)
            co_return error;
        // Tries the resolved addresses in turn until one connects; the lookup and all attempts
        // share the one `connectLimit`.
        co_await asio::async_connect(socket, endpoints, asio::redirect_error(asio::use_awaitable, error));
        co_return error;
    };
    const auto connected = co_await withDeadline(clock, connectLimit, connecting());
    // Index 0 holds a result only when the work beat the deadline, so the time-out is ruled out
    // before it is read.
    if (timedOut(connected))
        throw CastConnectionError(boost::system::error_code(asio::error::timed_out));
    if (const auto error = std::get<0>(connected))
        throw CastConnectionError(error);

    auto shaking = [&]() -> asio::awaitable<boost::system::error_code> {
        boost::system::error_code error;
        co_await impl_->stream.async_handshake(ssl::stream_base::client,
                                               asio::redirect_error(asio::use_awaitable, error));
        co_return error;
    };
    // The handshake gets its full limit however long connecting took: with limits of 5 s and 3 s
    // the two stages may take 8 s together.
    const auto shaken = co_await withDeadline(clock, handshakeLimit, shaking());
    // Checked first, since a rejected key also shows up as an ordinary handshake error and would
    // be reported as that.
    if (impl_->keyChanged)
        throw CastKeyChanged(impl_->keyName);
    if (timedOut(shaken))
        throw CastConnectionError(boost::system::error_code(asio::error::timed_out));
    if (const auto error = std::get<0>(shaken))
        throw CastConnectionError(error);
}

asio::awaitable<std::size_t> CastTlsStream::readSome(std::span<char> into, boost::system::error_code& error) {
    co_return co_await impl_->stream.async_read_some(asio::buffer(into.data(), into.size()),
                                                     asio::redirect_error(asio::use_awaitable, error));
}

// Sends the whole string, in several writes if need be. `bytes` must stay alive until this
// finishes, and a second write must not start before then.
asio::awaitable<void> CastTlsStream::write(const std::string& bytes, boost::system::error_code& error) {
    co_await asio::async_write(impl_->stream, asio::buffer(bytes), asio::redirect_error(asio::use_awaitable, error));
}

void CastTlsStream::close() {
    boost::system::error_code ignored;
    // Goes straight to the TCP layer, so no TLS shutdown is exchanged and nothing waits for the
    // peer.
    impl_->stream.next_layer().close(ignored);
}

asio::awaitable<CastHostEndpoint> resolveCastService(ServiceBrowser& browser, ServiceInstance instance, Clock& clock,
                                                     Clock::Duration limit) {
    // The browser's thread only hands results over; the wait happens here.
    auto found = std::make_shared<AsyncChannel<CastHostEndpoint>>(1);
    const auto wanted = instance;
    // The callback holds its own copy of `wanted` and a share in the channel, so it touches no
    // local of this coroutine from the browser's thread.
    auto browse = browser.browse(instance.type, instance.domain == "local" ? "" : instance.domain,
                                 [found, wanted](const std::vector<ResolvedService>& results) {
                                     for (const auto& result : results) {
                                         if (!DnsSd::sameName(result.instance.name, wanted.name))
                                             continue;
                                         // An index of 0 accepts a result from any interface; an
                                         // index of 3 accepts only one seen on interface 3.
                                         if (wanted.interfaceIndex != 0
                                             && result.instance.interfaceIndex != wanted.interfaceIndex)
                                             continue;
                                         found->send(CastHostEndpoint{result.address, result.port});
                                         return;
                                     }
                                 });
    const auto outcome = co_await withDeadline(clock, limit, found->receive());
    browse.reset();
    // Running out of time and a channel that yields nothing are reported alike, as a host that was
    // not found.
    if (timedOut(outcome) || !std::get<0>(outcome))
        throw CastConnectionError(boost::system::error_code(asio::error::host_not_found));
    co_return *std::get<0>(outcome);
}

}  // namespace vistagon::detail
