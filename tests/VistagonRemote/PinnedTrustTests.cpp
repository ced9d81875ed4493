/*
 * Runs real TLS handshakes against local openssl servers to check that trust is decided by the pin
 * of the server's public key, even for self-signed certificates. Each test makes a delegate with
 * an expected pin or none, connects a client through it, then reads the outcome and the pin the
 * delegate saw. The expected pins come from openssl, so the code under test is not its own
 * reference. A refused connection can still record a pin, which several tests rely on.
 */
#include "RemoteProtocol/PinnedSessionDelegate.h"

#include <gtest/gtest.h>

#include <boost/asio/io_context.hpp>

#include "Platform/Http/WebSocketClient.h"
#include "RemoteProtocol/Pairing.h"
#include "tests/VistagonRemote/TestCertificates.h"
#include "tests/support/AsyncTestSupport.h"
#include "tests/support/Commands.h"

namespace vistagon::remote {
namespace {

namespace asio = boost::asio;
using Kind = HttpClientError::Kind;

// The outcome of one HTTPS request to `port` through a client that trusts by `delegate`.
std::optional<Kind> fetch(std::uint16_t port, const std::shared_ptr<PinnedSessionDelegate>& delegate) {
    // Each call has its own context and client, so no connection is carried over and every fetch
    // makes a new handshake. What persists between calls is the delegate.
    asio::io_context io;
    HttpClient client(io.get_executor(), PinnedSessionDelegate::tls(delegate));
    auto request = HttpClientRequest::get("https://127.0.0.1:" + std::to_string(port) + "/");
    request.timeout = std::chrono::seconds(20);
    try {
        const auto response = vistagon::test::runAwaitable(io, client.send(request));
        EXPECT_EQ(response.status, 200);
        // An empty result means the request got through, so the tests compare with std::nullopt
        // for acceptance. A status other than 200 fails the test on its own but still counts as
        // accepted.
        return std::nullopt;
    } catch (const HttpClientError& error) {
        return error.kind();
    }
}

// Members are initialised in the order declared: the certificate needs the folder, and the pin
// needs both. GoogleTest builds the fixture anew for each test, so each has a fresh key.
class PinnedTrust : public testing::Test {
protected:
    vistagon::test::TemporaryFolder folder;
    test::Certificate ec = test::makeCertificate(folder, "ec");
    std::string ecPin = test::pinByOpenssl(folder, ec);
};

TEST_F(PinnedTrust, OurPinOfACertificateIsTheOneOpensslComputes) {
    ASSERT_TRUE(PublicKeyPin::isValid(ecPin));
    // The certificate is converted to DER first, the form handed to pinOfCertificate. Bytes that
    // do not parse as a certificate give no pin instead of an exception.
    const auto der = folder / "ec.der";
    ASSERT_EQ(vistagon::test::runCommand(
                  {"openssl", "x509", "-in", ec.certificateFile.string(), "-outform", "DER", "-out", der.string()})
                  .exitStatus,
              0);
    EXPECT_EQ(PublicKeyPin::pinOfCertificate(vistagon::test::readFile(der)), ecPin);
    EXPECT_EQ(PublicKeyPin::pinOfCertificate("not a certificate"), std::nullopt);
}

TEST_F(PinnedTrust, AcceptsTheSelfSignedServerWithThePinAndRecordsItsPin) {
    test::OpensslServer server(ec);
    auto delegate = std::make_shared<PinnedSessionDelegate>(ecPin);
    EXPECT_EQ(fetch(server.port(), delegate), std::nullopt);
    EXPECT_EQ(delegate->seenPin(), ecPin);
}

TEST_F(PinnedTrust, RefusesAnotherPinButReportsThePinItSaw) {
    test::OpensslServer server(ec);
    std::string other = ecPin;
    // One changed digit, still hex and of full length, so the refusal comes from the comparison
    // and not from a malformed pin.
    other[0] = other[0] == '0' ? '1' : '0';
    // The same key's pin in upper case is refused too: pins are compared as exact text, with no
    // folding of case.
    std::string upper = ecPin;
    for (auto& character : upper)
        character = static_cast<char>(std::toupper(static_cast<unsigned char>(character)));
    for (const auto& expected : {other, upper}) {
        auto delegate = std::make_shared<PinnedSessionDelegate>(expected);
        EXPECT_EQ(fetch(server.port(), delegate), Kind::certificateRejected) << expected;
        // The pin is recorded before the verdict, so a caller can tell which key the server really
        // showed.
        EXPECT_EQ(delegate->seenPin(), ecPin);
    }
}

TEST_F(PinnedTrust, WithoutAPinAcceptsAnyP256ServerAndTellsItsPin) {
    test::OpensslServer server(ec);
    auto delegate = std::make_shared<PinnedSessionDelegate>(std::nullopt);
    // Nothing is seen until a handshake has taken place.
    EXPECT_EQ(delegate->seenPin(), std::nullopt);
    EXPECT_EQ(fetch(server.port(), delegate), std::nullopt);
    EXPECT_EQ(delegate->seenPin(), ecPin);
    // 16 digits and the three spaces between their groups make 19.
    EXPECT_EQ(PublicKeyPin::shortForm(*delegate->seenPin()).size(), 19u);
}

TEST_F(PinnedTrust, RefusesAnRsaLeafAndKeepsTheEarlierPin) {
    const auto rsa = test::makeCertificate(folder, "rsa", "rsa");
    // The same delegate meets all three servers in turn, so the last check can show what it
    // remembers. Having no expected pin, it refuses the RSA server for its key type alone.
    auto delegate = std::make_shared<PinnedSessionDelegate>(std::nullopt);
    {
        test::OpensslServer server(rsa);
        EXPECT_EQ(fetch(server.port(), delegate), Kind::certificateRejected);
        EXPECT_EQ(delegate->seenPin(), std::nullopt);
    }
    {
        test::OpensslServer server(ec);
        EXPECT_EQ(fetch(server.port(), delegate), std::nullopt);
    }
    test::OpensslServer server(rsa);
    EXPECT_EQ(fetch(server.port(), delegate), Kind::certificateRejected);
    // The second RSA refusal leaves the EC server's pin in place: a leaf that yields no pin does
    // not clear an earlier one.
    EXPECT_EQ(delegate->seenPin(), ecPin);
}

TEST_F(PinnedTrust, TheWebSocketClientDecidesByTheSameTrust) {
    test::OpensslServer server(ec);
    // Turns each outcome into a word, so a refusal by trust can be told apart from an error that
    // has another cause.
    const auto attempt = [&](std::optional<std::string> pin) -> std::string {
        asio::io_context io;
        auto delegate = std::make_shared<PinnedSessionDelegate>(std::move(pin));
        WebSocketClient client(io.get_executor(), PinnedSessionDelegate::tls(delegate));
        WebSocketClientRequest request;
        request.url = "wss://127.0.0.1:" + std::to_string(server.port()) + "/api/v1/events";
        request.timeout = std::chrono::seconds(20);
        try {
            vistagon::test::runAwaitable(io, client.connect(request));
            return "open";
        } catch (const HttpClientError& error) {
            return error.kind() == Kind::certificateRejected ? "rejected" : "failed after TLS";
        } catch (const WebSocketRefusedError&) {
            return "refused upgrade";
        }
    };
    std::string other = ecPin;
    // Swaps one digit for a different one that is still lowercase hex, so the pin stays well
    // formed but never matches.
    other[5] = other[5] == 'a' ? 'b' : 'a';
    EXPECT_EQ(attempt(other), "rejected");
    // openssl's web server speaks no WebSocket: past TLS the upgrade fails, but the key was trusted.
    EXPECT_NE(attempt(ecPin), "rejected");
}

}  // namespace
}  // namespace vistagon::remote
