// Discovery against real renderers, simulated TVs and a raw SSDP script, each in a private network namespace the
// test makes.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <mutex>
#include <set>
#include <sstream>
#include <thread>

#include <boost/url/parse.hpp>
#include <nlohmann/json.hpp>

#include "Platform/Clock.h"
#include "VistagonServer/Simulator/SimulatedTelevision.h"
#include "VistagonServer/Television/SSDPSearch.h"
#include "VistagonServer/Television/TelevisionDiscovery.h"
#include "VistagonServer/UPnP/SSDPSearchMessages.h"
#include "tests/VistagonServer/DevTool.h"
#include "tests/support/BackgroundProgram.h"
#include "tests/support/Commands.h"
#include "tests/support/Gmediarender.h"
#include "tests/support/LoopThread.h"
#include "tests/support/LoopbackHttp.h"
#include "tests/support/PrivateNetwork.h"
#include "tests/support/TestSupport.h"
#include "tools/vistagon-dev/TelevisionDiscover.h"

namespace vistagon::test {
namespace {

using namespace std::chrono_literals;

// Gives an empty string for a URL that does not parse, so a bad URL shows up as a failed
// comparison instead of an exception.
std::string hostOf(const std::string& url) {
    const auto parsed = boost::urls::parse_uri(url);
    return parsed ? std::string(parsed->encoded_host()) : std::string();
}

// Simulated TVs announcing themselves over SSDP, each from an address of its own; stopped when the object goes.
struct SimulatedTelevisions {
    // Each stop is awaited here because the members are still alive in the destructor's body; the
    // loop has to be running for the stop to complete.
    ~SimulatedTelevisions() {
        for (const auto& television : all)
            loop.await(television->stop());
    }

    std::shared_ptr<simulator::SimulatedTelevision> start(const std::string& host, const std::string& name) {
        simulator::SimulatedTelevision::Settings settings;
        settings.name = name;
        settings.model = "UE55TU7000";
        settings.udn = "uuid:simulated-" + host;
        settings.host = host;
        settings.advertises = true;
        settings.defaultDuration = 60;
        all.push_back(simulator::SimulatedTelevision::start(loop.executor(), SystemClock::shared(), settings));
        return all.back();
    }

    // Declared before the list so that it is destroyed after it: the televisions' pointers are
    // released while the loop still exists.
    LoopThread loop;
    std::vector<std::shared_ptr<simulator::SimulatedTelevision>> all;
};

class TelevisionsOnVeth : public PrivateVethNetworkTest {
protected:
    // A simulated TV on another address of our side of the pair.
    std::shared_ptr<simulator::SimulatedTelevision> startSimulated(const std::string& host, const std::string& name) {
        // The address has to be on the interface before the television starts, since the
        // television takes it as its own host.
        const auto added = runCommand({"ip", "addr", "add", host + "/24", "dev", ownInterface});
        EXPECT_EQ(added.exitStatus, 0) << added.standardError;
        return simulated.start(host, name);
    }

