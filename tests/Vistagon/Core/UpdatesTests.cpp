/*
 * Drives the update checker with a feed that the test answers by hand and a clock it moves by
 * hand, so no test waits in real time. Asking for a check only queues work: run() lets it reach
 * the feed, and answer() releases the feed and carries the verdict on to the recorded alerts and
 * opened pages. The fixture has to run once before the first check, because checking is not
 * possible until the first report has come through the executor.
 */
#include <gtest/gtest.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>

#include "Platform/Defaults.h"
#include "Vistagon/Core/Updates.h"
#include "tests/fakes/ManualClock.h"
#include "tests/fakes/RecordingReportClients.h"
#include "tests/fakes/RecordingServiceAlerts.h"
#include "tests/support/TestSupport.h"

namespace vistagon {
namespace {

namespace asio = boost::asio;

// A feed whose answer the test gives when it likes: a check stays under way until then.
class HeldFeed : public UpdateFeed {
public:
    explicit HeldFeed(Clock& clock) : clock_(clock) {}
    // Waits in steps of one millisecond on the manual clock, so setting `released` is not enough:
    // the clock must also advance before the check sees it. The count goes up at the start, so a
    // check still under way is counted.
    asio::awaitable<UpdateVerdict> check() override {
        ++checks;
        while (!released)
            co_await clock_.sleep(std::chrono::milliseconds(1));
        // One release answers one check; the next check waits again.
        released = false;
        co_return verdict;
    }

    UpdateVerdict verdict{UpdateVerdict::Kind::upToDate, std::nullopt, {}};
    bool released = false;
    int checks = 0;

private:
    Clock& clock_;
};

struct UpdatesFixture {
    UpdatesFixture() : feed(std::make_shared<HeldFeed>(clock)) {}
    Updates& make(bool withFeed = true) {
        updates = std::make_unique<Updates>(Updates::Services{
            io.get_executor(), clock, defaults, withFeed ? feed : nullptr, alerts, launcher,
            BundleInfo(nlohmann::json{{"CFBundleShortVersionString", "0.1"}, {"CFBundleVersion", "118"}})});
        return *updates;
    }
    void run() {
        // A context that has run out of work stays stopped, and poll would then return without
        // running anything. Poll itself runs what is ready and does not wait.
        io.restart();
        io.poll();
    }
    void answer() {
        feed->released = true;
        // Wakes the check from its one-millisecond sleep, after which run() lets it return the
        // verdict.
        clock.advance(std::chrono::milliseconds(1));
        run();
    }

    asio::io_context io;
    test::ManualClock clock;
    test::TemporaryFolder folder;
    Defaults defaults{folder / "defaults.json"};
    std::shared_ptr<HeldFeed> feed;
    test::RecordingServiceAlerts alerts;
    test::RecordingDesktopLauncher launcher;
    // Declared last so that it is destroyed first, while the clock, settings, alerts and launcher
    // it was built with still exist.
    std::unique_ptr<Updates> updates;
};

TEST(UpdatesTests, CanCheckIsFalseUntilTheFirstReportOnTheMainExecutorAndWhileChecking) {
    UpdatesFixture fixture;
    auto& updates = fixture.make();
    EXPECT_FALSE(updates.canCheck.get());
    fixture.run();
    EXPECT_TRUE(updates.canCheck.get());
    updates.checkForUpdates();
    fixture.run();
    EXPECT_FALSE(updates.canCheck.get());
    updates.checkForUpdates();
    fixture.run();
    EXPECT_EQ(fixture.feed->checks, 1) << "no second check while one runs";
    fixture.answer();
    EXPECT_TRUE(updates.canCheck.get());

    UpdatesFixture none;
    none.make(false);
    none.run();
    EXPECT_FALSE(none.updates->canCheck.get()) << "no feed, no check";
}

TEST(UpdatesTests, ANewerBuildIsOfferedAndItsPageOpensOnlyWhenAsked) {
    // The number is the position of the pressed button: 0 is "Open Download Page" and 1 is
    // "Later".
    for (const std::size_t button : {0u, 1u}) {
        UpdatesFixture fixture;
        fixture.feed->verdict = {UpdateVerdict::Kind::newer, UpdateItem{"120", "0.2", "https://norvedal.app/d"}, {}};
        // The answer is queued before the check, ready for the alert when it is shown.
        fixture.alerts.answers.push_back({button, false});
        auto& updates = fixture.make();
        fixture.run();
        updates.checkForUpdates();
        fixture.run();
        fixture.answer();
        ASSERT_EQ(fixture.alerts.shown.size(), 1u);
        EXPECT_EQ(fixture.alerts.shown[0].buttons, (std::vector<std::string>{"Open Download Page", "Later"}));
        EXPECT_EQ(fixture.alerts.shown[0].informative,
                  "Vistagon 0.2 is now available — you have 0.1. Would you like to open its download page?");
        EXPECT_EQ(fixture.launcher.opened,
                  button == 0 ? std::vector<std::string>{"https://norvedal.app/d"} : std::vector<std::string>{});
    }
}

TEST(UpdatesTests, AskedChecksTellEveryVerdictAndTheDailyOneOnlyOffers) {
    UpdatesFixture fixture;
    auto& updates = fixture.make();
    fixture.run();
    updates.checkForUpdates();
    fixture.run();
    fixture.answer();
    ASSERT_EQ(fixture.alerts.shown.size(), 1u);
    EXPECT_EQ(fixture.alerts.shown[0].message, "You’re up to date!");

    fixture.feed->verdict = {UpdateVerdict::Kind::rejected, std::nullopt, "the signature does not match the feed"};
    updates.checkForUpdates();
    fixture.run();
    fixture.answer();
    ASSERT_EQ(fixture.alerts.shown.size(), 2u);
    EXPECT_EQ(fixture.alerts.shown[1].message, "Vistagon couldn’t check for updates.");

    // Every 24 hours while the setting is on; a daily check that finds nothing says nothing.
    fixture.clock.advance(std::chrono::hours(24));
    fixture.run();
    // Two checks that were asked for and one daily check make three.
    EXPECT_EQ(fixture.feed->checks, 3);
    // The feed still holds the rejected verdict from above, so a daily check that fails is silent
    // as well.
    fixture.answer();
    EXPECT_EQ(fixture.alerts.shown.size(), 2u);
    updates.setAutomaticallyChecksForUpdates(false);
    fixture.clock.advance(std::chrono::hours(24));
    fixture.run();
    EXPECT_EQ(fixture.feed->checks, 3);
}

}  // namespace
}  // namespace vistagon
