// The intents on the manual clock: the readiness wait, the action each calls with its argument, the sleep timer's
// moment and the choices.
#include "Vistagon/Core/Intents/Intents.h"

#include <gtest/gtest.h>

#include "Vistagon/Core/Intents/IntentActions.h"
#include "Vistagon/Core/Intents/IntentFailure.h"
#include "tests/Vistagon/Core/ModelHarness.h"

namespace vistagon {
namespace {

using namespace std::chrono_literals;
using Transport = IntentActions::Transport;

/// Actions that note each call and answer a sentence naming it.
class IntentsTest : public testing::Test {
protected:
    // Every action set here goes through answer(), so a test can compare a call and its argument
    // as one text. Until this runs the actions are empty, which is what the intents wait on;
    // installAfter() uses that to make them appear in the middle of a wait.
    void install() {
        actions.play = [this](std::filesystem::path file) { return answer("play " + file.string()); };
        actions.continueWatching = [this] { return answer("continue"); };
        // The enumerator is noted as its number. The table below expects 0 for pause or resume, 1
        // for stop and 2 for the next video.
        actions.transport = [this](Transport transport) {
            return answer("transport " + std::to_string(static_cast<int>(transport)));
        };
        actions.setVolume = [this](std::int64_t level) { return answer("volume " + std::to_string(level)); };
        // No timer reads "off", a timer with a date reads as the whole seconds from the clock's
        // present moment to that date, and a timer without a date reads "end". The distance is
        // measured when the action is called, so 30 minutes ahead of that moment gives "sleep
        // 1800".
        actions.setSleepTimer = [this](std::optional<SleepTimer> timer) {
            std::string text = "sleep ";
            if (!timer)
                text += "off";
            else if (const auto* date = timer->date())
                text += std::to_string(
                    std::chrono::duration_cast<std::chrono::seconds>(*date - harness.clock.wallNow()).count());
            else
                text += "end";
            return answer(text);
        };
    }

    // The text is taken by value because this is a coroutine: its body runs only once awaited,
    // when a reference to the caller's temporary would no longer be valid.
    asio::awaitable<std::string> answer(std::string call) {
        calls.push_back(call);
        calledAt.push_back(harness.clock.now());
        co_return "Did " + call + ".";
    }

    /// Installs the actions after `delay` on the clock.
    asio::awaitable<void> installAfter(Clock::Duration delay) {
        // The sleep comes first, so an intent that tests for the actions before the delay is over
        // finds none.
        co_await harness.clock.sleep(delay);
        install();
    }

    // Runs the intent's coroutine to its end on the harness and gives back its sentence. A failure
    // thrown inside comes out of this call, which the tests of failures rely on.
    template <typename Intent>
    std::string perform(const Intent& intent) {
        return harness.run(intent.perform(actions, harness.clock));
    }

