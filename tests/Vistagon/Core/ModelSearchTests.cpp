#include <chrono>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "Platform/Defaults.h"
#include "Platform/UserError.h"
#include "VistagonServer/Television/KnownTelevisions.h"
#include "tests/Vistagon/Core/ModelHarness.h"

namespace vistagon {
namespace {

using namespace std::chrono_literals;

/// A model whose TV search and address lookup are the test's: the search takes `searchTakes` on the clock and then
/// answers `found` (or throws `failure`); this computer's addresses are `ownAddresses`, the first its default.
class ModelSearchTest : public testing::Test {
protected:
    ModelSearchTest() {
        TelevisionsModel::Services services{harness.mainExecutor(), harness.io.get_executor(), &harness.pool,
                                            &harness.clock, &harness.reports};
        services.findTelevisions = [this](std::string address, bool) -> asio::awaitable<std::vector<Television>> {
            searchedFrom.push_back(address);
            if (searchTakes > 0s)
                co_await harness.clock.sleep(searchTakes);
            if (failure)
                throw UserError(*failure);
            co_return found;
        };
        services.localAddress = [this](const std::vector<std::string>& preferring) -> std::optional<std::string> {
            for (const auto& candidate : preferring)
                if (ownAddresses.contains(candidate))
                    return candidate;
            if (ownAddresses.empty())
                return std::nullopt;
            return *ownAddresses.begin();
        };
        harness.model = std::make_unique<TelevisionsModel>(harness.model->storage, services);
    }

    TelevisionsModel& model() { return *harness.model; }

    static Television television(const std::string& name, const std::string& host) {
        return Television::simulated(name, "uuid:" + name, host, nullptr);
    }

    void remember(const std::vector<Television>& televisions) {
        KnownTelevisions::merge(televisions, *harness.defaults);
    }

