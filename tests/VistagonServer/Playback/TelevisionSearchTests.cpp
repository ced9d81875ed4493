// The media server's TV search over real SSDP in a private network namespace.
#include "VistagonServer/Playback/TelevisionSearch.h"

#include <gtest/gtest.h>

#include "Platform/Log.h"
#include "VistagonServer/Server/MediaServerConfiguration.h"
#include "VistagonServer/Simulator/SimulatedTelevision.h"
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
