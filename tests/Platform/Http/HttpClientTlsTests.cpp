/*
 * Runs HttpClient against a small TLS server in the same process and checks which certificates it
 * accepts, which it rejects and what server name it sends. Each test starts a TlsServer with one
 * of the fixture's certificates on a thread of its own, then fetches a page through fetchBody or
 * failureOf, which run the client's coroutine on a private io_context in the test thread. A
 * TlsServer handles a single connection, so a further fetch needs a new one. The certificates and
 * the reference pin come from command line programs, not from the code under test.
 */
#include "Platform/Http/HttpClient.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <mutex>
#include <thread>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/connect.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/read_until.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/asio/streambuf.hpp>
#include <boost/asio/use_future.hpp>
#include <boost/asio/write.hpp>

#include <fmt/format.h>

#include "tests/support/Commands.h"
#include "tests/support/TestSupport.h"

namespace vistagon {
namespace {

namespace asio = boost::asio;
using tcp = asio::ip::tcp;
using Kind = HttpClientError::Kind;

struct Certificate {
    std::string pem;
    std::string keyPem;
};

// A self-signed P-256 certificate made by the openssl program, with the given subjectAltName.
Certificate makeCertificate(const test::TemporaryFolder& folder, const std::string& name, const std::string& altNames) {
    const auto cert = folder / (name + ".pem");
    const auto key = folder / (name + ".key");
    // The shell splits this line at spaces and nothing in it is quoted, so name, altNames and the
    // folder path must hold no spaces or shell characters. -nodes leaves the key unencrypted, so
    // TlsServer can load it without a passphrase.
    const auto command = "openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes -days 2 -subj /CN="
                         + name + " -addext subjectAltName=" + altNames + " -keyout " + key.string() + " -out "
                         + cert.string() + " 2>/dev/null";
    if (std::system(command.c_str()) != 0)
        throw std::runtime_error("openssl could not make a certificate");
    return {test::readFile(cert), test::readFile(key)};
}

/// Accepts one TLS connection on 127.0.0.1 and answers "hello" to one request.
class TlsServer {
public:
    explicit TlsServer(const Certificate& certificate) : context_(asio::ssl::context::tls_server) {
        context_.use_certificate_chain(asio::buffer(certificate.pem));
        context_.use_private_key(asio::buffer(certificate.keyPem), asio::ssl::context::pem);
        // Started last, because serve() uses the context and the other members, which must be
        // ready by then. The acceptor listens from its construction on, so a client may connect
        // before the thread reaches accept().
        thread_ = std::thread([this] { serve(); });
    }
    // If no client ever came, the thread would still block in accept() and join() would never
    // return, so a throwaway connection wakes it. That socket closes at the end of its block, the
    // handshake fails and serve() returns.
    ~TlsServer() {
        if (!accepted_) {
            tcp::socket wake(io_);
            boost::system::error_code ignored;
            wake.connect(acceptor_.local_endpoint(), ignored);
        }
        thread_.join();
    }

    // The acceptor binds to port 0, which lets the system choose a free port; this reads back the
    // chosen number.
    std::uint16_t port() const { return acceptor_.local_endpoint().port(); }
    std::string serverName() const {
        std::lock_guard guard(mutex_);
        return serverName_;
    }

private:
    void serve() {
        tcp::socket socket(io_);
        acceptor_.accept(socket);
        accepted_ = true;
        asio::ssl::stream<tcp::socket&> stream(socket, context_);
        // The TLS calls below report through error instead of throwing, because an exception that
        // leaves the thread function would end the whole test program.
        boost::system::error_code error;
        stream.handshake(asio::ssl::stream_base::server, error);
        if (error)
            return;
        // Null when the client sent no server name; serverName_ then stays empty. The name is
        // stored before the answer goes out, so a test that already holds the body reads the final
        // value.
        if (const char* name = SSL_get_servername(stream.native_handle(), TLSEXT_NAMETYPE_host_name)) {
            std::lock_guard guard(mutex_);
            serverName_ = name;
        }
        asio::streambuf request;
        asio::read_until(stream, request, "\r\n\r\n", error);
        const std::string answer = "HTTP/1.1 200 OK\r\nContent-Length: 5\r\nConnection: close\r\n\r\nhello";
        asio::write(stream, asio::buffer(answer), error);
        stream.shutdown(error);
    }

