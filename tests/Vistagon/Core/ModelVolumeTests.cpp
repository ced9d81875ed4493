/*
 * Checks how the model steps a TV's volume and how sleep timers stop playback. The volume tests
 * use a rendering control that records the levels sent to it, and compare them with what the model
 * keeps in volumeByDevice. The timer tests put timers straight into sleepTimers, move the
 * harness's clock by hand and count the Stop actions the renderer received. Calls made with run
 * are finished before the test goes on; those made with harness.start stay pending while settle
 * and advance carry them forward.
 */
#include <algorithm>
#include <chrono>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tests/Vistagon/Core/ModelPlaybackFixture.h"
#include "tests/Vistagon/Core/VolumeRenderingControl.h"

namespace vistagon {
namespace {

using namespace std::chrono_literals;

class ModelVolumeTest : public test::ModelPlaybackTest {
protected:
    // loud is read from control, so control has to be declared first, as members are built in that
    // order. tv stays listed beside it as the TV without volume control.
    ModelVolumeTest() : loud(control.television()) { model.televisions.set({tv, loud}); }

    test::VolumeRenderingControl control;
    Television loud;
};

TEST_F(ModelVolumeTest, StepsAreClampedAndKeepTheMute) {
    struct Case {
        std::int64_t level;
        bool muted;
        std::int64_t step;
        std::int64_t sent;
    };
    // 98 + 5 = 103 is capped at 100, and 3 - 5 = -2 is raised to 0.
    for (const auto& [level, muted, step, sent] : std::vector<Case>{{98, false, 5, 100}, {3, true, -5, 0}}) {
        control.level = level;
        control.muted = muted;
        control.sent.clear();
        // With no level known the model has to ask the TV. Otherwise the second case would start
        // from the 100 left by the first.
        model.volumeByDevice.set({});
        run(model.changeVolume(step, loud));
        EXPECT_EQ(control.sent, (std::vector<std::int64_t>{sent}));
        EXPECT_EQ(model.volumeByDevice->at(loud.controlURL), (TelevisionVolume{sent, muted}));
    }
    EXPECT_EQ(harness.reports.of("feature"), std::vector<std::string>(2, "feature volume window"));
}

// Two quick steps: the second starts from the first's stepped level, not from what the TV last said.
TEST_F(ModelVolumeTest, QuickStepsAddUpBeforeTheTelevisionAnswers) {
    // The known level makes a reading unnecessary. Both steps are started before anything settles:
    // 40 + 2 = 42, then 42 + 2 = 44. Had the second started from 40 as well, 42 would be sent
    // twice.
    model.volumeByDevice.set({{loud.controlURL, {40, false}}});
    harness.start(model.changeVolume(2, loud));
    harness.start(model.changeVolume(2, loud));
    harness.settle();
    harness.settle();
    EXPECT_EQ(control.sent, (std::vector<std::int64_t>{42, 44}));
    EXPECT_EQ(model.volumeByDevice->at(loud.controlURL).level, 44);
}

TEST_F(ModelVolumeTest, AnUnreadableVolumeSendsNothingAndAFailedStepIsReadBack) {
    // With no level known and none to be read there is nothing to add the step to, so neither a
    // command nor an error comes of it.
    control.failing = {"GetVolume"};
    run(model.changeVolume(5, loud));
    EXPECT_FALSE(model.volumeByDevice->contains(loud.controlURL));
    EXPECT_TRUE(control.sent.empty());
    EXPECT_EQ(model.error.get(), std::nullopt);
    // A TV without RenderingControl never gets an entry.
    run(model.changeVolume(5, tv));
    EXPECT_FALSE(model.volumeByDevice->contains(tv.controlURL));

    control.failing = {"SetVolume"};
    control.level = 30;
    // The model believes 20 while the TV is at 30. After the refused step it reads the TV again
    // and ends at 30, neither at its old 20 nor at the 25 it tried to set.
    model.volumeByDevice.set({{loud.controlURL, {20, false}}});
    run(model.changeVolume(5, loud));
    EXPECT_NE(model.error.get(), std::nullopt);
    EXPECT_EQ(model.volumeByDevice->at(loud.controlURL).level, 30);
}

class ModelSleepTimerTest : public test::ModelPlaybackTest {
protected:
    // The sample after the play shows the model a playing TV, without which a due timer would find
    // nothing to stop.
    void playing() {
        run(model.playFile(video("Film.mkv"), tv));
        sample();
    }

    // The timer's moment equals the present one, which already counts as due.
    void timerDueNow() { model.sleepTimers.set({{tv.controlURL, SleepTimer::at(harness.clock.wallNow())}}); }

