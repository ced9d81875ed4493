// The model's TV search over real SSDP on a private veth network: gmediarender on the far side, two simulated TVs on
// addresses of their own on ours.
#include <chrono>
#include <cstdint>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include <boost/url/parse.hpp>

#include "VistagonServer/Server/LocalNetworkAddress.h"
#include "VistagonServer/Simulator/SimulatedTelevisionXml.h"
#include "VistagonServer/Television/KnownTelevisions.h"
#include "tests/Vistagon/Core/ModelPeerFixture.h"
#include "tests/support/Commands.h"
#include "tests/support/Eventually.h"
#include "tests/support/Gmediarender.h"

namespace vistagon {
namespace {

using namespace std::chrono_literals;

std::uint16_t portOf(const std::string& url) {
    const auto parsed = boost::urls::parse_uri(url);
    return parsed ? static_cast<std::uint16_t>(parsed->port_number()) : 0;
}

class ModelSearchPeers : public test::ModelPeerTest {
protected:
    /// The model of the application with its real search; with `staleAddress` set, this computer's address list
    /// still names the stored address, as while an interface goes away.
    void makeSearchingModel() {
        makeModel([this](TelevisionsModel::Storage& storage, TelevisionsModel::Services& services) {
            storage.searchesTelevisions = true;
            services.localAddress = [this](const std::vector<std::string>& preferring) -> std::optional<std::string> {
                if (staleAddress && !preferring.empty())
                    return preferring.front();
                return server::LocalNetworkAddress::current(preferring);
            };
        });
    }

    /// A simulated TV answering SSDP from `host`, an address of its own on our side of the pair.
    simulator::SimulatedTelevision::Settings television(const std::string& host, const std::string& name) {
        const auto added = test::runCommand({"ip", "addr", "add", host + "/24", "dev", ownInterface});
        EXPECT_EQ(added.exitStatus, 0) << added.standardError;
        simulator::SimulatedTelevision::Settings settings;
        settings.name = name;
        settings.model = "UE55TU7000";
        settings.udn = "uuid:5e0c7a1e-0000-4000-8000-0000000" + host.substr(host.rfind('.') + 1) + "0000";
        settings.host = host;
        settings.advertises = true;
        return settings;
    }

    std::set<std::string> keys(const std::vector<Television>& televisions) {
        std::set<std::string> found;
        for (const auto& television : televisions)
            found.insert(television.key());
        return found;
    }

    bool staleAddress = false;
};

TEST_F(ModelSearchPeers, RememberedTelevisionsAreFoundAndOneBackOnAnotherPortKeepsWhatIsItsOwn) {
    if (!inside())
        return;
    makeSearchingModel();
    test::Gmediarender renderer(folder.path(), {.launcher = inPeer({})});
    const auto kitchenSettings = television("10.77.0.3", "Kitchen");
    auto kitchenTV = startSimulated(kitchenSettings);
    startSimulated(television("10.77.0.4", "Bedroom"));
    const auto kitchen = lookUp(kitchenTV->descriptionURL());
    const auto bedroom = lookUp(simulated.back()->descriptionURL());
    const auto gmediarender = lookUp(renderer.descriptionURL());
    KnownTelevisions::merge({kitchen, bedroom, gmediarender}, *defaults);
    main.await(runOn(core->engineExecutor(), kitchenTV->stop()));

    // Listed at once, all unavailable, while the first search still listens.
    onMain([this] {
        model->startLoops();
        return 0;
    });
    ASSERT_TRUE(test::eventually([&] { return onMain([this] { return !model->televisions->empty(); }); }));
    onMain([&] {
        EXPECT_TRUE(model->scanning.get());
        EXPECT_EQ(model->televisions->size(), 3u);
        EXPECT_EQ(*model->missingTelevisions, keys({kitchen, bedroom, gmediarender}));
        for (const auto& [device, sample] : model->playbackByDevice.get())
            EXPECT_EQ(sample.state, TelevisionPlaybackState::unavailable) << device;
        return 0;
    });

    // Found, but for the TV that is off.
    ASSERT_TRUE(test::eventually([&] { return onMain([this] { return !model->scanning.get(); }); }));
    onMain([&] {
        EXPECT_EQ(*model->missingTelevisions, keys({kitchen}));
        EXPECT_EQ(keys(model->televisions.get()), keys({kitchen, bedroom, gmediarender}));
        EXPECT_EQ(model->playbackByDevice->at(kitchen.controlURL).state, TelevisionPlaybackState::unavailable);
        EXPECT_EQ(model->error.get(), std::nullopt);
        // What belongs to the kitchen TV, and what belongs only to its address.
        const auto& old = kitchen.controlURL;
        model->videoQueues.modify([&](UpNextQueues& queues) { queues.append({library / "A.mkv"}, old); });
        model->resumeOffers.set({{old, ResumeOffer{VideoURL::file(library / "A.mkv"), 10}}});
        model->sleepTimers.set({{old, SleepTimer::endOfVideo()}});
        model->lastPlayedFile.set({{old, VideoURL::file(library / "A.mkv")}});
        model->volumeByDevice.set({{old, {20, false}}});
        return 0;
    });

    // Back with its UDN on another port; the loop's next rescan finds it there.
    auto port = simulator::freePort(kitchenSettings.host);
    while (port == portOf(kitchen.controlURL))
        port = simulator::freePort(kitchenSettings.host);
    startSimulated(kitchenSettings, port);
    run(model->scanTelevisions(true));
    onMain([&] {
        EXPECT_TRUE(model->missingTelevisions->empty());
        std::optional<Television> moved;
        for (const auto& listed : model->televisions.get())
            if (listed.key() == kitchen.key())
                moved = listed;
        EXPECT_EQ(model->televisions->size(), 3u);
        if (!moved) {
            ADD_FAILURE() << "the kitchen TV is not listed";
            return 0;
        }
        const auto& now = moved->controlURL;
        const auto& old = kitchen.controlURL;
        EXPECT_EQ(portOf(now), port);
        EXPECT_EQ(model->videoQueues->queue(now), (UpNextQueues::Files{library / "A.mkv"}));
        EXPECT_FALSE(model->videoQueues->hasQueue(old));
        EXPECT_TRUE(model->resumeOffers->contains(now));
        EXPECT_TRUE(model->sleepTimers->contains(now));
        EXPECT_TRUE(model->lastPlayedFile->contains(now));
        EXPECT_FALSE(model->resumeOffers->contains(old));
        EXPECT_FALSE(model->sleepTimers->contains(old));
        EXPECT_FALSE(model->lastPlayedFile->contains(old));
        // Volume and sample are the address's: gone until the next reading.
        EXPECT_FALSE(model->volumeByDevice->contains(old));
        EXPECT_FALSE(model->volumeByDevice->contains(now));
        EXPECT_FALSE(model->playbackByDevice->contains(old));
        return 0;
    });

    // The search itself fails (the stored address is on no interface): a rescan says nothing, a first search does.
    onMain([this] {
        staleAddress = true;
        defaults->setString("serverAddress", "10.77.0.9");
        return 0;
    });
    run(model->scanTelevisions(true));
    EXPECT_EQ(onMain([this] { return model->error.get(); }), std::nullopt);
    run(model->scanTelevisions(false));
    const auto error = onMain([this] { return model->error.get(); });
    ASSERT_TRUE(error);
    EXPECT_FALSE(error->empty());
    EXPECT_EQ(onMain([this] { return model->televisions->size(); }), 3u);
}

}  // namespace
}  // namespace vistagon
