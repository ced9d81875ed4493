// The media server's TV search over real SSDP in a private network namespace.
#include "VistagonServer/Playback/TelevisionSearch.h"

#include <cerrno>
#include <future>
#include <system_error>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/use_future.hpp>
#include <gtest/gtest.h>

#include "Platform/Log.h"
#include "VistagonServer/Server/MediaServerConfiguration.h"
#include "VistagonServer/Simulator/SimulatedTelevision.h"
#include "tests/fakes/ManualClock.h"
#include "tests/fakes/MemoryServiceNetwork.h"
#include "tests/support/LoopThread.h"
#include "tests/support/PrivateNetwork.h"

namespace vistagon {
namespace {

class TelevisionSearchTest : public test::PrivateNetworkTest {};

TEST_F(TelevisionSearchTest, NamesAndSummarisesWhatItFinds) {
    if (!inside())
        return;
    test::LoopThread loop;
    simulator::SimulatedTelevision::Settings settings;
    settings.name = "Search Room";
    settings.model = "UE55HU7000";
    settings.udn = "uuid:search-room";
    settings.host = "127.0.0.2";
    settings.advertises = true;
    const auto television = simulator::SimulatedTelevision::start(loop.executor(), SystemClock::shared(), settings);

    const auto naming = [](std::vector<Television> televisions) {
        for (auto& found : televisions)
            found.customName = "Named " + found.deviceName;
        return televisions;
    };
    logging::LogCapture capture;
    for (int search = 0; search < 2; ++search) {
        const auto found = loop.await(TelevisionSearch::findTelevisions("127.0.0.1", true, naming));
        ASSERT_EQ(found.size(), 1u);
        EXPECT_EQ(found[0].displayName(), "Named [TV] Search Room");
    }
    // The same TVs twice: one summary line.
    std::vector<std::string> summaries;
    for (const auto& record : capture.records("Discovery"))
        summaries.push_back(record.message);
    EXPECT_EQ(summaries, std::vector<std::string>{"Found 1 UPnP and 0 Cast: Samsung Electronics UE55HU7000"});
    loop.await(television->stop());
}

// A search that fails cuts the Cast browse short and drops what it found: nothing is named or summarised, and the
// failure is logged with its type and number and thrown as it was.
TEST_F(TelevisionSearchTest, AFailedSearchEndsTheCastBrowseAndReturnsNothing) {
    if (!inside())
        return;
    test::LoopThread loop;
    test::MemoryServiceNetwork network;
    const auto receiver = network.publish(
        {{"Kitchen", "_googlecast._tcp", "local", 1}, "cc.local", "10.0.0.5", 8009, {{"id", "k1"}, {"fn", "Kitchen"}}});
    // Never moved: only a cancelled browse ends.
    test::ManualClock clock;
    bool named = false;
    const auto naming = [&named](std::vector<Television> televisions) {
        named = true;
        return televisions;
    };
    logging::LogCapture capture;
    // No interface of this namespace has the address, so the search cannot send from it.
    auto searching = boost::asio::co_spawn(
        loop.executor(), TelevisionSearch::findTelevisions("192.0.2.1", true, naming, clock, &network),
        boost::asio::use_future);
    if (searching.wait_for(std::chrono::seconds(60)) != std::future_status::ready) {
        clock.advance(std::chrono::seconds(3));
        FAIL() << "the browse went on after the search failed";
    }
    try {
        searching.get();
        ADD_FAILURE() << "found televisions";
    } catch (const std::system_error& error) {
        EXPECT_EQ(error.code().value(), EIO);
    }
    EXPECT_FALSE(named);
    EXPECT_EQ(network.browseCount(), 0u);
    const auto records = capture.records("Discovery");
    ASSERT_EQ(records.size(), 1u);
    EXPECT_EQ(records[0].level, LogLevel::error);
    EXPECT_EQ(records[0].message, "SSDP search failed: std::system_error 5");
}

TEST(TelevisionSearchAddress, ABadAddressFailsBeforeAnySearch) {
    for (const auto* address : {"0.0.0.0", "192.168.1", "tv.local"}) {
        test::LoopThread loop;
        logging::LogCapture capture;
        EXPECT_THROW(loop.await(TelevisionSearch::findTelevisions(address, true, {})), server::InvalidLocalAddress)
            << address;
        EXPECT_TRUE(capture.records("Discovery").empty()) << address;
    }
}

}  // namespace
}  // namespace vistagon
