#include "tests/VistagonServer/Remote/RemoteServerFixture.h"

namespace vistagon::remote {
namespace {

using test::RemoteServerFixture;
using Reason = RemoteError::Reason;

class RemotePairingTests : public RemoteServerFixture {
protected:
    void SetUp() override { startServer(); }

    // The reason of a pairing attempt through the API; none when it paired.
    std::optional<Reason> attempt(const std::string& code, const std::string& deviceID = "phone-1") {
        try {
            phone.await(client().pair(code, "Phone", deviceID));
            return std::nullopt;
        } catch (const RemoteError& error) {
            return error.reason();
        }
    }

    // A code that is not the window's.
    static std::string wrong(const std::string& code) { return code == "000000" ? "000001" : "000000"; }
};

TEST_F(RemotePairingTests, TheInvitationCarriesTheServerAndItsPin) {
    const auto invitation = server->openPairing("192.168.1.20");
    EXPECT_EQ(invitation.serverID, server->identity().serverID);
    EXPECT_EQ(invitation.serverName, "Test Box");
    EXPECT_EQ(invitation.platform, RemotePlatform::linux());
    EXPECT_EQ(invitation.host, "192.168.1.20");
    EXPECT_TRUE(PairingCode::isValid(invitation.code));
    EXPECT_EQ(invitation.publicKeyPin, server->identity().publicKeyPin);
    EXPECT_TRUE(server->isPairingOpen());
}

TEST_F(RemotePairingTests, OnlyTheDigitsOfTheCodeCountAndAWindowAdmitsOnePairing) {
    auto code = server->openPairing("h").code;
    // The protocol client sends only digits itself; a raw body shows the server's own reduction.
    const auto answer = request(HttpClientMethod::post, "/api/v1/pair", {},
                                R"({"code":")" + code.substr(0, 3) + " - " + code.substr(3)
                                    + R"(","deviceName":"Phone","deviceID":"phone-1"})");
    EXPECT_EQ(answer.status, 200);
    EXPECT_EQ(RemoteCoding::decode<PairingResponse>(answer.body).server, server->info());
    EXPECT_FALSE(server->isPairingOpen());
    EXPECT_EQ(attempt(code, "phone-2"), Reason::pairingNotOpen);
}

TEST_F(RemotePairingTests, TheFifthWrongCodeClosesTheWindow) {
    const auto code = server->openPairing("h").code;
    for (int i = 1; i <= 4; ++i)
        EXPECT_EQ(attempt(wrong(code)), Reason::pairingCodeInvalid) << i;
    EXPECT_TRUE(server->isPairingOpen());
    EXPECT_EQ(attempt(wrong(code)), Reason::pairingCodeInvalid);
    EXPECT_FALSE(server->isPairingOpen());
    // The sixth try, with the right code, finds no window.
    EXPECT_EQ(attempt(code), Reason::pairingNotOpen);
    EXPECT_EQ(backend->calls(), std::vector<std::string>{});
}

TEST_F(RemotePairingTests, AWindowLastsFiveMinutes) {
    auto code = server->openPairing("h").code;
    clock.advance(std::chrono::seconds(299));
    EXPECT_EQ(attempt(code), std::nullopt);

    code = server->openPairing("h").code;
    clock.advance(std::chrono::seconds(300));
    EXPECT_FALSE(server->isPairingOpen());
    EXPECT_EQ(attempt(code), Reason::pairingNotOpen);
    code = server->openPairing("h").code;
    EXPECT_EQ(attempt(code), std::nullopt);
}

TEST_F(RemotePairingTests, ADeclinedOrUnansweredPairingNeedsANewWindow) {
    backend->setPairingAnswer(PairingAnswer::declined());
    auto code = server->openPairing("h").code;
    EXPECT_EQ(attempt(code), Reason::pairingDeclined);
    backend->setPairingAnswer(PairingAnswer::approved());
    EXPECT_EQ(attempt(code), Reason::pairingNotOpen);

    code = server->openPairing("h").code;
    backend.reset();
    EXPECT_EQ(attempt(code), Reason::pairingDeclined);
    EXPECT_TRUE(server->pairedDevices().empty());
}

TEST_F(RemotePairingTests, TheNameGivenOnApprovalNamesThePhone) {
    backend->setPairingAnswer(PairingAnswer::approved("Kitchen"));
    pairPhone("phone-1", "iPhone");
    backend->setPairingAnswer(PairingAnswer::approved());
    const auto token = pairPhone("phone-1", "iPhone 15");
    const auto devices = server->pairedDevices();
    ASSERT_EQ(devices.size(), 1u);
    EXPECT_EQ(devices[0].displayName(), "Kitchen");
    EXPECT_EQ(devices[0].name, "iPhone 15");
    EXPECT_EQ(phone.await(client(token).state()).libraryRevision, 1);
}

TEST_F(RemotePairingTests, PairedDevicesAreListedOldestFirst) {
    pairPhone("phone-b", "B");
    clock.advance(std::chrono::seconds(5));
    pairPhone("phone-a", "A");
    clock.advance(std::chrono::seconds(5));
    pairPhone("phone-b", "B again");
    const auto devices = server->pairedDevices();
    ASSERT_EQ(devices.size(), 2u);
    EXPECT_EQ(devices[0].id, "phone-a");
    EXPECT_EQ(devices[1].id, "phone-b");
}

TEST_F(RemotePairingTests, ARestartKeepsTheIdentityAndThePairings) {
    const auto token = pairPhone();
    const auto pin = server->identity().publicKeyPin;
    serverAwait(server->stop());
    EXPECT_FALSE(server->isRunning());
    server.reset();
    startServer();
    EXPECT_EQ(server->identity().publicKeyPin, pin);
    // The client pins the old key: it only gets through when the new server presents the same one.
    RemoteClient old(phone.executor(), baseURL(), pin, token);
    EXPECT_EQ(phone.await(old.state()).televisions.size(), 1u);
}

TEST_F(RemotePairingTests, StartingTwiceRunsOneServerAndATakenPortCanBeRetried) {
    const auto port = server->port();
    server->start();
    EXPECT_EQ(server->port(), port);

    auto configuration = this->configuration();
    configuration.port = port;
    auto second = RemoteServer::make(phone.executor(), configuration, backend, nullptr, clock);
    EXPECT_THROW(second->start(), HttpAddressInUseError);
    EXPECT_FALSE(second->isRunning());
    serverAwait(server->stop());
    second->start();
    EXPECT_EQ(second->port(), port);
    phone.await(second->stop());
}

}  // namespace
}  // namespace vistagon::remote
