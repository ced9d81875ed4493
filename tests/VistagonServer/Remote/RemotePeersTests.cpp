// The remote server as clients that are not ours see it: curl, openssl s_client and the npm "ws" WebSocket.
#include "tests/VistagonServer/Remote/RemoteServerFixture.h"

#include <boost/asio/ip/tcp.hpp>

#include "Platform/Crypto.h"
#include "tests/support/BackgroundProgram.h"
#include "tests/support/Commands.h"
#include "tests/support/Eventually.h"

namespace vistagon::remote {
namespace {

using test::RemoteServerFixture;
using vistagon::test::runCommand;

class RemotePeersTests : public RemoteServerFixture {
protected:
    void SetUp() override { startServer(); }

    // The pin in curl's form: base64 of the SHA-256 digest itself.
    std::string curlPin() const {
        const auto& hex = server->identity().publicKeyPin;
        std::string digest;
        for (std::size_t i = 0; i < hex.size(); i += 2)
            digest.push_back(static_cast<char>(std::stoi(hex.substr(i, 2), nullptr, 16)));
        return "sha256//" + crypto::base64Encoded(digest);
    }

    vistagon::test::CommandResult sClient(const std::string& version) const {
        return runCommand({"openssl", "s_client", "-connect", "127.0.0.1:" + std::to_string(server->port()), version,
                           "-cipher", "DEFAULT:@SECLEVEL=0"});
    }
};

TEST_F(RemotePeersTests, CurlWithThePinnedKeyReadsTheInfo) {
    ASSERT_TRUE(vistagon::test::haveProgram("curl")) << "curl is missing: run scripts/install-dependencies";
    const auto url = baseURL() + "/api/v1/info";
    const auto pinned = runCommand({"curl", "-sS", "-k", "--pinnedpubkey", curlPin(), url});
    ASSERT_EQ(pinned.exitStatus, 0) << pinned.standardError;
    EXPECT_EQ(RemoteCoding::decode<RemoteServerInfo>(pinned.standardOutput), server->info());

    // Another key is refused by the pin alone.
    auto otherPin = curlPin();
    otherPin[10] = otherPin[10] == 'A' ? 'B' : 'A';
    EXPECT_NE(runCommand({"curl", "-sS", "-k", "--pinnedpubkey", otherPin, url}).exitStatus, 0);
}

TEST_F(RemotePeersTests, OnlyTls12AndNewerAreSpoken) {
    ASSERT_TRUE(vistagon::test::haveProgram("openssl")) << "openssl is missing: run scripts/install-dependencies";
    for (const auto& old : {"-tls1", "-tls1_1"}) {
        const auto refused = sClient(old);
        EXPECT_NE(refused.exitStatus, 0) << old;
        EXPECT_EQ(refused.standardOutput.find("BEGIN CERTIFICATE"), std::string::npos) << old;
    }
    for (const auto& [flag, name] : {std::pair{"-tls1_2", "TLSv1.2"}, std::pair{"-tls1_3", "TLSv1.3"}}) {
        const auto spoken = sClient(flag);
        EXPECT_EQ(spoken.exitStatus, 0) << flag << spoken.standardError;
        EXPECT_NE(spoken.standardOutput.find(std::string("New, ") + name + ", Cipher is"), std::string::npos)
            << spoken.standardOutput;
    }
}

TEST_F(RemotePeersTests, AHandshakeThatNeverCompletesHoldsNothingUp) {
    auto configuration = this->configuration();
    configuration.readTimeout = std::chrono::seconds(1);
    serverAwait(server->stop());
    server.reset();
    startServer(configuration);
    boost::asio::io_context io;
    boost::asio::ip::tcp::socket silent(io);
    silent.connect({boost::asio::ip::make_address("127.0.0.1"), server->port()});
    // Other phones are served meanwhile, and the silent connection is closed by the server.
    EXPECT_EQ(phone.await(client().info()).name, "Test Box");
    char byte = 0;
    boost::system::error_code error;
    silent.read_some(boost::asio::buffer(&byte, 1), error);
    EXPECT_TRUE(error == boost::asio::error::eof || error == boost::asio::error::connection_reset) << error.message();
}

TEST_F(RemotePeersTests, TheWsClientGetsTheStateFirstThenPushesThenRevoked) {
    ASSERT_TRUE(vistagon::test::haveProgram("node")) << "node is missing: run scripts/install-dependencies";
    const auto source = vistagon::test::sourceFolder();
    ASSERT_TRUE(std::filesystem::exists(source / "node_modules/ws")) << "run npm ci in " << source;
    const auto token = pairPhone();
    std::filesystem::create_directory(folder / "ws");
    vistagon::test::BackgroundProgram peer({"node", (source / "tests/peers/remote-events.mjs").string(),
                                            "wss://127.0.0.1:" + std::to_string(server->port()) + "/api/v1/events",
                                            token},
                                           folder / "ws");
    ASSERT_TRUE(vistagon::test::eventually([&] { return server->connectedSocketCount() == 1; }))
        << peer.standardError();
    ASSERT_TRUE(vistagon::test::eventually([&] { return peer.standardOutput().find("message") != std::string::npos; }));
    serverAwait(server->publishLibraryChanged(5));
    ASSERT_TRUE(vistagon::test::eventually(
        [&] { return peer.standardOutput().find(R"("type":"libraryChanged")") != std::string::npos; }));
    serverAwait(server->unpair("phone-1"));
    ASSERT_TRUE(peer.waitForExit().has_value()) << peer.standardOutput() << peer.standardError();

    const auto lines = peer.standardOutput();
    const auto state = lines.find(R"(message {"state":{"libraryRevision":1,)");
    const auto pushed = lines.find(R"(message {"revision":5,"type":"libraryChanged"})");
    const auto revoked = lines.find(R"(message {"type":"revoked"})");
    const auto closed = lines.find("close 1001");
    EXPECT_NE(state, std::string::npos) << lines;
    EXPECT_LT(state, pushed) << lines;
    EXPECT_LT(pushed, revoked) << lines;
    EXPECT_LT(revoked, closed) << lines;
    EXPECT_NE(closed, std::string::npos) << lines;
}

}  // namespace
}  // namespace vistagon::remote
