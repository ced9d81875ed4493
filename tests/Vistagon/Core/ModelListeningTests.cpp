/*
 * Checks how the model starts, adjusts and ends listening to a television's sound on this
 * computer, and how it handles the volume slider, the mute button and the sleep timer. The fixture
 * supplies simulated televisions that log the commands they get, sound outputs that can be made to
 * fail, and a running media server. Picking a television toggles its session: the first pick
 * starts one and silences the television, the next ends it and restores the level. The tests
 * therefore follow the model's record, the session's status, the server's listener count and the
 * television's level side by side.
 */
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "Platform/Defaults.h"
#include "Vistagon/Core/Listening/SleepTimerControl.h"
#include "Vistagon/Core/TelevisionsModel.h"
#include "VistagonServer/Conversion/HLSRelay.h"
#include "VistagonServer/Conversion/HLSRelays.h"
#include "VistagonServer/Listening/ListeningTrackers.h"
#include "VistagonServer/Playback/RunningMediaServer.h"
#include "tests/Vistagon/Core/ListeningModelFixture.h"
#include "tests/support/TestSupport.h"

namespace vistagon {
namespace {

using Status = remote::ListeningSession::Status;

// The listening model of the fixture, and the trackers' count of a TV's listeners.
class ModelListeningTest : public testing::Test, protected test::ListeningModel {
protected:
    // Asks the server's trackers instead of the model's records, so a listener left behind after a
    // session ended would show.
    std::size_t trackerListeners(const Television& tv) {
        return harness.run(server->listeningTrackers()->listenerCount(tv.controlURL));
    }
};

TEST_F(ModelListeningTest, PickingThisComputerStartsASessionAndPickingItAgainEndsIt) {
    pick(den);
    const auto started = record(den);
    ASSERT_TRUE(started);
    EXPECT_EQ(started->status, Status::syncing);
    EXPECT_EQ(started->delay, 0);
    EXPECT_EQ(trackerListeners(den), 1u);
    EXPECT_EQ(den_->level(), 0);
    EXPECT_EQ(harness.reports.of("feature"), std::vector<std::string>{"feature listenOnMac window"});
    EXPECT_EQ(outlets.hooksSet, 1);

    pick(den);
    EXPECT_FALSE(record(den));
    EXPECT_EQ(trackerListeners(den), 0u);
    EXPECT_EQ(den_->level(), 35);
    // started is a copy taken before the second pick, so its session can still be asked for its
    // status once the model's record is gone.
    EXPECT_EQ(started->session->status(), Status::ended);
}

TEST_F(ModelListeningTest, ASoundOutputThatCannotStartIsReportedAndStartsNothing) {
    // Set before the pick, which is when the output is started.
    startable = false;
    pick(den);
    EXPECT_FALSE(record(den));
    ASSERT_TRUE(model().error.get());
    // rfind from position 0 finds the text only at the very beginning, which makes this a prefix
    // test; the reason after the colon is left open.
    EXPECT_EQ(model().error.get()->rfind("Vistagon can’t play sound on this computer: ", 0), 0u)
        << *model().error.get();
    EXPECT_EQ(outlets.hooksSet, 0);
    EXPECT_EQ(den_->level(), 35);
}

TEST_F(ModelListeningTest, TheDelayMovesInHundredthsWithinTwoSecondsAndIsKeptPerTelevision) {
    // Nothing without a session, and nothing stored.
    harness.run(model().setListeningDelay(0.05, den));
    EXPECT_FALSE(harness.defaults->doubleValue(TelevisionsModel::listeningDelayKey(den)));

    pick(den);
    for (int step = 0; step < 7; ++step)
        harness.run(model().setListeningDelay(0.05, den));
    // EXPECT_EQ compares doubles exactly, so seven steps of 0.05 must give the very value 0.35,
    // without the drift that repeated adding can bring.
    EXPECT_EQ(record(den)->delay, 0.35);
    EXPECT_EQ(record(den)->session->delay(), 0.35);
    for (int step = 0; step < 40; ++step)
        harness.run(model().setListeningDelay(0.05, den));
    // 0.35 and 40 steps of 0.05 would make 2.35; the upper bound holds it at 2.0.
    EXPECT_EQ(record(den)->delay, 2.0);
    // The key is spelled out here, so a change to its format, which would lose the delays already
    // stored, fails the test.
    EXPECT_EQ(harness.defaults->doubleValue("listeningDelay." + den.key()), 2.0);
    for (int step = 0; step < 81; ++step)
        harness.run(model().setListeningDelay(-0.05, den));
    // 80 steps lead from 2.0 to -2.0; the 81st would reach -2.05 and is held at the bound.
    EXPECT_EQ(record(den)->delay, -2.0);

    // A delay stored by hand is used as it is, then brought within the bounds by the next step.
    harness.defaults->setDouble(TelevisionsModel::listeningDelayKey(hall), 3.5);
    pick(hall);
    EXPECT_EQ(record(hall)->delay, 3.5);
    harness.run(model().setListeningDelay(-0.05, hall));
    // 3.5 less 0.05 is 3.45, still above the bound, so the step lands on 2.0.
    EXPECT_EQ(record(hall)->delay, 2.0);

    // A text under the key reads as no delay.
    pick(hall);
    // The pick just before ended Hall's session. The stored delay is read when a session starts,
    // so the next pick meets this text.
    harness.defaults->setString(TelevisionsModel::listeningDelayKey(hall), "listeningDelay.");
    pick(hall);
    EXPECT_EQ(record(hall)->delay, 0);
}

TEST_F(ModelListeningTest, ThisComputerCanListenOnlyToWhatTheRunningServerServes) {
    using State = TelevisionPlaybackState;
    const auto video = server->server().url() + "/video/1";
    // A live relay on the same server, so that one case below has the right host but a path that
    // is no library video.
    const auto live =
        *server->server().relays().relay(hall.controlURL, std::make_shared<HLSRelay>("https://o/live.m3u8", "Live"));
    struct Case {
        State state;
        std::optional<std::string> media;
        bool listenable;
    };
    const Case cases[] = {
        {State::playing, video, true},
        {State::paused, video, true},
        {State::loading, video, true},
        {State::stopped, video, false},
        {State::idle, video, false},
        {State::unknown, video, false},
        {State::unavailable, video, false},
        {State::playing, server->server().url() + "/hls/" + live.uuidString() + ".ts", false},
        {State::playing, "http://10.0.0.1:8200/video/1", false},
        {State::playing, std::nullopt, false},
    };
    for (const auto& c : cases) {
        // Replaces the sample from the round before, so the cases do not build on each other.
        model().playbackByDevice.modify([&](auto& samples) {
            samples.insert_or_assign(den.controlURL, TelevisionPlayback{c.state, c.media, {}, {}, {}});
        });
        EXPECT_EQ(model().canListenOnMac(den), c.listenable) << rawValue(c.state) << " " << c.media.value_or("-");
    }
    model().playbackByDevice.modify([&](auto& samples) { samples.erase(den.controlURL); });
    EXPECT_FALSE(model().canListenOnMac(den));

    sample(den);
    EXPECT_TRUE(model().canListenOnMac(den));
    // The stopped server is still the model's running one here; having a server is not enough, it
    // must also be serving.
    harness.run(server->stop());
    EXPECT_FALSE(model().canListenOnMac(den));
    model().running.set(nullptr);
    EXPECT_FALSE(model().canListenOnMac(den));
    // Picking obeys the same condition: no session starts for a television that cannot be listened
    // to.
    pick(den);
    EXPECT_FALSE(record(den));
    server->server().relays().relay(hall.controlURL, nullptr);
}

TEST_F(ModelListeningTest, QuittingEndsEverySessionInOneChangeAndGivesBothTelevisionsTheirSound) {
    pick(den);
    pick(hall);
    EXPECT_EQ(den_->level() + hall_->level(), 0);
    ASSERT_TRUE(outlets.hook);
    EXPECT_EQ(outlets.hooksSet, 2);
    // Notes the number of records at every change. A single 0 proves that both went at once; one
    // by one would give 1 and then 0.
    std::vector<std::size_t> sizes;
    const auto watching = model().listening.observe([&] { sizes.push_back(model().listening->size()); });
    // Taken now, because the record that leads to the session is gone after the hook.
    const auto denSession = record(den)->session;

    harness.run(outlets.hook());
    EXPECT_EQ(sizes, std::vector<std::size_t>{0});
    EXPECT_EQ(den_->level(), 35);
    EXPECT_EQ(hall_->level(), 35);
    EXPECT_EQ(denSession->status(), Status::ended);

    // The hook outlives the sessions and the model: it then does nothing.
    harness.run(outlets.hook());
    harness.model.reset();
    harness.run(outlets.hook());
}

TEST_F(ModelListeningTest, AnEndedSessionTakesOnlyItsOwnRecordAway) {
    pick(den);
    const auto first = record(den)->session;
    // The session ends by itself: its record goes.
    harness.run(runOn(harness.io.get_executor(), first->stop()));
    harness.settle();
    EXPECT_FALSE(record(den));

    pick(den);
    const auto second = record(den)->session;
    pick(den);
    // The pick before ended the second session; this one starts the third right away, before the
    // loop has settled.
    pick(den);
    const auto third = record(den)->session;
    // Gives a late notice of the second session's end its chance to arrive. It must not take away
    // the record that now belongs to the third.
    harness.settle();
    ASSERT_TRUE(record(den));
    EXPECT_EQ(record(den)->session, third);
    EXPECT_NE(third, second);
    EXPECT_EQ(second->status(), Status::ended);
}

TEST_F(ModelListeningTest, TheVolumeSliderSendsOneChangeWhenLetGoAndReadsTheVolumeBack) {
    den_->setVolume(20, false);
    // Brings the television's 20 into the model, so the drag starts from a known volume.
    harness.run(model().refreshVolume(den));
    std::vector<std::int64_t> shown;
    auto watching =
        model().volumeByDevice.observe([&] { shown.push_back(model().volumeByDevice->at(den.controlURL).level); });
    // Half steps are exact in binary, so the loop does reach 35. The first value, 20.5, is shown
    // as 21.
    for (double value = 20.5; value <= 35; value += 0.5)
        model().dragTelevisionVolume(value, den);
    // The observer reads with at(), which would throw when the entry is erased further down.
    watching.cancel();
    EXPECT_EQ(shown.front(), 21);
    EXPECT_EQ(shown.back(), 35);
    // Dragging changes just the shown volume; the television hears nothing until the slider is let
    // go.
    EXPECT_TRUE(den_->soundChanges().empty());
    const auto reads = den_->count("GetVolume");

    harness.run(model().releaseTelevisionVolume(den));
    EXPECT_EQ(den_->soundChanges(), std::vector<std::string>{"SetVolume 35"});
    EXPECT_EQ(den_->count("GetVolume"), reads + 1);
    EXPECT_EQ(harness.reports.of("feature"), std::vector<std::string>{"feature volume window"});

    // A refused change is reported, and the TV's own level shows again.
    den_->refuse({"SetVolume"});
    model().dragTelevisionVolume(50, den);
    harness.run(model().releaseTelevisionVolume(den));
    EXPECT_TRUE(model().error.get());
    // The drag had shown 50, so the 35 can only come from reading the television again.
    EXPECT_EQ(model().volumeByDevice->at(den.controlURL), (TelevisionVolume{35, false}));

    // The mute button mutes a TV whose volume is unknown.
    model().volumeByDevice.modify([&](auto& volumes) { volumes.erase(den.controlURL); });
    // With no known volume the toggle takes the television for unmuted and sends a mute; reading
    // back then fills the entry again.
    harness.run(model().toggleTelevisionMute(den));
    EXPECT_EQ(den_->soundChanges().back(), "SetMute 1");
    EXPECT_EQ(model().volumeByDevice->at(den.controlURL), (TelevisionVolume{35, true}));
    harness.run(model().toggleTelevisionMute(den));
    EXPECT_EQ(den_->soundChanges().back(), "SetMute 0");
}

TEST_F(ModelListeningTest, TheSleepTimerMenuSetsReplacesAndTurnsOffTheTimer) {
    const auto items = sleepTimerControl::menu(false);
    const auto now = harness.clock.wallNow();
    model().chooseSleepTimer(items[1], den);
    // The expected end is worked out from the harness's clock, not the system's, so it can be
    // compared exactly.
    EXPECT_EQ(model().sleepTimers->at(den.controlURL), SleepTimer::at(now + std::chrono::minutes(30)));
    model().chooseSleepTimer(items[4], den);
    EXPECT_EQ(model().sleepTimers->at(den.controlURL), SleepTimer::endOfVideo());
    // The last entry of the menu made with true turns the timer off; the record is removed rather
    // than set to an empty timer.
    model().chooseSleepTimer(sleepTimerControl::menu(true).back(), den);
    EXPECT_FALSE(model().sleepTimers->contains(den.controlURL));
    // Setting and replacing count as uses, turning off does not: three choices, two reports.
    EXPECT_EQ(harness.reports.of("feature"),
              (std::vector<std::string>{"feature sleepTimer window", "feature sleepTimer window"}));
}

}  // namespace
}  // namespace vistagon
