// The application's status: its observed fields, the quit hook, and the television model's writes through the core.
#include "Vistagon/Core/Intents/AppStatus.h"

#include <gtest/gtest.h>

#include "Vistagon/Core/AppCore.h"
#include "tests/Vistagon/Core/ModelHarness.h"

namespace vistagon {
namespace {

using namespace std::chrono_literals;

TEST(AppStatus, OnlyARealChangeOfAnObservedFieldIsANotice) {
    // A fresh status starts with both observed fields false, both hooks empty, no television
    // models and no error. The counting below depends on those two false values.
    AppStatus status;
    EXPECT_FALSE(status.serverRunning.get());
    EXPECT_FALSE(status.busy.get());
    EXPECT_FALSE(status.refreshTelevisions);
    EXPECT_FALSE(status.beforeQuitting);
    EXPECT_TRUE(status.televisionModels.empty());
    EXPECT_EQ(status.lastError, std::nullopt);

    std::vector<std::string> notices;
    // The field's name arrives as a view, and emplace_back makes an owned string of it, so the
    // list can be compared after the callbacks have returned.
    const auto watching = status.observeFields([&](std::string_view field) { notices.emplace_back(field); });
    // Two of these four writes change a value. The second true finds busy already true, and the
    // first false finds serverRunning already false, so the notices are busy and then
    // serverRunning, in the order of the changes.
    status.busy.set(true);
    status.busy.set(true);
    status.serverRunning.set(false);
    status.serverRunning.set(true);
    // Plain values tell nobody.
    status.televisionModels = {"UE55 (UPnP)"};
    status.lastError = "The TV cannot be reached.";
    EXPECT_EQ(notices, (std::vector<std::string>{"busy", "serverRunning"}));
}

TEST(AppStatus, TheQuitRunsTheHookOnceForAtMostTwoSeconds) {
    test::ModelHarness harness;
    AppStatus status;
    const auto start = harness.clock.now();
    // No hook: at once.
    harness.run(status.runBeforeQuitting(harness.clock));
    EXPECT_EQ(harness.clock.now(), start);

    int runs = 0;
    bool finished = false;
    // The hook sleeps for an hour on the harness's clock, far past the limit, so finished turns
    // true only if it is waited for to its end.
    status.beforeQuitting = [&]() -> asio::awaitable<void> {
        ++runs;
        co_await harness.clock.sleep(1h);
        finished = true;
    };
    harness.run(status.runBeforeQuitting(harness.clock), 100ms);
    // The clock has moved 2 s and not the hook's hour. Together with one run and finished still
    // false, this shows the hook was begun and then left during its sleep.
    EXPECT_EQ(harness.clock.now() - start, 2s);
    EXPECT_EQ(runs, 1);
    EXPECT_FALSE(finished);
    // Taken out: a second quit finds nothing to run.
    EXPECT_FALSE(status.beforeQuitting);
    harness.run(status.runBeforeQuitting(harness.clock));
    EXPECT_EQ(runs, 1);

    // A hook shorter than the limit runs to its end, and the quit goes on then: after 300 ms, not
    // after the full 2 s. finished is still false from the hook before, so a true below can only
    // come from this one.
    status.beforeQuitting = [&]() -> asio::awaitable<void> {
        co_await harness.clock.sleep(300ms);
        finished = true;
    };
    const auto quick = harness.clock.now();
    harness.run(status.runBeforeQuitting(harness.clock), 100ms);
    EXPECT_TRUE(finished);
    EXPECT_EQ(harness.clock.now() - quick, 300ms);
}

/// A television model on the core's outlets, with its loops started and no TV search.
class AppStatusModelTest : public testing::Test {
protected:
    // The core must exist first, since the model's storage and services come from it. The search
    // is turned off in the storage before the model is made from it.
    AppStatusModelTest() {
        AppCore::Configuration configuration;
        configuration.main = harness.mainExecutor();
        configuration.defaults = harness.defaults;
        configuration.dataFolder = harness.folder / "data";
        configuration.clock = &harness.clock;
        configuration.poolThreads = 1;
        core = std::make_unique<AppCore>(configuration);
        auto storage = TelevisionsModel::Storage::live(*core);
        storage.searchesTelevisions = false;
        model = std::make_unique<TelevisionsModel>(storage, core->modelServices());
    }

    // The model goes before the core it was built on. Plain member destruction would keep that
    // order too, but without the settle between them, which lets work the model left on the
    // harness finish while the core still exists.
    ~AppStatusModelTest() override {
        model.reset();
        harness.settle();
        core.reset();
    }

    // Declared first and so destroyed last: the core's configuration holds a pointer to this
    // harness's clock.
    test::ModelHarness harness;
    std::unique_ptr<AppCore> core;
    std::unique_ptr<TelevisionsModel> model;
};

TEST_F(AppStatusModelTest, TheModelsWatchersKeepTheStatusCurrent) {
    auto& status = core->status();
    int busyNotices = 0;
    const auto watching = status.busy.observe([&] { ++busyNotices; });
    model->startLoops();
    harness.settle();
    EXPECT_TRUE(status.refreshTelevisions);
    EXPECT_FALSE(status.serverRunning.get());
    EXPECT_FALSE(status.busy.get());
    // Starting the loops leaves busy at false, which is no change, so the observer has heard
    // nothing yet.
    EXPECT_EQ(busyNotices, 0);

    model->busy.set(true);
    harness.settle();
    EXPECT_TRUE(status.busy.get());
    EXPECT_EQ(busyNotices, 1);

    // The three cover both parts of the text. A television without a model reads "Unknown model",
    // and one with a cast device reads "(Cast)" where the others read "(UPnP)".
    auto upnp = Television::simulated("Den", "uuid:den", "10.0.0.5", nullptr);
    auto cast = Television::simulated("Kitchen", "uuid:kitchen", "10.0.0.6", nullptr);
    cast.castDevice = CastDevice{"c1", "Kitchen", std::nullopt};
    auto named = Television::simulated("Living Room", "uuid:living", "10.0.0.7", nullptr);
    named.model = "UE55";
    model->televisions.set({upnp, cast, named});
    model->error.set("The TV cannot be reached.");
    harness.settle();
    EXPECT_EQ(status.televisionModels,
              (std::vector<std::string>{"Unknown model (UPnP)", "Unknown model (Cast)", "UE55 (UPnP)"}));
    EXPECT_EQ(status.lastError, "The TV cannot be reached.");
    // A cleared error keeps the last sentence for Send Feedback.
    model->error.set(std::nullopt);
    // Without this settle the check below could pass merely because the watcher had not yet seen
    // the cleared error.
    harness.settle();
    EXPECT_EQ(status.lastError, "The TV cannot be reached.");
}

}  // namespace
}  // namespace vistagon
