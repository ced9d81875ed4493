/*
 * Checks the update feed from signature to verdict. The judging step is tested alone, on feeds
 * signed here with keys made by the openssl program, and so is the version comparison. Then the
 * whole check runs over HTTPS against a loopback server that serves the feed and, at the same path
 * with ".sig" added, its signature. The verdicts keep three things apart: a feed that cannot be
 * believed is rejected, a believable one with nothing to offer is up to date, and one that could
 * not be fetched is unreachable.
 */
#include <gtest/gtest.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/use_future.hpp>

#include "Platform/Crypto.h"
#include "Platform/Reports/HttpUpdateFeed.h"
#include "tests/support/Commands.h"
#include "tests/support/LoopbackHttp.h"
#include "tests/support/TestSupport.h"

namespace vistagon {
namespace {

namespace asio = boost::asio;
using Kind = UpdateVerdict::Kind;

// An Ed25519 key made by the openssl program, which also signs.
class SigningKey {
public:
    SigningKey() {
        const auto made =
            test::runCommand({"openssl", "genpkey", "-algorithm", "ed25519", "-out", (folder_ / "key.pem").string()});
        EXPECT_EQ(made.exitStatus, 0) << made.standardError;
        test::runCommand({"openssl", "pkey", "-in", (folder_ / "key.pem").string(), "-pubout", "-outform", "DER",
                          "-out", (folder_ / "public.der").string()});
        const std::string der = test::readFile(folder_ / "public.der");
        // The raw key is the end of the SubjectPublicKeyInfo.
        publicKey = crypto::base64Encoded(der.substr(der.size() - 32));
    }

    // Signs the message itself, not a digest of it, and returns the raw signature bytes. Each call
    // overwrites the same two files, so one key must not sign from two threads at once.
    std::string sign(const std::string& bytes) const {
        test::writeFile(folder_ / "message", bytes);
        const auto signature = folder_ / "message.sig";
        const auto result =
            test::runCommand({"openssl", "pkeyutl", "-sign", "-rawin", "-inkey", (folder_ / "key.pem").string(), "-in",
                              (folder_ / "message").string(), "-out", signature.string()});
        EXPECT_EQ(result.exitStatus, 0) << result.standardError;
        return test::readFile(signature);
    }

    std::string publicKey;

private:
    test::TemporaryFolder folder_;
};

// The arguments are pasted into the JSON unescaped, so they must not contain quotes or
// backslashes. The version given here is the one compared; shortVersion stays "0.2".
std::string feedWith(const std::string& version, const std::string& page = "https://norvedal.app/vistagon") {
    return R"({"items":[{"version":")" + version + R"(","shortVersion":"0.2","downloadPage":")" + page + R"("}]})";
}

TEST(UpdateFeedTests, OffersOnlyANewerReleaseOfAFeedWhoseExactBytesWereSigned) {
    const SigningKey key;
    const SigningKey stranger;
    const std::string newer = feedWith("120");
    const std::string signature = key.sign(newer);

    std::string changed = newer;
    // Turns 120 into 320, which is still valid JSON and still newer than 118, so the signature is
    // the only ground for refusing it.
    changed[changed.find("120")] = '3';
    const std::string notJSON = "items: 120";
    const std::string same = feedWith("118");
    const std::string letters = feedWith("1.x");
    const std::string plainPage = feedWith("120", "http://norvedal.app/vistagon");
    std::string huge = feedWith("120");
    // The spaces go in before the closing brace, where JSON allows them, and the result is signed
    // as it stands. Size alone is left as the reason to reject it.
    huge.insert(huge.size() - 1, std::string(1024 * 1024, ' '));

    struct Case {
        std::string name;
        std::string feed;
        std::string signature;
        Kind kind;
    };
    // A signed feed whose version cannot be compared, or whose page is not https, counts as up to
    // date and not as rejected: its origin is proven, but it holds nothing that may be offered.
    const std::vector<Case> cases{
        {"newer", newer, signature, Kind::newer},
        {"base64 signature", newer, crypto::base64Encoded(signature) + "\n", Kind::newer},
        {"the same build", same, key.sign(same), Kind::upToDate},
        {"an older build", feedWith("117.9"), key.sign(feedWith("117.9")), Kind::upToDate},
        {"version 1.x", letters, key.sign(letters), Kind::upToDate},
        {"an http download page", plainPage, key.sign(plainPage), Kind::upToDate},
        {"a changed byte", changed, signature, Kind::rejected},
        {"no signature", newer, "", Kind::rejected},
        {"a foreign signature", newer, stranger.sign(newer), Kind::rejected},
        {"signed, not JSON", notJSON, key.sign(notJSON), Kind::rejected},
        {"over 1 MiB", huge, key.sign(huge), Kind::rejected},
    };
    for (const auto& c : cases) {
        const auto verdict = HttpUpdateFeed::judge(c.feed, c.signature, key.publicKey, "118");
        EXPECT_EQ(verdict.kind, c.kind) << c.name << ": " << describe(verdict);
    }
    const auto offered = HttpUpdateFeed::judge(newer, signature, key.publicKey, "118");
    ASSERT_TRUE(offered.item);
    EXPECT_EQ(*offered.item, (UpdateItem{"120", "0.2", "https://norvedal.app/vistagon"}));
}

TEST(UpdateFeedTests, VersionsCompareAsDottedNumbers) {
    // Parts compare as numbers, so 10 beats 9 where a text comparison would say otherwise, and a
    // part that is absent counts as zero.
    EXPECT_EQ(compareVersions("1.10", "1.9"), 1);
    EXPECT_EQ(compareVersions("2", "2.0"), 0);
    EXPECT_EQ(compareVersions("118", "120"), -1);
    for (const char* bad : {"1.x", "", "1..2", ".1", "1.", "v2", "1234567890"})
        EXPECT_EQ(compareVersions(bad, "1"), std::nullopt) << bad;
}

// The feed and its signature on a loopback HTTPS server whose certificate the client is told to trust.
class FeedServer {
public:
    FeedServer(std::string feed, std::string signature) {
        const auto made = test::runCommand({"openssl", "req", "-x509", "-newkey", "ec", "-pkeyopt",
                                            "ec_paramgen_curve:prime256v1", "-nodes", "-days", "2", "-subj",
                                            "/CN=127.0.0.1", "-addext", "subjectAltName=IP:127.0.0.1", "-keyout",
                                            (folder_ / "key.pem").string(), "-out", (folder_ / "cert.pem").string()});
        EXPECT_EQ(made.exitStatus, 0) << made.standardError;
        certificate = test::readFile(folder_ / "cert.pem");
        auto router = std::make_shared<HttpRouter>();
        // The handlers run after the constructor has returned, so they hold their own copies of
        // the feed and the signature.
        router->get("/feed.json", [feed](HttpRequest&) -> asio::awaitable<HttpResponse> {
            co_return HttpResponse::text(200, feed, "application/json");
        });
        router->get("/feed.json.sig", [signature](HttpRequest&) -> asio::awaitable<HttpResponse> {
            co_return HttpResponse::text(200, signature, "application/octet-stream");
        });
        HttpServerConfiguration configuration;
        configuration.tls = HttpTlsIdentity{certificate, test::readFile(folder_ / "key.pem")};
        server_ = std::make_unique<test::LoopbackHttpServer>(router, configuration);
    }