    test::ModelHarness harness;
    std::set<std::string> ownAddresses{"10.77.0.1"};
    std::vector<Television> found;
    std::optional<std::string> failure;
    Clock::Duration searchTakes = 0s;
    std::vector<std::string> searchedFrom;
};

TEST_F(ModelSearchTest, RememberedTelevisionsAreListedAsUnavailableUntilASearchFindsThem) {
    const auto den = television("Den", "10.77.0.2");
    const auto attic = television("Attic", "10.77.0.3");
    remember({den, attic});
    model().showRememberedTelevisions();
    ASSERT_EQ(model().televisions->size(), 2u);
    EXPECT_EQ(*model().missingTelevisions, (std::set<std::string>{den.key(), attic.key()}));
    EXPECT_EQ(model().playbackByDevice->at(attic.controlURL).state, TelevisionPlaybackState::unavailable);

    found = {den};
    harness.run(model().scanTelevisions(false));
    EXPECT_EQ(*model().missingTelevisions, (std::set<std::string>{attic.key()}));
    EXPECT_EQ(model().televisions->size(), 2u);
    EXPECT_FALSE(model().scanning.get());
    found = {den, attic};
    harness.run(model().scanTelevisions(true));
    EXPECT_TRUE(model().missingTelevisions->empty());
    EXPECT_FALSE(model().rescanning.get());
}

TEST_F(ModelSearchTest, ARescanDuringAFirstSearchIsDroppedAndAFirstSearchWaitsForARescan) {
    searchTakes = 5s;
    harness.start(model().scanTelevisions(false));
    harness.settle();
    EXPECT_TRUE(model().scanning.get());
    harness.run(model().scanTelevisions(true));
    EXPECT_EQ(searchedFrom.size(), 1u);
    harness.advance(5s);
    EXPECT_FALSE(model().scanning.get());

    harness.start(model().scanTelevisions(true));
    harness.settle();
    EXPECT_TRUE(model().rescanning.get());
    harness.run(model().scanTelevisions(false));
    EXPECT_EQ(searchedFrom.size(), 3u);
    EXPECT_FALSE(model().rescanning.get());
}

TEST_F(ModelSearchTest, AFailedFirstSearchSetsTheErrorAndAFailedRescanDoesNot) {
    failure = "The TV search failed.";
    harness.run(model().scanTelevisions(true));
    EXPECT_EQ(model().error.get(), std::nullopt);
    harness.run(model().scanTelevisions(false));
    EXPECT_EQ(model().error.get(), "The TV search failed.");
    EXPECT_FALSE(model().scanning.get());
}

TEST_F(ModelSearchTest, TheStoredAddressStaysWhileItIsStillThisComputersOwn) {
    // First run: stored silently. A first search that finds nothing says so; a rescan does not.
    harness.run(model().scanTelevisions(false));
    harness.run(model().scanTelevisions(true));
    EXPECT_EQ(harness.reports.of("searched"), (std::vector<std::string>{"searched none", "searched"}));
    EXPECT_EQ(harness.defaults->stringValue("serverAddress"), "10.77.0.1");
    ownAddresses = {"10.77.0.1", "192.168.5.5"};
    harness.defaults->setString("serverAddress", "192.168.5.5");
    model().refreshServerAddress();
    EXPECT_EQ(harness.defaults->stringValue("serverAddress"), "192.168.5.5");
    // No address at all: no search, no flag.
    ownAddresses.clear();
    harness.defaults->remove("serverAddress");
    harness.run(model().scanTelevisions(false));
    EXPECT_EQ(searchedFrom.size(), 2u);
    EXPECT_FALSE(model().scanning.get());
}

// The real search refuses these before it sends anything.
TEST_F(ModelSearchTest, AnAddressThatIsNoIPv4AddressFailsTheFirstSearch) {
    for (const auto& address : {"0.0.0.0", "den"}) {
        TelevisionsModel::Services services{harness.mainExecutor(), harness.io.get_executor(), &harness.pool,
                                            &harness.clock, &harness.reports};
        services.localAddress = [](const std::vector<std::string>& preferring) -> std::optional<std::string> {
            return preferring.empty() ? std::nullopt : std::optional(preferring.front());
        };
        harness.model = std::make_unique<TelevisionsModel>(harness.model->storage, services);
        harness.defaults->setString("serverAddress", address);
        harness.run(model().scanTelevisions(false));
        EXPECT_NE(model().error.get(), std::nullopt) << address;
        EXPECT_TRUE(model().televisions->empty());
    }
}

TEST_F(ModelSearchTest, ATelevisionBackAtANewAddressKeepsWhatBelongsToIt) {
    const auto before = television("Den", "10.77.0.2");
    auto after = before;
    after.controlURL = "http://10.77.0.9:7676/smp_17_";
    const auto& old = before.controlURL;
    model().televisions.set({before});
    model().videoQueues.modify([&](UpNextQueues& queues) { queues.append({"/m/a.mkv"}, old); });
    model().resumeOffers.set({{old, ResumeOffer{VideoURL::file("/m/a.mkv"), 10}}});
    model().sleepTimers.set({{old, SleepTimer::endOfVideo()}});
    model().lastPlayedFile.set({{old, VideoURL::file("/m/a.mkv")}});
    model().volumeByDevice.set({{old, {20, false}}});
    model().playbackByDevice.set(
        {{old, {TelevisionPlaybackState::playing, std::nullopt, std::nullopt, std::nullopt, std::nullopt}}});

    found = {after};
    harness.run(model().scanTelevisions(false));
    const auto& moved = after.controlURL;
    EXPECT_EQ(model().videoQueues->queue(moved), (UpNextQueues::Files{"/m/a.mkv"}));
    EXPECT_TRUE(model().resumeOffers->contains(moved));
    EXPECT_TRUE(model().sleepTimers->contains(moved));
    EXPECT_TRUE(model().lastPlayedFile->contains(moved));
    EXPECT_FALSE(model().volumeByDevice->contains(old));
    EXPECT_FALSE(model().volumeByDevice->contains(moved));
    EXPECT_FALSE(model().playbackByDevice->contains(old));
    EXPECT_FALSE(model().sleepTimers->contains(old));
}

TEST_F(ModelSearchTest, AQueueAlreadyAtTheNewAddressStays) {
    const auto before = television("Den", "10.77.0.2");
    auto after = before;
    after.controlURL = "http://10.77.0.9:7676/smp_17_";
    model().videoQueues.modify([&](UpNextQueues& queues) {
        queues.append({"/m/old.mkv"}, before.controlURL);
        queues.append({"/m/new.mkv"}, after.controlURL);
    });
    model().followMovedTelevisions({before}, {after});
    EXPECT_EQ(model().videoQueues->queue(after.controlURL), (UpNextQueues::Files{"/m/new.mkv"}));
    EXPECT_FALSE(model().videoQueues->hasQueue(before.controlURL));
    // A TV never listed before carries nothing over.
    model().followMovedTelevisions({}, {television("Attic", "10.77.0.3")});
    EXPECT_EQ(model().videoQueues->queue(after.controlURL), (UpNextQueues::Files{"/m/new.mkv"}));
}

TEST_F(ModelSearchTest, TheDiscoveryLoopRescansEvery30SecondsWhileATelevisionIsMissingAndForgetEndsThat) {
    const auto den = television("Den", "10.77.0.2");
    const auto attic = television("Attic", "10.77.0.3");
    remember({den, attic});
    found = {den};
    model().startLoop("discovery", model().runDiscovery());
    harness.settle();
    EXPECT_EQ(searchedFrom.size(), 1u);
    harness.advance(30s);
    EXPECT_EQ(searchedFrom.size(), 2u);
    EXPECT_EQ(model().missingTelevisions->size(), 1u);

    model().forget(attic);
    EXPECT_TRUE(model().missingTelevisions->empty());
    EXPECT_EQ(model().televisions->size(), 1u);
    EXPECT_EQ(KnownTelevisions::records(*harness.defaults).size(), 1u);
    harness.advance(30s);
    harness.advance(30s);
    EXPECT_EQ(searchedFrom.size(), 2u);
}

// A cancelled task resumes later: destroyed at once, the model would meet its search again in freed memory.
TEST_F(ModelSearchTest, StoppingTheModelWaitsForItsTasksAndStartsNoneAfter) {
    searchTakes = 5s;
    remember({television("Den", "10.77.0.2")});
    model().startLoops();
    harness.settle();
    ASSERT_TRUE(model().scanning.get());
    harness.run(model().stop());
    EXPECT_EQ(model().loops.runningCount(), 0u);
    // The cancelled search ended on the living model, and silently.
    EXPECT_FALSE(model().scanning.get());
    EXPECT_EQ(model().error.get(), std::nullopt);

    model().sleepTimers.set({{"http://10.77.0.2/den", SleepTimer::at(harness.clock.wallNow() + 1h)}});
    model().startLoop("sleepTimers", model().runSleepTimers());
    harness.settle();
    EXPECT_EQ(model().loops.runningCount(), 0u);
    harness.model.reset();
    harness.advance(10s);
    EXPECT_EQ(searchedFrom.size(), 1u);
}

}  // namespace
}  // namespace vistagon
