// The tray's panel and menu: the sleep timer's label, the header, progress, transport and volume, the rows, and what
// each button runs.
#include "Vistagon/Core/MenuBarPanel.h"

#include <chrono>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "Vistagon/Core/MenuBarModel.h"
#include "tests/Vistagon/Core/MprisSamples.h"

namespace vistagon {
namespace {

using namespace std::chrono_literals;
using Action = MenuBarPanel::Action;

// A fixed instant, 50 years of 365 days after the clock's epoch, so no expected text depends on
// when the tests run.
const WallTime now = WallTime() + std::chrono::hours(24 * 365 * 50);

// By default the sample is 5 s old at position 100, so a playing item stands at 105 when the panel
// is built for now.
NowPlaying::Item item(bool playing = true, std::optional<std::int64_t> duration = 3600, std::int64_t position = 100,
                      WallTime sampledAt = now - 5s) {
    return test::nowPlayingItem(sampledAt, playing, duration, position);
}

// Keeps the buttons' order, so comparing the result checks order and number as well as wording.
std::vector<std::string> texts(const std::vector<MenuBarPanel::Button>& buttons) {
    std::vector<std::string> result;
    for (const auto& button : buttons)
        result.push_back(button.text);
    return result;
}

TEST(MenuBarPanel, SleepTimerLabelRoundsMinutesUpAndNeverBelowOne) {
    EXPECT_EQ(MenuBarModel::sleepTimerLabel(SleepTimer::endOfVideo(), now), "End");
    // Any started minute counts as a whole one: 60 s is still 1 min, 61 s is 2 min, and 30 min and
    // 1 s is 31 min. A timer that ended 5 min ago still shows 1 min, not a negative number.
    const std::vector<std::pair<std::chrono::seconds, const char*>> cases{
        {59s, "1 min"}, {60s, "1 min"}, {61s, "2 min"}, {30min + 1s, "31 min"}, {-5min, "1 min"}, {90s, "2 min"},
    };
    for (const auto& [ahead, text] : cases)
        EXPECT_EQ(MenuBarModel::sleepTimerLabel(SleepTimer::at(now + ahead), now), text) << ahead.count();
    // The label depends on the time passed in: 90 s ahead would be 2 min, but 30 s later only 60 s
    // are left.
    EXPECT_EQ(MenuBarModel::sleepTimerLabel(SleepTimer::at(now + 90s), now + 30s), "1 min") << "30 s later";
}

TEST(MenuBarPanel, WithoutAnItemOnlyTheHeaderAndThreeRows) {
    MenuBarModel model;
    // Everything else that the volume and library rows need is supplied, so only the missing item
    // can keep them away.
    model.openLibrary = [] {};
    model.supportsVolume.set(true);
    model.changeVolume = [](std::int64_t) {};
    const auto panel = menuBarPanel(model, now);
    EXPECT_EQ(panel.nothingPlaying, "Nothing is playing from Vistagon");
    EXPECT_FALSE(panel.nowPlaying);
    EXPECT_FALSE(panel.volume);
    EXPECT_EQ(texts(panel.rows), (std::vector<std::string>{"Open Vistagon", "Settings…", "Quit Vistagon"}))
        << "no library row without an item, even with the closure";
}

TEST(MenuBarPanel, TheLibraryRowNeedsAnItemAndTheClosure) {
    MenuBarModel model;
    model.setItem(item());
    EXPECT_EQ(menuBarPanel(model, now).rows.size(), 3U);
    // The closure adds a fourth row, placed before Quit, which stays last.
    model.openLibrary = [] {};
    EXPECT_EQ(texts(menuBarPanel(model, now).rows),
              (std::vector<std::string>{"Open Vistagon", "Settings…", "Library…", "Quit Vistagon"}));
}

TEST(MenuBarPanel, ProgressShowsTheTimeSinceTheSampleWithinTheVideo) {
    struct Case {
        const char* what;
        NowPlaying::Item item;
        std::optional<std::int64_t> position;  // none: no progress
        const char* elapsed;
        const char* remaining;
    };
    // A playing item is at its sampled position plus the whole seconds since the sample: 100 + 5 =
    // 105, or 00:01:45, which leaves 3495 s, or 58:15. An age of 5.9 s still adds 5. The result is
    // held within the video: 105 becomes 103 when that is the length, and a sample 40 s in the
    // future adds nothing. The sign before the remaining time is the minus sign U+2212, not a
    // hyphen.
    const std::vector<Case> cases{
        {"playing, 5 s after 100 of 3600", item(), 105, "00:01:45", "\u221200:58:15"},
        {"whole seconds only", item(true, 3600, 100, now - 5900ms), 105, "00:01:45", "\u221200:58:15"},
        {"paused", item(false), 100, "00:01:40", "\u221200:58:20"},
        {"past the end", item(true, 103), 103, "00:01:43", "\u221200:00:00"},
        {"a sample from the future", item(true, 3600, 100, now + 40s), 100, "00:01:40", "\u221200:58:20"},
        {"unknown length", item(true, std::nullopt), std::nullopt, "", ""},
        {"length 0", item(true, 0), std::nullopt, "", ""},
    };
    for (const auto& [what, sample, position, elapsed, remaining] : cases) {
        MenuBarModel model;
        model.setItem(sample);
        const auto panel = menuBarPanel(model, now);
        ASSERT_TRUE(panel.nowPlaying) << what;
        EXPECT_EQ(panel.nowPlaying->transport.size(), 6U) << what << ": transport shown either way";
        const auto& progress = panel.nowPlaying->progress;
        // An unknown length and a length of 0 both mean no progress at all, not a progress of
        // zero.
        ASSERT_EQ(progress.has_value(), position.has_value()) << what;
        if (!progress)
            continue;
        EXPECT_EQ(progress->position, *position) << what;
        EXPECT_EQ(progress->elapsed, elapsed) << what;
        EXPECT_EQ(progress->remaining, remaining) << what;
    }
}

TEST(MenuBarPanel, TransportFollowsTheItemsFlags) {
    MenuBarModel model;
    auto sample = item(false);
    sample.hasPrevious = false;
    model.setItem(sample);
    // The name comes through unchanged, angle brackets included: the panel holds plain text, not
    // markup.
    model.televisionName.set("<b>Living</b> Room");
    model.setSleepTimer(SleepTimer::endOfVideo());
    auto panel = menuBarPanel(model, now);
    ASSERT_TRUE(panel.nowPlaying);
    EXPECT_EQ(panel.nowPlaying->televisionName, "<b>Living</b> Room");
    EXPECT_EQ(panel.nowPlaying->sleepTimer, "End");
    const auto& transport = panel.nowPlaying->transport;
    EXPECT_EQ(texts(transport), (std::vector<std::string>{"Previous video", "Back 10 seconds", "Resume",
                                                          "Forward 30 seconds", "Next video", "Stop"}));
    std::vector<bool> enabled;
    for (const auto& button : transport)
        enabled.push_back(button.enabled);
    // The flags follow the order of the texts above, so the first is Previous video, the only
    // button that hasPrevious turns off.
    EXPECT_EQ(enabled, (std::vector<bool>{false, true, true, true, true, true})) << "only Previous video";

    sample.hasPrevious = true;
    // Not being seekable turns off only the two skips, at places 1 and 3; pausing and changing
    // video still work.
    sample.seekable = false;
    sample.playing = true;
    model.setItem(sample);
    // The panel is a value built from the model at one moment, so a change to the model shows only
    // in a panel built after it.
    panel = menuBarPanel(model, now);
    enabled.clear();
    for (const auto& button : panel.nowPlaying->transport)
        enabled.push_back(button.enabled);
    EXPECT_EQ(enabled, (std::vector<bool>{true, false, true, false, true, true})) << "the two skips";
    EXPECT_EQ(panel.nowPlaying->transport[2].text, "Pause");
    EXPECT_EQ(panel.nowPlaying->transport[2].symbol, "pause.fill");
}

TEST(MenuBarPanel, VolumeRowNeedsSupportAndTheClosureAndShowsAKnownLevel) {
    MenuBarModel model;
    model.setItem(item());
    model.supportsVolume.set(true);
    // Support alone is not enough: without the closure the buttons would have nothing to run, so
    // the row is left out.
    EXPECT_FALSE(menuBarPanel(model, now).volume) << "no changeVolume";
    model.changeVolume = [](std::int64_t) {};
    auto volume = menuBarPanel(model, now).volume;
    ASSERT_TRUE(volume);
    EXPECT_FALSE(volume->level) << "no number without a level";
    EXPECT_EQ(texts(volume->buttons), (std::vector<std::string>{"Mute", "Volume down", "Volume up"}));
    EXPECT_TRUE(volume->buttons[2].repeats);
    // Zero is a known level and must show as "0"; only an unset level leaves the number out.
    model.volumeLevel.set(0);
    model.muted.set(true);
    volume = menuBarPanel(model, now).volume;
    EXPECT_EQ(volume->level, "0");
    EXPECT_EQ(volume->buttons[0].text, "Unmute");
    EXPECT_EQ(volume->buttons[0].symbol, "speaker.slash.fill");
    EXPECT_TRUE(volume->buttons[0].highlighted);
    // Losing support hides the row although the closure, the level and the muted flag are all
    // still set.
    model.supportsVolume.set(false);
    EXPECT_FALSE(menuBarPanel(model, now).volume);
}

TEST(MenuBarPanel, ButtonsRunTheModelsClosuresAndRowsTheirWork) {
    std::vector<std::string> calls;
    MenuBarModel model;
    // Filled by position, with the first and fifth entries left empty; a field added or moved in
    // Handlers would shift the closures after it.
    model.handlers = NowPlaying::Handlers{
        {},
        [&] { calls.push_back("toggle"); },
        [&] { calls.push_back("stop"); },
        [&](std::int64_t seconds) { calls.push_back("skip " + std::to_string(seconds)); },
        {},
        [&] { calls.push_back("previous"); },
        [&] { calls.push_back("next"); },
    };
    model.changeVolume = [&](std::int64_t step) { calls.push_back("volume " + std::to_string(step)); };
    model.toggleMute = [&] { calls.push_back("mute"); };
    model.openLibrary = [&] { calls.push_back("library"); };
    const MenuBarPanel::RowWork rows{[&] { calls.push_back("main"); }, [&] { calls.push_back("settings"); },
                                     [&] { calls.push_back("quit"); }};
    for (const auto action :
         {Action::previous, Action::back, Action::playPause, Action::forward, Action::next, Action::stop, Action::mute,
          Action::volumeDown, Action::volumeUp, Action::openMain, Action::settings, Action::library, Action::quit})
        MenuBarPanel::perform(action, model, rows);
    // Thirteen actions give fourteen calls, because the library row opens the main window before
    // it runs openLibrary; that is the second "main". The skips are 10 s back and 30 s forward,
    // and a volume button moves by one step.
    EXPECT_EQ(calls,
              (std::vector<std::string>{"previous", "skip -10", "toggle", "skip 30", "next", "stop", "mute",
                                        "volume -1", "volume 1", "main", "settings", "main", "library", "quit"}));

    MenuBarModel empty;
    // An empty std::function throws when called, so perform has to test each closure first.
    for (const auto action : {Action::playPause, Action::mute, Action::volumeUp, Action::library, Action::quit})
        MenuBarPanel::perform(action, empty, {});  // nothing set: nothing happens, nothing breaks
}

TEST(MenuBarPanel, ThePanelOpensByTheIconElseAtThePointerAndStaysOnScreen) {
    using Point = PanelPlacement::Point;
    const PanelPlacement::Rect screen{0, 0, 1280, 800};
    struct Case {
        const char* what;
        std::optional<PanelPlacement::Rect> icon;
        Point pointer;
        Point expected;
    };
    // The panel is 300 by 400 on a 1280 by 800 screen. Above the bottom icon its top is 776 - 400
    // = 376. At the right edge its left side is pulled in to 1280 - 300 = 980, and a pointer low
    // on the right gives 980 and 800 - 400 = 400. In the icon cases the pointer is at 5, 5, so
    // using it by mistake would show.
    const std::vector<Case> cases{
        {"icon in a top bar: below it", PanelPlacement::Rect{900, 0, 24, 24}, {5, 5}, {900, 24}},
        {"icon in a bottom bar: above it", PanelPlacement::Rect{900, 776, 24, 24}, {5, 5}, {900, 376}},
        {"icon at the right edge: pulled in", PanelPlacement::Rect{1270, 0, 10, 24}, {5, 5}, {980, 24}},
        {"no icon place: at the pointer", std::nullopt, {100, 200}, {100, 200}},
        {"an empty icon place counts as none", PanelPlacement::Rect{0, 0, 0, 0}, {1200, 700}, {980, 400}},
    };
    for (const auto& [what, icon, pointer, expected] : cases)
        EXPECT_EQ(PanelPlacement::place(icon, pointer, screen, 300, 400), expected) << what;
}

}  // namespace
}  // namespace vistagon
