#include <algorithm>
#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "Platform/Defaults.h"
#include "Vistagon/Core/ModelOutlets.h"
#include "VistagonServer/Library/LibraryFolders.h"
#include "tests/Vistagon/Core/ModelHarness.h"
#include "tests/support/TestSupport.h"

namespace vistagon {
namespace {

using namespace std::chrono_literals;

/// Every publication of the model, one line each.
class LoopsRecordingOutlets final : public ModelOutlets {
public:
    std::vector<std::string> calls;
    std::function<void()> refresh;

    void serverRunning(bool running) override { calls.push_back(std::string("server ") + (running ? "on" : "off")); }
    void busy(bool busy) override { calls.push_back(std::string("busy ") + (busy ? "on" : "off")); }
    void televisionModels(std::vector<std::string> descriptions) override {
        std::string line = "models";
        for (const auto& description : descriptions)
            line += " " + description;
        calls.push_back(line);
    }
    void lastError(std::string sentence) override { calls.push_back("error " + sentence); }
    void refreshTelevisions(std::function<void()> refresh) override { this->refresh = std::move(refresh); }
    void librarySize(std::size_t videos) override { calls.push_back("size " + std::to_string(videos)); }
    void beforeQuitting(std::function<boost::asio::awaitable<void>()>) override {}

    std::vector<std::string> take() { return std::exchange(calls, {}); }
    bool has(const std::string& call) const { return std::find(calls.begin(), calls.end(), call) != calls.end(); }
};

/// A model whose loops start without a TV search (as in a UI-test scene), publishing to recording outlets.
class ModelLoopsTest : public testing::Test {
protected:
    ModelLoopsTest() {
        auto storage = harness.model->storage;
        storage.searchesTelevisions = false;
        TelevisionsModel::Services services{harness.mainExecutor(), harness.io.get_executor(), &harness.pool,
                                            &harness.clock,         &harness.reports,          &outlets};
        harness.model = std::make_unique<TelevisionsModel>(storage, services);
        countingReloads = model().libraryGroups.observe([this] { ++reloads; });
    }

    TelevisionsModel& model() { return *harness.model; }

    /// Starts the loops and waits for the first library load.
    void start() {
        model().startLoops();
        ASSERT_TRUE(harness.settleUntil([&] { return reloads > 0; }));
        harness.settle();
    }

    /// Loads of the library groups.
    int reloads = 0;
    LoopsRecordingOutlets outlets;
    test::ModelHarness harness;
    Subscription countingReloads;
};

TEST_F(ModelLoopsTest, SomeWatchersActAtStartAndTheOthersOnlyOnChange) {
    start();
    EXPECT_EQ(outlets.take(), (std::vector<std::string>{"server off", "busy off", "size 0"}));
    EXPECT_FALSE(model().loops.isRunning("discovery"));
    ASSERT_TRUE(outlets.refresh);

    model().televisions.set({Television::simulated("Den", "uuid:den", "10.0.0.5", nullptr)});
    model().error.set("The TV cannot be reached.");
    harness.settle();
    EXPECT_EQ(outlets.take(),
              (std::vector<std::string>{"models Unknown model (UPnP)", "error The TV cannot be reached."}));
    // A cleared error leaves the last sentence where it is.
    model().error.set(std::nullopt);
    harness.settle();
    EXPECT_TRUE(outlets.take().empty());

    // A second start does nothing, even once loops have ended.
    model().startLoops();
    harness.settle();
    EXPECT_TRUE(outlets.take().empty());
}

TEST_F(ModelLoopsTest, ABurstOfWritesGivesOneCheckAndAnUndoneChangeNone) {
    start();
    outlets.take();
    for (int write = 0; write < 1000; ++write)
        model().busy.set(write % 2 == 0);
    harness.settle();
    // The burst ended where it began: nothing to publish.
    EXPECT_TRUE(outlets.take().empty());
    for (int write = 0; write < 1000; ++write)
        model().busy.set(write % 2 == 1);
    harness.settle();
    EXPECT_EQ(outlets.take(), (std::vector<std::string>{"busy on"}));
}

TEST_F(ModelLoopsTest, AnEarlierTimerRestartsTheSleepTimerLoop) {
    start();
    const auto now = harness.clock.wallNow();
    model().sleepTimers.set({{"http://later", SleepTimer::at(now + 60s)}});
    harness.settle();
    EXPECT_TRUE(model().loops.isRunning("sleepTimers"));
    model().sleepTimers.modify(
        [&](auto& timers) { timers.insert_or_assign("http://sooner", SleepTimer::at(now + 10s)); });
    harness.settle();
    harness.advance(10s);
    harness.settle();
    // The sooner one fired (its TV is unknown, so it just went); the later one waits on.
    EXPECT_EQ(model().sleepTimers->size(), 1u);
    EXPECT_TRUE(model().sleepTimers->contains("http://later"));
    harness.advance(50s);
    harness.settle();
    EXPECT_TRUE(model().sleepTimers->empty());
}

TEST_F(ModelLoopsTest, ASlideshowForAnUnknownTelevisionLeavesNoneRunning) {
    start();
    model().slideshow.set({"http://nowhere", 5});
    harness.settle();
    EXPECT_FALSE(model().loops.isRunning("slideshow"));
}

TEST_F(ModelLoopsTest, TheLibraryReloadsOnlyWhenItsFoldersChange) {
    const auto folder = harness.folder / "Movies";
    test::writeFile(folder / "Film.mkv", "a file with a video's name");
    start();
    EXPECT_EQ(reloads, 1);

    harness.defaults->setString(LibraryFolders::storageKey, LibraryFolders::json({folder}));
    ASSERT_TRUE(harness.settleUntil([&] { return reloads == 2; }));
    EXPECT_EQ(model().libraryVideoCount(), 1u);
    // Another setting changes nothing in the list.
    harness.defaults->setBool("playNextEpisode", false);
    harness.settle();
    EXPECT_EQ(reloads, 2);
    // A value that is no JSON is an empty library.
    harness.defaults->setString(LibraryFolders::storageKey, "not json");
    ASSERT_TRUE(harness.settleUntil([&] { return reloads == 3; }));
    EXPECT_EQ(model().libraryVideoCount(), 0u);
    // The library's size is reported once per run.
    EXPECT_FALSE(outlets.has("size 1"));
}

}  // namespace
}  // namespace vistagon
