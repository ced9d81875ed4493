/*
 * Checks an in-memory service network that acts as advertiser and browser at once. A change is
 * told to matching browses within the call that makes it, as a full result set, so the tests count
 * sets without waiting. Advertising takes a free name and renames on collision, while publishing
 * places a service with the host, address and interface given. The returned objects hold the
 * services and browses in place, which is why tests keep them in variables they hardly use.
 */
#include <gtest/gtest.h>

#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "tests/fakes/MemoryServiceNetwork.h"

using namespace vistagon;
using vistagon::test::MemoryServiceNetwork;

namespace {

// Keeps every result set a browse was told, in order.
struct Recorder {
    std::mutex lock;
    std::vector<std::vector<ResolvedService>> sets;

    // Captures this object, so a recorder has to be declared before the browse that reports to it.
    ServiceBrowser::ResultsChanged handler() {
        return [this](const std::vector<ResolvedService>& results) {
            const std::lock_guard guard(lock);
            sets.push_back(results);
        };
    }
    std::vector<std::string> lastNames() {
        const std::lock_guard guard(lock);
        std::vector<std::string> names;
        // Before the first set there is nothing to look at, and back() on an empty vector is
        // undefined. No set and an empty set both give no names.
        if (!sets.empty())
            for (const auto& service : sets.back())
                names.push_back(service.instance.name);
        return names;
    }
};

ServiceRegistration remoteRegistration(std::string name, std::uint16_t port = 8210) {
    return {std::move(name), "_vistagon._tcp", "", port, TxtRecord{{"id", "S1"}, {"v", "1"}, {"platform", "linux"}}};
}

}  // namespace

TEST(MemoryServiceNetwork, BrowseSeesAdvertisedServicesWithTheirTxtAndLosesWithdrawnOnes) {
    MemoryServiceNetwork network("studio.local", "127.0.0.1");
    Recorder recorder;
    const auto browse = network.browse("_vistagon._tcp", "", recorder.handler());
    // A browse that finds nothing stays silent; it does not begin with an empty set.
    EXPECT_TRUE(recorder.sets.empty());

    auto first = network.advertise(remoteRegistration("Studio"));
    const auto other = network.advertise({"Kitchen", "_googlecast._tcp", "", 8009, TxtRecord{{"id", "c1"}}});
    ASSERT_EQ(recorder.sets.size(), 1u) << "a service of another type is not this browse's business";
    // Refers to the first set recorded. Later changes are added as new sets, so the checks below
    // look at back() again.
    const auto& found = recorder.sets.back().at(0);
    EXPECT_EQ(found.instance, (ServiceInstance{"Studio", "_vistagon._tcp", "local", 0}));
    EXPECT_EQ(found.hostName, "studio.local");
    EXPECT_EQ(found.address, "127.0.0.1");
    EXPECT_EQ(found.port, 8210);
    EXPECT_EQ(found.txt.value("id"), "S1");
    EXPECT_EQ(found.txt.value("platform"), "linux");

    first->updateTxt(TxtRecord{{"id", "S1"}, {"v", "2"}});
    EXPECT_EQ(recorder.sets.back().at(0).txt.value("v"), "2");

    // The last service of the type leaves, and the browse is told so with an empty set.
    first.reset();
    EXPECT_TRUE(recorder.sets.back().empty());
    // "Kitchen" is still there, although this browse never saw it.
    EXPECT_EQ(network.services().size(), 1u);
}

