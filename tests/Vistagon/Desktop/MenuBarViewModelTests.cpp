// The tray's view model: each field's signal only on a real change, the panel as QML reads it, and the buttons.
#include "Vistagon/Desktop/MenuBarViewModel.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QSignalSpy>
#include <QVariantList>

#include "Vistagon/Core/MenuBarModel.h"
#include "tests/Vistagon/Core/MprisSamples.h"
#include "tests/Vistagon/Desktop/DesktopTestSupport.h"
#include "tests/fakes/ManualClock.h"

namespace vistagon {
namespace {

using namespace std::chrono_literals;

// Feeds a MenuBarModel by hand and checks the view model's signals, the panel map that QML reads
// and the work that a press starts. No display is needed, since signals are counted with spies and
// methods are called directly. Time stands still until a test advances the clock, and the panel
// follows it when refresh is called.
class MenuBarViewModelTest : public test::CoreApplicationTest {
protected:
    // A playing item of one hour, sampled now at 100 seconds. Two calls without a clock step
    // between them give equal items.
    NowPlaying::Item item() const { return test::nowPlayingItem(clock.wallNow(), true, 3600); }

    test::ManualClock clock;
    MenuBarModel model;
};

TEST_F(MenuBarViewModelTest, EachFieldSignalsOnlyARealChange) {
    MenuBarViewModel viewModel(model, clock);
    QSignalSpy items(&viewModel, &MenuBarViewModel::itemChanged);
    QSignalSpy name(&viewModel, &MenuBarViewModel::televisionNameChanged);
    QSignalSpy supports(&viewModel, &MenuBarViewModel::supportsVolumeChanged);
    QSignalSpy level(&viewModel, &MenuBarViewModel::volumeLevelChanged);
    QSignalSpy muted(&viewModel, &MenuBarViewModel::mutedChanged);
    QSignalSpy timer(&viewModel, &MenuBarViewModel::sleepTimerChanged);
    // The order is item, name, volume support, level, mute, timer; the expected lists below are
    // read in that order.
    const auto counts = [&] {
        return std::vector<qsizetype>{items.count(), name.count(),  supports.count(),
                                      level.count(), muted.count(), timer.count()};
    };

    model.setItem(item());
    model.setSleepTimer(SleepTimer::at(clock.wallNow() + 10min));
    EXPECT_EQ(counts(), (std::vector<qsizetype>{1, 0, 0, 0, 0, 1}));
    model.setItem(item());
    model.setSleepTimer(SleepTimer::at(clock.wallNow() + 10min));
    // The empty name and the missing level are what the model starts with, so setting them changes
    // nothing.
    model.televisionName.set("");
    model.volumeLevel.set(std::nullopt);
    EXPECT_EQ(counts(), (std::vector<qsizetype>{1, 0, 0, 0, 0, 1})) << "equal values";

    auto moved = item();
    moved.position = 102;
    model.setItem(moved);
    EXPECT_EQ(counts(), (std::vector<qsizetype>{2, 0, 0, 0, 0, 1})) << "a new position: the item only";

    // A level of 0 is a real volume, distinct from no level at all.
    model.volumeLevel.set(0);
    model.volumeLevel.set(std::nullopt);
    EXPECT_EQ(level.count(), 2) << "none to 0 and back are changes";
    model.televisionName.set("Living Room");
    model.supportsVolume.set(true);
    model.muted.set(true);
    EXPECT_EQ(counts(), (std::vector<qsizetype>{2, 1, 1, 2, 1, 1}));
}

TEST_F(MenuBarViewModelTest, ThePanelRunsOnWithTheClockAndTellsOnlyOfAChange) {
    MenuBarViewModel viewModel(model, clock);
    EXPECT_FALSE(viewModel.panel()[QStringLiteral("hasItem")].toBool());
    QSignalSpy changed(&viewModel, &MenuBarViewModel::panelChanged);
    model.setItem(item());
    ASSERT_EQ(changed.count(), 1);
    auto panel = viewModel.panel();
    EXPECT_EQ(panel[QStringLiteral("title")].toString(), QStringLiteral("Film"));
    EXPECT_EQ(panel[QStringLiteral("elapsed")].toString(), QStringLiteral("00:01:40"));
    EXPECT_EQ(panel[QStringLiteral("transport")].toList().size(), 6);
    EXPECT_EQ(panel[QStringLiteral("rows")].toList().size(), 3);
    // A refresh is compared with the panel last shown, so without a clock step it stays silent.
    viewModel.refresh();
    EXPECT_EQ(changed.count(), 1) << "the same second";
    // The position goes from 100 to 105 seconds, shown as 00:01:45, and 3600 less 105 leaves 3495
    // seconds, or 58:15.
    clock.advance(5s);
    viewModel.refresh();
    EXPECT_EQ(changed.count(), 2);
    EXPECT_EQ(viewModel.panel()[QStringLiteral("elapsed")].toString(), QStringLiteral("00:01:45"));
    EXPECT_EQ(viewModel.panel()[QStringLiteral("remaining")].toString(), QStringLiteral("\u221200:58:15"));
}

TEST_F(MenuBarViewModelTest, RowsCloseThePanelFirstAndButtonsDoNot) {
    std::vector<std::string> calls;
    model.setItem(item());
    // The handlers start empty and one is filled in, so a press that went to another handler would
    // record nothing.
    model.handlers = NowPlaying::Handlers{};
    model.handlers->togglePlayPause = [&] { calls.push_back("toggle"); };
    model.refreshVolume = [&] { calls.push_back("refresh volume"); };
    MenuBarViewModel viewModel(model, clock);
    // The middle row has no work, and the test does not press it.
    viewModel.setRowWork({[&] { calls.push_back("main"); }, {}, [&] { calls.push_back("quit"); }});
    viewModel.setBeforeRow([&] { calls.push_back("close"); });
    viewModel.press(static_cast<int>(MenuBarPanel::Action::playPause));
    viewModel.press(static_cast<int>(MenuBarPanel::Action::openMain));
    viewModel.press(static_cast<int>(MenuBarPanel::Action::quit));
    // Numbers outside the known actions are ignored: they neither close the panel nor run
    // anything.
    viewModel.press(-1);
    viewModel.press(99);
    viewModel.volumeRowShown();  // no volume row: no read
    // One list records everything in order, which is how "close" is seen to come before a row's
    // work and not at all for the play button.
    EXPECT_EQ(calls, (std::vector<std::string>{"toggle", "close", "main", "close", "quit"}));
}

}  // namespace
}  // namespace vistagon
