/*
 * Starts remote servers with announcing switched on or off and reads back what the fixture's
 * service network lists for them. An announcement must follow its server: it appears on start,
 * carries the server's port and ID, and goes on stop. The server does not depend on it, so it also
 * runs when the network cannot be reached.
 */
#include "tests/VistagonServer/Remote/RemoteServerFixture.h"

namespace vistagon::remote {
namespace {

using test::RemoteServerFixture;

class RemoteAdvertisementTests : public RemoteServerFixture {
protected:
    RemoteServer::Configuration advertising() const {
        auto configuration = this->configuration();
        configuration.advertises = true;
        return configuration;
    }
};

TEST_F(RemoteAdvertisementTests, TheRunningServerIsAnnouncedWithItsIdVersionAndPlatform) {
    startServer(advertising());
    const auto services = network->services();
    ASSERT_EQ(services.size(), 1u);
    EXPECT_EQ(services[0].instance.name, "Test Box");
    EXPECT_EQ(services[0].instance.type, "_vistagon._tcp");
    EXPECT_EQ(services[0].port, server->port());
    EXPECT_EQ(services[0].txt, (TxtRecord{{"id", server->identity().serverID}, {"v", "1"}, {"platform", "linux"}}));
    serverAwait(server->stop());
    EXPECT_TRUE(network->services().empty());
}

TEST_F(RemoteAdvertisementTests, ASecondServerOfTheSameNameIsRenamed) {
    startServer(advertising());
    auto configuration = advertising();
    configuration.directory = folder / "Other";
    // This server lives on the phone's executor, so it is also stopped through phone.await below
    // and not through serverAwait.
    const auto other = RemoteServer::make(phone.executor(), configuration, backend, network, clock);
    other->start();
    const auto services = network->services();
    ASSERT_EQ(services.size(), 2u);
    EXPECT_EQ(services[1].instance.name, "Test Box #2");
    EXPECT_EQ(services[1].txt.value("id"), other->identity().serverID);
    phone.await(other->stop());
}

TEST_F(RemoteAdvertisementTests, WithoutAdvertisingOrAnMDNSDaemonTheServerRunsUnannounced) {
    startServer();
    EXPECT_TRUE(network->services().empty());
    // Stopped here because the second half starts another server in the same fixture.
    serverAwait(server->stop());

    network->setReachable(false);
    startServer(advertising());
    EXPECT_TRUE(server->isRunning());
    EXPECT_EQ(phone.await(client().info()).name, "Test Box");
}

}  // namespace
}  // namespace vistagon::remote