TEST(MemoryServiceNetwork, ATakenNameIsRenamedAndTheNameComesFreeWhenWithdrawn) {
    MemoryServiceNetwork network;
    Recorder recorder;
    // The domain is spelled out here and left empty in the registrations; both mean the same.
    const auto browse = network.browse("_vistagon._tcp", "local", recorder.handler());
    const auto first = network.advertise(remoteRegistration("Studio"));
    auto second = network.advertise(remoteRegistration("studio", 8211));
    // "Studio" is taken, and "Studio #2" collides with "studio #2" once case is ignored, so the
    // count goes on to 3.
    const auto third = network.advertise(remoteRegistration("Studio"));
    EXPECT_EQ(first->name(), "Studio");
    EXPECT_EQ(second->name(), "studio #2") << "DNS names compare without regard to case";
    EXPECT_EQ(third->name(), "Studio #3");
    EXPECT_EQ(recorder.lastNames(), (std::vector<std::string>{"Studio", "studio #2", "Studio #3"}));

    second.reset();
    // The number freed above is used again. The advertisement is a temporary and is withdrawn as
    // soon as its name has been compared.
    EXPECT_EQ(network.advertise(remoteRegistration("Studio"))->name(), "Studio #2");
    // The same name under another type is no collision.
    EXPECT_EQ(network.advertise({"Studio", "_googlecast._tcp", "", 8009, {}})->name(), "Studio");
}

TEST(MemoryServiceNetwork, ABrowseFindsWhatAlreadyStandsAndIsSilentOnceDestroyed) {
    MemoryServiceNetwork network;
    const auto cast = network.publish({{"Living Room", "_googlecast._tcp", "local", 2},
                                       "tv.local",
                                       "10.0.0.5",
                                       8009,
                                       TxtRecord{{"id", "abc"}, {"fn", "Living Room TV"}, {"md", "Chromecast"}}});
    Recorder recorder;
    auto browse = network.browse("_googlecast._tcp", "", recorder.handler());
    // Services already present are told at once, in one set.
    ASSERT_EQ(recorder.sets.size(), 1u);
    EXPECT_EQ(recorder.sets[0].at(0).address, "10.0.0.5");
    EXPECT_EQ(recorder.sets[0].at(0).instance.interfaceIndex, 2u);
    EXPECT_EQ(network.browseCount(), 1u);

    browse.reset();
    EXPECT_EQ(network.browseCount(), 0u);
    // Kept alive to the end, so the unchanged count shows that a matching service really was there
    // and went unheard.
    const auto later = network.publish({{"Bedroom", "_googlecast._tcp", "local", 2}, "b.local", "10.0.0.6", 8009, {}});
    EXPECT_EQ(recorder.sets.size(), 1u);
}

TEST(MemoryServiceNetwork, WithoutADaemonAdvertisingFailsWithASentenceAndBrowsingFindsNothing) {
    MemoryServiceNetwork network;
    network.setReachable(false);
    try {
        network.advertise(remoteRegistration("Studio"));
        // Reached only when nothing was thrown.
        FAIL() << "advertised without a daemon";
    } catch (const DnsSdError& error) {
        // The same sentence that the Avahi advertiser gives, so callers can be tested with either.
        EXPECT_EQ(std::string(error.what()),
                  "The service could not be announced because the mDNS daemon is not running.");
    }
    Recorder recorder;
    // Browsing does not throw as advertising does. The browse is accepted and hears nothing, even
    // when a matching service is published afterwards.
    const auto browse = network.browse("_vistagon._tcp", "", recorder.handler());
    const auto foreign = network.publish({{"Other", "_vistagon._tcp", "local", 0}, "o.local", "10.0.0.7", 1, {}});
    EXPECT_TRUE(recorder.sets.empty());
}

TEST(MemoryServiceNetwork, AHandlerMayChangeTheLinkItself) {
    MemoryServiceNetwork network;
    std::unique_ptr<ServiceAdvertisement> answer;
    bool answered = false;
    std::vector<std::size_t> sizes;
    // The handler calls back into the network in the middle of a notification. A network that held
    // an ordinary mutex while calling handlers would lock up here.
    const auto browse = network.browse("_vistagon._tcp", "", [&](const std::vector<ResolvedService>& results) {
        // Recorded before advertising, so the order stays 1, 2 even if the second call arrives
        // inside the first.
        sizes.push_back(results.size());
        // Sets the flag before advertising and yields its old value. Set afterwards, the flag
        // would still be false in a nested call, which would then advertise again without end.
        if (!std::exchange(answered, true))
            answer = network.advertise(remoteRegistration("Answer"));
    });
    const auto first = network.advertise(remoteRegistration("Studio"));
    EXPECT_EQ(sizes, (std::vector<std::size_t>{1, 2}));
}
