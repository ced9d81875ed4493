// The phone remote announced through a real avahi-daemon while it is on, as phones and avahi-browse see it.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "Platform/DnsSd/AvahiServiceAdvertiser.h"
#include "Vistagon/Core/PhoneRemote.h"
#include "VistagonServer/Remote/RemoteServer.h"
#include "tests/Vistagon/Core/ModelHarness.h"
#include "tests/support/Eventually.h"
#include "tests/support/PrivateAvahi.h"

namespace vistagon {
namespace {

using namespace std::chrono_literals;

using PhoneRemoteAvahiTest = test::PrivateAvahiTest;

TEST_F(PhoneRemoteAvahiTest, AvahiBrowseSeesTheRemoteWithPlatformLinuxWhileItIsOn) {
    if (!inside())
        return;
    test::ModelHarness harness;
    PhoneRemote::ServerSettings settings;
    settings.address = "127.0.0.1";
    // Port 0 lets the system choose a free port, which the server reports once it runs and the
    // browsed record must repeat.
    settings.port = 0;
    settings.name = "Den Computer";
    settings.advertiser = std::make_shared<AvahiServiceAdvertiser>();
    const auto remote = std::make_shared<PhoneRemote>(PhoneRemote::Services{
        harness.mainExecutor(), harness.io.get_executor(), harness.defaults, &harness.clock, nullptr, settings});
    // Browses afresh at each call and gives nothing while no service has this name, so the same
    // lambda serves to wait for the announcement and for its withdrawal.
    const auto announced = [] {
        for (auto& service : test::avahiBrowse("_vistagon._tcp"))
            if (service.name == "Den Computer")
                return std::optional(service);
        return std::optional<test::BrowsedService>();
    };

    remote->setEnabled(true);
    ASSERT_TRUE(harness.settleUntil([&] { return remote->status->state == PhoneRemote::Status::State::on; }));
    // The remote may say it is on before avahi-browse can see the record, hence a wait of its own,
    // with the daemon's log if it runs out.
    ASSERT_TRUE(test::eventually([&] { return announced().has_value(); }, 20s)) << avahi->log();
    const auto service = *announced();
    EXPECT_EQ(service.port, std::to_string(remote->server()->port()));
    // The quotes round each TXT entry are matched too, so the whole entry has to agree: a longer
    // value that merely begins the same would fail.
    EXPECT_THAT(service.txt, testing::HasSubstr("\"platform=linux\""));
    EXPECT_THAT(service.txt, testing::HasSubstr("\"id=" + remote->server()->identity().serverID + "\""));

    remote->setEnabled(false);
    ASSERT_TRUE(harness.settleUntil([&] { return remote->status->state == PhoneRemote::Status::State::off; }));
    EXPECT_TRUE(test::eventually([&] { return !announced().has_value(); }, 20s));
}

}  // namespace
}  // namespace vistagon
