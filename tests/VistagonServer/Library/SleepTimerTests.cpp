/*
 * Checks when a sleep timer falls due and what follows when a video ends. A timer holds either a
 * moment or the end of the current video; the first kind answers through isDue, while the second
 * takes effect only in FinishedVideoAction::after. All times are offsets from one fixed start, so
 * no test depends on the real clock.
 */
#include "VistagonServer/Library/FinishedVideoAction.h"
#include "VistagonServer/Library/SleepTimer.h"

#include <gtest/gtest.h>

namespace vistagon {
namespace {

using namespace std::chrono_literals;
using Date = SleepTimer::Date;

const Date start = Date(std::chrono::seconds(1'800'000'000));

TEST(SleepTimer, presets) { EXPECT_EQ(SleepTimer::presetMinutes, (std::array<std::int64_t, 4>{15, 30, 60, 90})); }

TEST(SleepTimer, minutesAreClampedIntoOneDay) {
    // Anything below 1 becomes one minute and anything above 1440 becomes 24 hours. The two INT64
    // extremes need the clamp to come before the time arithmetic, which would overflow otherwise.
    const std::vector<std::pair<std::int64_t, std::chrono::minutes>> cases{
        {0, 1min}, {-5, 1min}, {1, 1min}, {90, 90min}, {1440, 24h}, {1441, 24h}, {INT64_MAX, 24h}, {INT64_MIN, 1min},
    };
    for (const auto& [minutes, after] : cases)
        EXPECT_EQ(SleepTimer::minutes(minutes, start), SleepTimer::at(start + after)) << minutes;
}

TEST(SleepTimer, dueAtItsMomentAndAfter) {
    const auto timer = SleepTimer::minutes(30, start);
    const auto moment = start + 30min;
    EXPECT_FALSE(timer.isDue(moment - 1s));
    // The moment itself counts as due, so the comparison includes equality.
    EXPECT_TRUE(timer.isDue(moment));
    EXPECT_TRUE(timer.isDue(moment + 1h));
    // An end-of-video timer has no moment, so no amount of elapsed time makes it due.
    EXPECT_FALSE(SleepTimer::endOfVideo().isDue(moment + 1000h));
}

TEST(SleepTimer, equality) {
    EXPECT_EQ(SleepTimer::at(start), SleepTimer::at(start));
    EXPECT_NE(SleepTimer::at(start), SleepTimer::at(start + 1s));
    EXPECT_NE(SleepTimer::at(start), SleepTimer::endOfVideo());
    EXPECT_EQ(SleepTimer::endOfVideo(), SleepTimer::endOfVideo());
}

TEST(FinishedVideoAction, firstRuleThatHoldsDecides) {
    const auto next = NextVideo::library("/Movies/Show S01E02.mkv");
    const auto endOfVideo = SleepTimer::endOfVideo();
    // The moment lies an hour before start, yet after() is given no current time, so such a timer
    // does not stop playback when a video ends.
    const auto past = SleepTimer::at(start - 1h);
    struct Case {
        const char* name;
        bool slideshow;
        std::optional<SleepTimer> timer;
        std::optional<NextVideo> next;
        FinishedVideoAction expected;
    };
    // The rules apply in this order: slideshow, end-of-video timer, next video, nothing. The first
    // row meets three of them at once and must still continue the slideshow.
    const std::vector<Case> cases{
        {"slideshow wins over the timer", true, endOfVideo, next, FinishedVideoAction::continueSlideshow()},
        {"slideshow with nothing next", true, std::nullopt, std::nullopt, FinishedVideoAction::continueSlideshow()},
        {"end-of-video timer stops", false, endOfVideo, next, FinishedVideoAction::stopForSleepTimer()},
        {"end-of-video timer, nothing next", false, endOfVideo, std::nullopt, FinishedVideoAction::stopForSleepTimer()},
        {"timer at a past moment plays on", false, past, next, FinishedVideoAction::play(next)},
        {"up next plays", false, std::nullopt, NextVideo::upNext(), FinishedVideoAction::play(NextVideo::upNext())},
        {"nothing next", false, std::nullopt, std::nullopt, FinishedVideoAction::nothing()},
    };
    for (const auto& test : cases)
        EXPECT_EQ(FinishedVideoAction::after(test.slideshow, test.timer, test.next), test.expected) << test.name;
}

TEST(FinishedVideoAction, equalityLooksAtTheNextVideo) {
    EXPECT_EQ(FinishedVideoAction::play(NextVideo::library("/a.mkv")),
              FinishedVideoAction::play(NextVideo::library("/a.mkv")));
    // Both actions are of the same kind here, so only the file's path can make them differ.
    EXPECT_NE(FinishedVideoAction::play(NextVideo::library("/a.mkv")),
              FinishedVideoAction::play(NextVideo::library("/b.mkv")));
    EXPECT_NE(FinishedVideoAction::play(NextVideo::upNext()), FinishedVideoAction::nothing());
}

}  // namespace
}  // namespace vistagon