    SimulatedTelevisions simulated;
    // Refers into the member above, so that member must stay declared first. Sharing the one loop
    // lets tests await searches on the same thread that runs the televisions.
    LoopThread& loop = simulated.loop;
};

TEST_F(TelevisionsOnVeth, GmediarenderServesItsDescriptionOnThePeerSide) {
    // The rest of the body depends on the private network, so it runs only when inside() is true.
    if (!inside())
        return;
    TemporaryFolder folder;
    // The launcher prefix starts the renderer at the other end of the pair, so its description has
    // to cross the link to reach curl.
    Gmediarender renderer(folder.path(), {.launcher = inPeer({})});
    EXPECT_EQ(renderer.address(), peerAddress);
    // With -f an HTTP error status becomes a failing exit status, and -m 5 keeps an unanswered
    // request from hanging the test.
    const auto description = runCommand({"curl", "-sf", "-m", "5", renderer.descriptionURL()});
    ASSERT_EQ(description.exitStatus, 0) << renderer.log();
    EXPECT_NE(description.standardOutput.find("urn:schemas-upnp-org:service:AVTransport:1"), std::string::npos);
    EXPECT_NE(description.standardOutput.find("<friendlyName>Test Renderer</friendlyName>"), std::string::npos);
}

TEST_F(TelevisionsOnVeth, DiscoveryListsGmediarenderAndTheSimulatedTelevisionsOnceEach) {
    if (!inside())
        return;
    TemporaryFolder folder;
    Gmediarender renderer(folder.path(), {.launcher = inPeer({})});
    const auto kitchen = startSimulated("10.77.0.3", "Kitchen");
    const auto bedroom = startSimulated("10.77.0.4", "Bedroom");

    // The same search in its two steps, to see the order of the answers the result must keep.
    const auto locations = loop.await(SSDPSearch::search(std::nullopt, ownAddress));
    // A set drops repeats, so equal sizes prove that no location was listed twice, even though a
    // device may answer more than once.
    const std::set<std::string> distinct(locations.begin(), locations.end());
    EXPECT_EQ(distinct.size(), locations.size());
    EXPECT_EQ(distinct,
              (std::set<std::string>{renderer.descriptionURL(), kitchen->descriptionURL(), bedroom->descriptionURL()}));
    // The locations are passed along with the fetched results, because the order to keep is that
    // of the SSDP answers and not that in which the fetches finish.
    const auto found = TelevisionDiscovery::collect(
        locations, loop.await(TelevisionDiscovery::fetchAll(locations, SystemClock::shared())));
    ASSERT_EQ(found.size(), 3u);
    // Control and description URLs differ in path but share a host, and the three hosts here
    // differ, so comparing hosts by index is enough to check the order.
    for (std::size_t index = 0; index < found.size(); ++index)
        EXPECT_EQ(hostOf(found[index].controlURL), hostOf(locations[index])) << index;

    // The complete discovery is a new search whose answers may arrive in another order, so its
    // results are looked up by host rather than by index.
    const auto discovered = loop.await(TelevisionDiscovery::discover(ownAddress));
    std::map<std::string, Television> byHost;
    // emplace keeps the first entry for a host. A television listed twice would therefore leave
    // the map smaller than the list, which is why both sizes are asserted before the lookups.
    for (const auto& television : discovered)
        byHost.emplace(hostOf(television.controlURL), television);
    ASSERT_EQ(discovered.size(), 3u);
    ASSERT_EQ(byHost.size(), 3u);
    const auto& gmediarender = byHost.at(peerAddress);
    EXPECT_EQ(gmediarender.deviceName, "Test Renderer");
    EXPECT_EQ(gmediarender.udn, "uuid:" + renderer.options().uuid);
    EXPECT_EQ(gmediarender.model, "Ivo Clarysse, Henner Zeller gmediarender");
    EXPECT_EQ(gmediarender.controlURL,
              "http://10.77.0.2:" + std::to_string(renderer.port()) + "/upnp/control/rendertransport1");
    EXPECT_EQ(gmediarender.renderingControlURL,
              "http://10.77.0.2:" + std::to_string(renderer.port()) + "/upnp/control/rendercontrol1");
    EXPECT_EQ(gmediarender.iconURL,
              "http://10.77.0.2:" + std::to_string(renderer.port()) + "/upnp/grender-128x128.png");
    EXPECT_EQ(byHost.at("10.77.0.3").deviceName, "[TV] Kitchen");
    EXPECT_EQ(byHost.at("10.77.0.4").deviceName, "[TV] Bedroom");
    EXPECT_EQ(byHost.at("10.77.0.4").model, "Samsung Electronics UE55TU7000");

    // Asked directly, only the one address counts.
    const auto direct = loop.await(SSDPSearch::search(std::string("10.77.0.3"), ownAddress));
    // The other simulated television and the renderer are still running, so a list of exactly one
    // shows that the target address limits the search.
    EXPECT_EQ(direct, std::vector<std::string>{kitchen->descriptionURL()});
}

class RawAnswers : public PrivateNetworkTest {};

TEST_F(RawAnswers, TheSearchSendsExactRequestsAndKeepsOnlyAcceptableLocations) {
    if (!inside())
        return;
    TemporaryFolder folder;
    // The script has to be listening before the search starts, because a datagram sent earlier
    // would be lost and not repeated for it.
    BackgroundProgram script({"python3", (sourceFolder() / "tests/VistagonServer/Television/ssdp_answers.py").string()},
                             folder.path());
    // The wait ends on "ready", on the script's exit or after 30 seconds, so a script that fails
    // at once does not cost the full time.
    const auto deadline = std::chrono::steady_clock::now() + 30s;
    while (script.standardOutput().find("ready") == std::string::npos && script.running()
           && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(20ms);
    ASSERT_NE(script.standardOutput().find("ready"), std::string::npos) << script.standardError();

    LoopThread loop;
    const auto locations = loop.await(SSDPSearch::search(std::nullopt, "127.0.0.1"));
    // The comparison is of vectors, so order counts. The two good.xml entries differ only in host
    // and both stay, which shows that locations are told apart by more than their path.
    EXPECT_EQ(locations, (std::vector<std::string>{"http://127.0.0.1:1/limit.xml", "http://127.0.0.1:1/good.xml",
                                                   "http://127.0.0.2:1/good.xml"}));

    // The script's output is read only after it exits; parsing earlier could meet half-written
    // JSON.
    ASSERT_TRUE(script.waitForExit(30s)) << script.standardError();
    const auto output = script.standardOutput();
    // Skips the first line, which holds "ready", and parses the rest as the JSON list of requests
    // the script received.
    const auto received = nlohmann::json::parse(output.substr(output.find('\n') + 1));
    // The search sends two requests, the narrow one for media renderers first and then the one for
    // everything.
    ASSERT_EQ(received.size(), 2u) << output;
    EXPECT_EQ(received[0], upnp::ssdp::searchRequest("urn:schemas-upnp-org:device:MediaRenderer:1"));
    EXPECT_EQ(received[1], upnp::ssdp::searchRequest("ssdp:all"));
    // The two checks above build their expectation with searchRequest itself, so a mistake in that
    // function would pass them. This literal pins the actual bytes, down to the blank line at the
    // end.
    EXPECT_EQ(received[1], "M-SEARCH * HTTP/1.1\r\nHOST: 239.255.255.250:1900\r\nMAN: \"ssdp:discover\"\r\nMX: 2\r\n"
                           "ST: ssdp:all\r\n\r\n");
}

TEST_F(RawAnswers, NobodyAnsweringGivesAnEmptyListNotAnError) {
    if (!inside())
        return;
    LoopThread loop;
    EXPECT_TRUE(loop.await(TelevisionDiscovery::discover("127.0.0.1")).empty());
}

// Two simulated TVs on one machine must look like two sets on a network: each answers SSDP and fetches media
// from its own address.
class SimulatedTelevisionsOnLoopback : public PrivateNetworkTest {
protected:
    SimulatedTelevisions simulated;
    LoopThread& loop = simulated.loop;
};

TEST_F(SimulatedTelevisionsOnLoopback, EachAnswersAndFetchesFromItsOwnAddress) {
    if (!inside())
        return;
    // The returned pointer can be ignored here because the helper's list keeps the television
    // running.
    simulated.start("127.0.0.2", "Room 127.0.0.2");
    const auto second = simulated.start("127.0.0.3", "Room 127.0.0.3");
    const auto found = loop.await(TelevisionDiscovery::discover("127.0.0.1"));
    std::set<std::string> hosts;
    for (const auto& television : found)
        hosts.insert(hostOf(television.controlURL));
    // Both checks are needed: the count rules out repeats, and the set rules out two televisions
    // sharing one address.
    EXPECT_EQ(found.size(), 2u);
    EXPECT_EQ(hosts, (std::set<std::string>{"127.0.0.2", "127.0.0.3"}));

    // The handler runs on the server's side while the test's own thread reads the list, so both
    // take this lock. The handler captures these locals by reference, so they are declared before
    // the server and outlive it.
    std::mutex mutex;
    std::vector<std::string> askedFrom;
    auto router = std::make_shared<HttpRouter>();
    router->get("/video/1", [&](HttpRequest& request) -> boost::asio::awaitable<HttpResponse> {
        {
            // The inner block releases the lock before the response is made, so it is held only
            // for the append.
            const std::lock_guard lock(mutex);
            askedFrom.push_back(request.remoteAddress);
        }
        co_return HttpResponse::text(200, std::string(4096, 'v'), "video/mp4");
    });
    LoopbackHttpServer media(router);
    loop.await(second->fetch(media.url("/video/1"), std::nullopt));
    const std::lock_guard lock(mutex);
    // Without this check the loop below would pass when no request had arrived at all.
    ASSERT_FALSE(askedFrom.empty());
    for (const auto& address : askedFrom)
        EXPECT_EQ(address, "127.0.0.3");
}

TEST_F(SimulatedTelevisionsOnLoopback, TheToolListsWhatDiscoveryFinds) {
    if (!inside())
        return;
    const auto television = simulated.start("127.0.0.2", "Room 127.0.0.2");
    std::ostringstream out;
    std::ostringstream err;
    // Called in this process with string streams, unlike the runs of the whole tool below, so
    // output and errors can be read directly.
    ASSERT_EQ(dev::runTelevisionDiscover({"discover", "--address", "127.0.0.1"}, out, err), 0) << err.str();
    const auto list = nlohmann::json::parse(out.str());
    // Stops the test on a wrong count, because the lines below index the first entry.
    ASSERT_EQ(list.size(), 1u) << out.str();
    EXPECT_EQ(list[0]["deviceName"], "[TV] Room 127.0.0.2");
    EXPECT_EQ(list[0]["udn"], "uuid:simulated-127.0.0.2");
    EXPECT_EQ(list[0]["model"], "Samsung Electronics UE55TU7000");
    EXPECT_EQ(list[0]["iconURL"], nullptr);
    // The port is not fixed by the settings, so only the part up to it is compared.
    EXPECT_TRUE(list[0]["controlURL"].get<std::string>().starts_with("http://127.0.0.2:"));
    // What "tv URL …" takes is printed with each TV, and it steers that TV.
    ASSERT_EQ(list[0].value("descriptionURL", ""), television->descriptionURL()) << out.str();
    const auto steered = runDevTool({"tv", list[0]["descriptionURL"].get<std::string>(), "state"});
    EXPECT_EQ(steered.exitStatus, 0) << steered.standardError;
    // Equal control URLs tie the two commands together: the description URL printed by discovery
    // leads back to the same television.
    EXPECT_EQ(nlohmann::json::parse(steered.standardOutput)["controlURL"], list[0]["controlURL"]);

    // A control URL in its place is answered with what to give instead.
    const auto control = runDevTool({"tv", list[0]["controlURL"].get<std::string>(), "state"});
    EXPECT_EQ(control.exitStatus, 1);
    EXPECT_NE(control.standardError.find("the “descriptionURL” that “vistagon-dev tv discover” prints"),
              std::string::npos)
        << control.standardError;
}

TEST(TelevisionDiscoverTool, RefusesBadArgumentsBeforeSearching) {
    struct Case {
        std::vector<std::string> arguments;
        int status;
        std::string error;
    };
    const std::vector<Case> cases = {
        {{}, 64, "Usage: vistagon-dev tv discover [--address A]\n"},
        {{"find"}, 64, "Usage: vistagon-dev tv discover [--address A]\n"},
        {{"discover", "--address"}, 64, "Usage: vistagon-dev tv discover [--address A]\n"},
        {{"discover", "--address", "0.0.0.0"}, 1, "Enter a valid IPv4 address for this Mac.\n"},
        {{"discover", "--address", "192.168.1"}, 1, "Enter a valid IPv4 address for this Mac.\n"},
    };
    for (const auto& test : cases) {
        std::ostringstream out;
        std::ostringstream err;
        EXPECT_EQ(dev::runTelevisionDiscover(test.arguments, out, err), test.status) << err.str();
        EXPECT_EQ(err.str(), test.error);
        // Errors must leave standard output empty, so that a program reading the JSON never meets
        // a message in its place.
        EXPECT_EQ(out.str(), "");
    }
}

}  // namespace
}  // namespace vistagon::test