    // Tests that play something first compare with an earlier count, so a Stop sent while starting
    // would not disturb them.
    std::size_t stops() const {
        const auto actions = renderer.actions();
        return static_cast<std::size_t>(std::count(actions.begin(), actions.end(), "Stop"));
    }
};

TEST_F(ModelSleepTimerTest, ADueTimerStopsAPlayingTelevisionAndSaysSo) {
    playing();
    const auto before = stops();
    timerDueNow();
    run(model.checkSleepTimer(tv.controlURL));
    EXPECT_TRUE(model.sleepTimers->empty());
    EXPECT_EQ(stops(), before + 1);
    EXPECT_EQ(model.playbackStatus.get(), "Sleep timer: stopped playback on Den.");
}

TEST_F(ModelSleepTimerTest, TimersThatAreNotDueOrFindNothingToStop) {
    // An end-of-video timer is never fired here, however old.
    model.sleepTimers.set({{tv.controlURL, SleepTimer::endOfVideo()}});
    // Such a timer holds no moment to reach, so even a day later it stays.
    harness.advance(24h);
    run(model.checkSleepTimer(tv.controlURL));
    EXPECT_EQ(model.sleepTimers->size(), 1u);
    // Not yet due.
    model.sleepTimers.set({{tv.controlURL, SleepTimer::at(harness.clock.wallNow() + 1s)}});
    run(model.checkSleepTimer(tv.controlURL));
    EXPECT_EQ(model.sleepTimers->size(), 1u);
    // A stopped TV loses its timer silently.
    renderer.change([](auto& state) { state.transport = "STOPPED"; });
    // The model learns of the stopped transport from this sample.
    sample();
    timerDueNow();
    run(model.checkSleepTimer(tv.controlURL));
    EXPECT_TRUE(model.sleepTimers->empty());
    EXPECT_EQ(stops(), 0u);
    EXPECT_EQ(model.playbackStatus.get(), std::nullopt);
}

TEST_F(ModelSleepTimerTest, ATimerFiringDuringABusyStartStopsTheTelevisionAfterIt) {
    playing();
    const auto before = stops();
    model.busy.set(true);
    timerDueNow();
    // Started and not run to its end, because the check goes on waiting as long as the model is
    // busy.
    harness.start(model.checkSleepTimer(tv.controlURL));
    harness.settle();
    // Longer than the ten looks of a second each.
    for (int second = 0; second < 12; ++second)
        harness.advance(1s);
    EXPECT_EQ(stops(), before);
    // The timer is already gone while its stop is still outstanding, so the waiting check no
    // longer needs the entry.
    EXPECT_TRUE(model.sleepTimers->empty());
    model.busy.set(false);
    harness.advance(1s);
    EXPECT_TRUE(harness.settleUntil([&] { return model.playbackStatus.get().has_value(); }));
    EXPECT_EQ(stops(), before + 1);
    EXPECT_EQ(model.playbackStatus.get(), "Sleep timer: stopped playback on Den.");
}

TEST_F(ModelSleepTimerTest, ARefusedStopShowsItsErrorAndNoSleepTimerText) {
    playing();
    // Only Stop is refused, so playback itself has started normally before the timer fires.
    renderer.change([](auto& state) { state.failing = {"Stop"}; });
    timerDueNow();
    run(model.checkSleepTimer(tv.controlURL));
    EXPECT_NE(model.error.get(), std::nullopt);
    EXPECT_EQ(model.playbackStatus.get(), std::nullopt);
}

// The loop waits on the continuous clock; a wall clock set back meanwhile makes it wait again, not lose the timer.
TEST_F(ModelSleepTimerTest, TheLoopWaitsAgainWhenTheWallClockWasSetBack) {
    playing();
    const auto before = stops();
    // Call the start T; the timer is due at T + 60 s. With the wall clock set back to T - 30 s, 60
    // s of waiting reach only T + 30 s and nothing may stop. The 30 s after that reach the moment.
    const auto moment = harness.clock.wallNow() + 60s;
    // The end-of-video entry of the other TV must outlast the loop's work; it is the one timer
    // left at the end.
    model.sleepTimers.set({{tv.controlURL, SleepTimer::at(moment)}, {"http://other", SleepTimer::endOfVideo()}});
    harness.start(model.runSleepTimers());
    harness.settle();
    harness.clock.setWallTime(harness.clock.wallNow() - 30s);
    harness.advance(60s);
    EXPECT_EQ(model.sleepTimers->size(), 2u);
    EXPECT_EQ(stops(), before);
    harness.advance(30s);
    EXPECT_TRUE(harness.settleUntil([&] { return stops() == before + 1; }));
    EXPECT_EQ(model.sleepTimers->size(), 1u);
}

TEST_F(ModelSleepTimerTest, TheLoopEndsAtOnceWithOnlyEndOfVideoTimers) {
    model.sleepTimers.set({{tv.controlURL, SleepTimer::endOfVideo()}});
    run(model.runSleepTimers());
    // With no moment to wait for, the loop returns and leaves no sleep behind.
    EXPECT_EQ(harness.clock.pendingSleeps(), 0u);
    EXPECT_EQ(model.sleepTimers->size(), 1u);
}

}  // namespace
}  // namespace vistagon