    std::string url() const { return "https://127.0.0.1:" + std::to_string(server_->port()) + "/feed.json"; }
    std::string certificate;

private:
    test::TemporaryFolder folder_;
    // Declared after the folder, so the server is gone before the folder with its key is removed.
    std::unique_ptr<test::LoopbackHttpServer> server_;
};

UpdateVerdict check(HttpUpdateFeed::Settings settings) {
    asio::io_context io;
    HttpUpdateFeed feed(io.get_executor(), std::move(settings));
    // This only queues the coroutine. It runs inside io.run(), which returns once the work is
    // done, so asking for the verdict before that would wait forever. The feed and the context
    // outlive the coroutine because both stay in this frame.
    auto verdict = asio::co_spawn(io, feed.check(), asio::use_future);
    io.run();
    return verdict.get();
}

TEST(UpdateFeedTests, ChecksAVerifiedHttpsFeedAndRefusesPlainHttp) {
    const SigningKey key;
    const std::string feed = feedWith("120");
    FeedServer server(feed, key.sign(feed));
    HttpUpdateFeed::Settings settings{server.url(), key.publicKey, "118", {}, std::chrono::seconds(10)};
    settings.tls.extraTrustedCertificatesPem = {server.certificate};

    EXPECT_EQ(check(settings).kind, Kind::newer);
    settings.currentVersion = "120";
    EXPECT_EQ(check(settings).kind, Kind::upToDate);

    auto untrusted = settings;
    // Drops the extra certificate, so the server's self-signed one is no longer trusted and the
    // connection fails before any feed is read.
    untrusted.tls = {};
    EXPECT_EQ(check(untrusted).kind, Kind::unreachable) << "the certificate is verified";

    auto plain = settings;
    plain.feedURL = "http://127.0.0.1:1/feed.json";
    // Rejected and not unreachable: the address is turned down for its scheme, not because a
    // connection failed.
    EXPECT_EQ(check(plain).kind, Kind::rejected);

    auto missing = settings;
    // The path becomes "/feed.jsonx", which the router does not know, so a server that answers
    // without the feed counts as unreachable too.
    missing.feedURL = server.url() + "x";
    EXPECT_EQ(check(missing).kind, Kind::unreachable);
}

}  // namespace
}  // namespace vistagon
