// Finding Cast receivers: the devices a browse builds from DNS-SD results, in memory and through a real avahi-daemon
// in a private namespace, up to the TV search and a session that resolves the announced receiver.
#include "VistagonServer/Television/CastDiscovery.h"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/use_future.hpp>
#include <gtest/gtest.h>

#include "Platform/DnsSd/AvahiServiceBrowser.h"
#include "VistagonServer/Playback/TelevisionSearch.h"
#include "VistagonServer/Simulator/SimulatedTelevision.h"
#include "VistagonServer/Television/CastConnections.h"
#include "VistagonServer/Television/CastReceiverKeys.h"
#include "VistagonServer/Television/CastSession.h"
#include "tests/VistagonServer/Television/CastTestReceiver.h"
#include "tests/fakes/ManualClock.h"
#include "tests/fakes/MemoryServiceNetwork.h"
#include "tests/support/Eventually.h"
#include "tests/support/LoopThread.h"
#include "tests/support/PrivateAvahi.h"

namespace vistagon {
namespace {

using namespace std::chrono_literals;

// Each service built here has the same host, address and port, so what tells two apart is the
// instance name, the TXT record and the interface.
ResolvedService announced(std::string name, TxtRecord txt, std::uint32_t interface = 2) {
    return {{std::move(name), "_googlecast._tcp", "local", interface}, "cc.local", "10.0.0.5", 8009, std::move(txt)};
}

// Flattens devices to "id=name" strings in list order, so one comparison checks ids, names and
// order together and a failure prints readably.
std::vector<std::string> names(const std::vector<CastDevice>& devices) {
    std::vector<std::string> result;
    for (const auto& device : devices)
        result.push_back(device.id + "=" + device.name);
    return result;
}

TEST(CastDiscovery, DevicesComeFromTheTxtRecordAndKeepTheirFirstSighting) {
    std::vector<CastDevice> found;
    CastDiscovery::merge(found, {announced("Chromecast-a1", {{"id", "a1"}, {"fn", "Den"}}),
                                 announced("Chromecast-b2", {{"fn", "No id"}}),
                                 announced("Chromecast-c3", {{"id", ""}, {"fn", "Empty id"}}),
                                 announced("Chromecast-d4", {{"id", "d4"}, {"md", "Google TV"}}),
                                 announced("Chromecast-a1 #2", {{"id", "a1"}, {"fn", "Twin"}})});
    // Five services leave two devices: b2 has no id, c3 an empty one, and the second a1 changes
    // nothing about the first. d4 has no fn, so its instance name stands in.
    EXPECT_EQ(names(found), (std::vector<std::string>{"a1=Den", "d4=Chromecast-d4"}));
    EXPECT_EQ(found[0].model, std::nullopt);
    EXPECT_EQ(found[1].model, "Google TV");
    EXPECT_EQ(found[0].endpoint, CastEndpoint(ServiceInstance{"Chromecast-a1", "_googlecast._tcp", "local", 2}));
    EXPECT_EQ(found[0].serviceName(), "Chromecast-a1");

    // a1 renames itself, d4 leaves, e5 arrives: a1 keeps its first name and place.
    CastDiscovery::merge(found, {announced("Chromecast-e5", {{"id", "e5"}, {"fn", ""}}),
                                 announced("Chromecast-a1", {{"id", "a1"}, {"fn", "Renamed"}})});
    // d4 is gone because the new list lacks it. An fn that is present but empty stays empty,
    // unlike d4's missing one, which fell back to the instance name.
    EXPECT_EQ(names(found), (std::vector<std::string>{"a1=Den", "e5="}));
}

TEST(CastDiscovery, ABrowseReturnsWhatIsPresentAtItsEnd) {
    test::MemoryServiceNetwork network;
    test::ManualClock clock;
    test::LoopThread loop;
    // The returned handle keeps the service published, so it has to be held for the length of the
    // test. Resetting it, as done for Hall below, withdraws the service.
    const auto early = network.publish(announced("Kitchen", {{"id", "k1"}, {"fn", "Kitchen"}, {"md", "Nest Hub"}}));
    auto leaving = network.publish(announced("Hall", {{"id", "h1"}}));
    auto browse =
        boost::asio::co_spawn(loop.executor(), CastDiscovery::browse(network, 3s, clock), boost::asio::use_future);
    // The network may change only once the browse is sleeping on the manual clock. Before that,
    // Hall could vanish unseen, and advancing the clock would not end a sleep that had not begun.
    ASSERT_TRUE(test::eventually([&] { return clock.pendingSleeps() == 1; }));
    const auto late = network.publish(announced("Bedroom", {{"id", "b1"}}));
    leaving.reset();
    clock.advance(3s);
    // Hall was there at the start but left before the three seconds were over, while Bedroom came
    // in between and is listed under its instance name for want of an fn.
    EXPECT_EQ(names(browse.get()), (std::vector<std::string>{"k1=Kitchen", "b1=Bedroom"}));
    // A finished browse must also have ended its subscription on the network.
    EXPECT_EQ(network.browseCount(), 0u);
}

class CastDiscoveryAvahi : public test::PrivateAvahiTest {};

TEST_F(CastDiscoveryAvahi, AnAnnouncedReceiverIsListedAfterTheUPnPTelevisionsAndReachedByItsName) {
    // The rest needs the avahi-daemon of the private namespace, so outside it nothing is started.
    if (!inside())
        return;
    test::LoopThread loop;
    const auto certificate = test::makeCastCertificate(folder.path(), "receiver");
    // With --running the peer already has a player with media, which is what the sample at the end
    // reads.
    test::CastPeerReceiver peer(folder / "peer", certificate, {"--running"});
    ASSERT_TRUE(peer.ready());
    std::filesystem::create_directories(folder / "publisher");
    // avahi-publish keeps the service registered only while it runs, so this object must live
    // until the receiver has been resolved. It announces the port the peer really listens on.
    test::BackgroundProgram publisher({"avahi-publish", "-s", "Chromecast-9f2e", "_googlecast._tcp",
                                       std::to_string(peer.endpoint().port), "id=9f2e", "fn=Living Room",
                                       "md=Chromecast Ultra"},
                                      folder / "publisher");
    AvahiServiceBrowser browser;

    simulator::SimulatedTelevision::Settings settings;
    settings.name = "Search Room";
    settings.udn = "uuid:search-room";
    settings.host = "127.0.0.2";
    settings.advertises = true;
    const auto television = simulator::SimulatedTelevision::start(loop.executor(), SystemClock::shared(), settings);

    std::vector<Television> found;
    // One search may finish before the receiver or the simulated television has been announced, so
    // whole searches are repeated, each replacing the last result, until both turn up in the same
    // one.
    ASSERT_TRUE(test::eventually(
        [&] {
            found =
                loop.await(TelevisionSearch::findTelevisions("127.0.0.1", true, {}, SystemClock::shared(), &browser));
            return found.size() == 2;
        },
        60s))
        << avahi->log();
    // The order is part of the check: the UPnP television comes first, the Cast device after it.
    EXPECT_EQ(found[0].udn, "uuid:search-room");
    EXPECT_EQ(found[1].deviceName, "Living Room");
    EXPECT_EQ(found[1].controlURL, "cast://9f2e");
    EXPECT_EQ(found[1].service, "cast");
    EXPECT_EQ(found[1].udn, std::nullopt);
    EXPECT_EQ(found[1].model, "Chromecast Ultra");
    ASSERT_TRUE(found[1].castDevice.has_value());
    EXPECT_EQ(found[1].castDevice->serviceName(), "Chromecast-9f2e");

    // Without Cast, no browse.
    EXPECT_EQ(
        loop.await(TelevisionSearch::findTelevisions("127.0.0.1", false, {}, SystemClock::shared(), &browser)).size(),
        1u);

    // The device's endpoint is its service: connecting resolves it to the receiver's port.
    CastReceiverKeys keys(folder / "keys.json");
    // The browser is handed over here because the device holds a service name, which has to be
    // resolved before there is a port to connect to.
    CastConnections connections({loop.executor(), &SystemClock::shared(), &keys, &browser});
    const auto sample = loop.await(connections.playback(*found[1].castDevice));
    EXPECT_EQ(sample.state, TelevisionPlaybackState::playing);
    EXPECT_EQ(sample.positionSeconds, 61);
    // Asking for the session of the same device gives the one the playback call opened, so this
    // closes that connection.
    loop.await(connections.session(*found[1].castDevice))->close();
    loop.await(television->stop());
}

}  // namespace
}  // namespace vistagon