    asio::io_context io_;
    tcp::acceptor acceptor_{io_, tcp::endpoint(asio::ip::make_address("127.0.0.1"), 0)};
    asio::ssl::context context_;
    std::atomic<bool> accepted_{false};
    mutable std::mutex mutex_;
    std::string serverName_;
    std::thread thread_;
};

std::string fetchBody(const std::string& url, HttpClientTls tls) {
    asio::io_context io;
    HttpClient client(io.get_executor(), std::move(tls));
    auto response = asio::co_spawn(io, client.send(HttpClientRequest::get(url)), asio::use_future);
    // Returns once the coroutine has finished and no work is left, so get() has its result ready:
    // the response, or the exception that send() threw.
    io.run();
    return response.get().body;
}

// An empty result means the fetch succeeded. Exceptions of other types pass through and fail the
// test instead of counting as a refusal.
std::optional<Kind> failureOf(const std::string& url, HttpClientTls tls) {
    try {
        fetchBody(url, std::move(tls));
    } catch (const HttpClientError& error) {
        return error.kind();
    }
    return std::nullopt;
}

class HttpsClient : public testing::Test {
protected:
    // Must stay above the certificates: members are initialised in declaration order, and
    // makeCertificate writes into this folder.
    test::TemporaryFolder folder;
    Certificate local = makeCertificate(folder, "local", "IP:127.0.0.1,DNS:localhost");
    Certificate foreign = makeCertificate(folder, "foreign", "DNS:other.example");

    static std::string url(const TlsServer& server, const std::string& host = "127.0.0.1") {
        return "https://" + host + ":" + std::to_string(server.port()) + "/";
    }
};

TEST_F(HttpsClient, RefusesACertificateThatNoTrustedAuthoritySigned) {
    TlsServer server(local);
    EXPECT_EQ(failureOf(url(server), {}), Kind::certificateRejected);
}

TEST_F(HttpsClient, AcceptsATrustedCertificateForTheHostAndSendsTheServerName) {
    HttpClientTls trusting;
    trusting.extraTrustedCertificatesPem = {local.pem};
    {
        TlsServer server(local);
        EXPECT_EQ(fetchBody(url(server), trusting), "hello");
        EXPECT_EQ(server.serverName(), "") << "no SNI for an address";
    }
    {
        TlsServer server(local);
        EXPECT_EQ(fetchBody(url(server, "localhost"), trusting), "hello");
        EXPECT_EQ(server.serverName(), "localhost");
    }
}

TEST_F(HttpsClient, RefusesATrustedCertificateNamedForAnotherHost) {
    HttpClientTls trusting;
    trusting.extraTrustedCertificatesPem = {foreign.pem};
    TlsServer server(foreign);
    EXPECT_EQ(failureOf(url(server), trusting), Kind::certificateRejected);
}

// The pin phones store: SHA-256 of the DER SubjectPublicKeyInfo, as the openssl program computes it from the key.
std::string opensslPin(const std::filesystem::path& keyFile) {
    const auto publicKey = keyFile.parent_path() / (keyFile.stem().string() + ".pub.der");
    const auto exported = test::runCommand(
        {"openssl", "pkey", "-in", keyFile.string(), "-pubout", "-outform", "DER", "-out", publicKey.string()});
    if (exported.exitStatus != 0)
        throw std::runtime_error("openssl could not export the public key: " + exported.standardError);
    const auto digest = test::runCommand({"sha256sum", publicKey.string()});
    // sha256sum prints the digest, then spaces and the path; the text before the first space is
    // the digest alone.
    return digest.standardOutput.substr(0, digest.standardOutput.find(' '));
}

TEST_F(HttpsClient, APinnedKeyReplacesTheAuthorities) {
    const auto pin = HttpClient::publicKeyPin(local.pem);
    ASSERT_TRUE(pin);
    std::string hex;
    // Two digits per byte keep leading zeros, so 10 becomes "0a", as sha256sum prints it.
    for (const auto byte : *pin)
        hex += fmt::format("{:02x}", byte);
    EXPECT_EQ(hex, opensslPin(folder / "local.key"));
    EXPECT_NE(pin, HttpClient::publicKeyPin(foreign.pem));
    EXPECT_FALSE(HttpClient::publicKeyPin("not a certificate"));
    {
        TlsServer server(local);
        // No extra authority is given, so the self-signed certificate passes on its pinned key.
        EXPECT_EQ(fetchBody(url(server), HttpClientTls{pin, {}, {}}), "hello");
    }
    {
        TlsServer server(foreign);
        EXPECT_EQ(failureOf(url(server), HttpClientTls{pin, {}, {}}), Kind::certificateRejected);
    }
}

}  // namespace
}  // namespace vistagon