    test::ModelHarness harness;
    IntentActions actions;
    std::vector<std::string> calls;
    // Grows together with calls: the entry at an index is the moment of the call at the same
    // index.
    std::vector<Clock::Instant> calledAt;
};

TEST_F(IntentsTest, EachIntentCallsItsActionWithItsArgumentAndAnswersItsSentence) {
    install();
    const auto start = harness.clock.now();
    // The intents have different types, so each case wraps its run in a function that returns the
    // sentence, and one loop can go through them all.
    struct Case {
        std::function<std::string()> perform;
        std::string call;
    };
    const std::vector<Case> cases = {
        {[&] {
             return perform(PlayVideoIntent{VideoEntity{"/lib/Show/Show.S01E02.mkv", "Show S01E02", "Show"}});
         },
         "play /lib/Show/Show.S01E02.mkv"},
        // The id's lossless form is turned back into the file's bytes.
        {[&] {
             // The %E9 of the id becomes the single byte E9 in the path. The title's replacement
             // character plays no part in finding the file.
             return perform(PlayVideoIntent{VideoEntity{"file:///lib/Caf%E9.mkv", "Caf\uFFFD", ""}});
         },
         "play /lib/Caf\xe9.mkv"},
        // Without a video the action gets no path, which names no library file.
        {[&] { return perform(PlayVideoIntent{}); }, "play "},
        {[&] { return perform(ContinueWatchingIntent{}); }, "continue"},
        {[&] { return perform(PlayNextVideoIntent{}); }, "transport 2"},
        {[&] { return perform(PauseResumeIntent{}); }, "transport 0"},
        {[&] { return perform(StopTVIntent{}); }, "transport 1"},
        // Passed on as given; the action clamps what it sends.
        {[&] { return perform(SetTVVolumeIntent{150}); }, "volume 150"},
        {[&] { return perform(SetSleepTimerIntent{}); }, "sleep 1800"},
        {[&] { return perform(SetSleepTimerIntent{SleepTimerChoice::ninety}); }, "sleep 5400"},
        {[&] { return perform(SetSleepTimerIntent{SleepTimerChoice::endOfVideo}); }, "sleep end"},
        {[&] { return perform(SetSleepTimerIntent{SleepTimerChoice::off}); }, "sleep off"},
    };
    for (const auto& [run, call] : cases) {
        EXPECT_EQ(run(), "Did " + call + ".");
        EXPECT_EQ(calls.back(), call);
    }
    // As many calls as cases means that no intent called its action twice or called a second
    // action besides its own.
    EXPECT_EQ(calls.size(), cases.size());
    // Installed before: no wait at all.
    EXPECT_EQ(harness.clock.now(), start);
}

TEST_F(IntentsTest, ActionsInstalledAfterThreeSecondsRunAtTheNextTestAndTheTimerCountsFromThen) {
    const auto start = harness.clock.now();
    // The tests come every 250 ms, so 3.1 s falls between the one at 3 s, which finds nothing, and
    // the one at 3.25 s.
    harness.start(installAfter(3100ms));
    // A timer counted from the start of the wait would end 3.25 s sooner and read "sleep 1796", as
    // the seconds are cut to whole ones.
    EXPECT_EQ(harness.run(SetSleepTimerIntent{}.perform(actions, harness.clock), 50ms), "Did sleep 1800.");
    // Stops the test here if nothing was called, since front() needs an entry.
    ASSERT_EQ(calledAt.size(), 1u);
    // The test at 3.25 s found them; the timer is 30 minutes from that moment.
    EXPECT_EQ(calledAt.front() - start, 3250ms);
}

TEST_F(IntentsTest, WithoutActionsTheFortiethTestIsTheLastAndTheIntentSaysItIsNotReady) {
    // Either installedAfter is the delay before the actions appear, or it is empty and they never
    // do. performed tells which of the two ways out is expected.
    struct Case {
        std::optional<Clock::Duration> installedAfter;
        bool performed;
    };
    // The 40th test is at 9.75 s; the failure comes with the end of the 40th pause, at 10 s, with no test then.
    for (const auto& [installedAfter, performed] :
         std::vector<Case>{{std::nullopt, false}, {9700ms, true}, {9800ms, false}}) {
        calls.clear();
        // Empties the actions again. Those installed by the case before would otherwise be found
        // by the first test, with no wait.
        actions = IntentActions{};
        // The first test is at 0 s, so the 40th is at 39 × 250 ms = 9.75 s. Actions installed at
        // 9.7 s are still found by it; those installed at 9.8 s are not, although the intent goes
        // on waiting until 10 s.
        const auto start = harness.clock.now();
        if (installedAfter)
            harness.start(installAfter(*installedAfter));
        // Both ways out check performed, so an intent that answers where a failure is due, or
        // fails where an answer is due, is caught whichever way it goes.
        try {
            EXPECT_EQ(harness.run(ContinueWatchingIntent{}.perform(actions, harness.clock), 50ms), "Did continue.");
            EXPECT_TRUE(performed);
            EXPECT_EQ(harness.clock.now() - start, 9750ms);
        } catch (const IntentFailure& failure) {
            EXPECT_FALSE(performed);
            EXPECT_EQ(failure.message(), "Vistagon is not ready yet. Open it and try again.");
            EXPECT_EQ(harness.clock.now() - start, 10s);
            // This holds for the 9.8 s case too, where the actions are in place by the time the
            // failure comes.
            EXPECT_TRUE(calls.empty());
        }
        harness.advance(1s);
    }
}

TEST_F(IntentsTest, ACancelledWaitCallsNoAction) {
    const auto start = harness.clock.now();
    harness.start(installAfter(2s));
    // The wait is cancelled once 1 s has passed, while the actions are due only at 2 s, so the
    // intent is still waiting at that moment.
    EXPECT_THROW(harness.runCancellable(PauseResumeIntent{}.perform(actions, harness.clock),
                                        [&] { return harness.clock.now() - start >= 1s; }),
                 boost::system::system_error);
    // Goes past the installation at 2 s. That play is then set shows the actions did arrive, so
    // the empty list of calls means the cancelled intent did not come back for them.
    harness.advance(5s);
    EXPECT_TRUE(actions.play);
    EXPECT_TRUE(calls.empty());
}

TEST_F(IntentsTest, AnAbsentActionIsAnEmptyDialogAndAFailureReachesTheCallerUnchanged) {
    // Only play is set, and that is enough to end the wait: the three intents below answer an
    // empty sentence at once instead of failing as not ready.
    actions.play = [](std::filesystem::path) -> asio::awaitable<std::string> {
        throw IntentFailure("That video is not in the Vistagon library.");
        // Never reached, but it makes the lambda a coroutine. The failure is therefore thrown when
        // the action is awaited, not when it is called.
        co_return std::string();
    };
    EXPECT_EQ(perform(PauseResumeIntent{}), "");
    EXPECT_EQ(perform(SetTVVolumeIntent{40}), "");
    EXPECT_EQ(perform(SetSleepTimerIntent{}), "");
    try {
        perform(PlayVideoIntent{VideoEntity{"/elsewhere.mkv", "elsewhere", ""}});
        // Reached only when nothing was thrown; without it a missing failure would pass unnoticed.
        ADD_FAILURE() << "played";
    } catch (const IntentFailure& failure) {
        EXPECT_EQ(failure.message(), "That video is not in the Vistagon library.");
    }
}

TEST(SleepTimerChoice, SixRawValuesExactlyAndTheTimerEachStandsFor) {
    // A fixed moment, so the expected dates can be worked out: "fifteen" must give exactly this
    // moment plus 900 s.
    const SleepTimer::Date now = std::chrono::system_clock::from_time_t(1'700'000'000);
    struct Case {
        SleepTimerChoice choice;
        std::string raw;
        std::string shown;
        std::optional<SleepTimer> timer;
    };
    const std::vector<Case> cases = {
        {SleepTimerChoice::fifteen, "fifteen", "In 15 minutes", SleepTimer::at(now + 900s)},
        {SleepTimerChoice::thirty, "thirty", "In 30 minutes", SleepTimer::at(now + 1800s)},
        {SleepTimerChoice::sixty, "sixty", "In 60 minutes", SleepTimer::at(now + 3600s)},
        {SleepTimerChoice::ninety, "ninety", "In 90 minutes", SleepTimer::at(now + 5400s)},
        {SleepTimerChoice::endOfVideo, "endOfVideo", "At the end of the video", SleepTimer::endOfVideo()},
        {SleepTimerChoice::off, "off", "Off", std::nullopt},
    };
    // Checked first because the loop uses one index for both lists. It also makes a choice added
    // to one list alone stop the test.
    ASSERT_EQ(allSleepTimerChoices.size(), cases.size());
    for (std::size_t index = 0; index < cases.size(); ++index) {
        const auto& [choice, raw, shown, timer] = cases[index];
        EXPECT_EQ(allSleepTimerChoices[index], choice);
        EXPECT_EQ(rawValue(choice), raw);
        // The raw value must lead back to the same choice, so the two directions cannot drift
        // apart.
        EXPECT_EQ(sleepTimerChoice(raw), choice);
        EXPECT_EQ(displayName(choice), shown);
        EXPECT_EQ(sleepTimer(choice, now), timer) << raw;
    }
    // Near misses: other capitals, a trailing space, no text, the number of minutes and the shown
    // title. The raw value has to match exactly.
    for (const auto* other : {"Thirty", "THIRTY", "thirty ", "", "30", "endofvideo", "In 30 minutes"})
        EXPECT_EQ(sleepTimerChoice(other), std::nullopt) << other;
}

}  // namespace
}  // namespace vistagon
