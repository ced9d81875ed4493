// The tray's panel and menu on a real display, used as a person does: where the panel opens, what it shows, that a
// row closes it before its work, that it goes when it loses the focus, and that a held volume button repeats; and the
// icon in trayer's tray, whose clicks open them.
#include "Vistagon/Desktop/TrayPanel.h"

#include <gtest/gtest.h>

#include <QAction>
#include <QIcon>
#include <QMenu>
#include <QQuickItem>
#include <QQuickWindow>
#include <QScreen>
#include <QSystemTrayIcon>

#include "Vistagon/Core/MenuBarModel.h"
#include "Vistagon/Desktop/MenuBarViewModel.h"
#include "Vistagon/Desktop/TrayIcon.h"
#include "tests/Vistagon/Desktop/DesktopTestSupport.h"
#include "tests/fakes/ManualClock.h"
#include "tests/support/TestSupport.h"

namespace vistagon {
namespace {

using namespace std::chrono_literals;
using Action = MenuBarPanel::Action;

class TrayPanelOnDisplay : public test::OnDisplayTest {
protected:
    void SetUp() override {
        test::OnDisplayTest::SetUp();
        ::setenv("QT_QUICK_CONTROLS_STYLE", "Basic", 1);
        QIcon::setThemeName(QStringLiteral("Adwaita"));
        viewModel.setRowWork({[this] { calls.push_back(closedFirst() + "main"); },
                              [this] { calls.push_back(closedFirst() + "settings"); },
                              [this] { calls.push_back(closedFirst() + "quit"); }});
    }

    void TearDown() override {
        test::OnDisplayTest::TearDown();
        // A picture's texture is freed by a job of its window's next frame: the pictures go while the window is on
        // screen, before the window.
        if (auto* window = panel.window()) {
            window->show();
            test::DisplayApplication::processUntil([window] { return window->isExposed(); });
            qDeleteAll(window->contentItem()->childItems());
            // A Repeater's items go later.
            QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
            test::DisplayApplication::processUntil([] { return false; }, 200ms);
            // Hidden before it goes, so that its clock stops while the window is whole.
            window->hide();
            test::DisplayApplication::processUntil([] { return false; }, 100ms);
        }
        made.reset();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }

    std::string closedFirst() const {
        return !panel.window() || !panel.window()->isVisible() ? "" : "(panel still open) ";
    }

    void play() {
        NowPlaying::Item item;
        item.device = "http://192.0.2.1:1400/control";
        item.title = "<b>Caf\xE9</b> & a title long enough to need a second line in a panel of three hundred pixels";
        item.duration = 3600;
        item.position = 100;
        item.sampledAt = clock.wallNow() - 5s;
        item.playing = true;
        item.seekable = true;
        item.hasNext = true;
        model.setItem(item);
        model.televisionName.set("<i>Living</i> Room");
        model.setSleepTimer(SleepTimer::at(clock.wallNow() + 90s));
        model.supportsVolume.set(true);
        model.volumeLevel.set(25);
        model.handlers = NowPlaying::Handlers{};
        model.handlers->togglePlayPause = [this] { calls.push_back("toggle"); };
        model.changeVolume = [this](std::int64_t step) { calls.push_back("volume " + std::to_string(step)); };
        model.openLibrary = [this] { calls.push_back("library"); };
    }

    static bool shown(QQuickWindow* window) {
        return test::DisplayApplication::processUntil(
            [window] { return window != nullptr && window->isExposed() && window->isActive(); });
    }

    /// For a person to look at.
    static void screenshot(const std::string& name) {
        application->screenshot(test::binaryFolder() / "screenshots" / ("tray-" + name + ".png"));
    }

    /// An item on screen by its name, through the visual tree (a Repeater's items are no children of its own).
    QQuickItem* named(const char* name) const {
        const std::function<QQuickItem*(QQuickItem*)> search = [&](QQuickItem* item) -> QQuickItem* {
            if (item->objectName() == QLatin1String(name))
                return item;
            for (auto* child : item->childItems())
                if (auto* found = search(child))
                    return found;
            return nullptr;
        };
        return search(panel.window()->contentItem());
    }

    /// Holds the mouse button down on an item of the panel for `held`, from xdotool, while the panel works on.
    void hold(const QQuickItem* item, std::chrono::milliseconds held) {
        ASSERT_NE(item, nullptr);
        const auto centre = item->mapToGlobal(QPointF(item->width() / 2, item->height() / 2)).toPoint();
        xdotoolLater({"mousemove", std::to_string(centre.x()), std::to_string(centre.y()), "mousedown", "1", "sleep",
                      std::to_string(held.count() / 1000.0), "mouseup", "1"});
        test::DisplayApplication::processUntil([] { return false; }, held + 1s);
        joinHelpers();
    }

    /// Clicks the middle of an item of the panel, from xdotool.
    void click(QQuickItem* item) {
        ASSERT_NE(item, nullptr);
        const auto centre = item->mapToGlobal(QPointF(item->width() / 2, item->height() / 2)).toPoint();
        xdotoolLater({"mousemove", std::to_string(centre.x()), std::to_string(centre.y()), "click", "1"});
    }

    test::ManualClock clock;
    MenuBarModel model;
    MenuBarViewModel viewModel{model, clock};
    std::unique_ptr<TrayPanel> made = std::make_unique<TrayPanel>(viewModel);
    TrayPanel& panel = *made;
    std::vector<std::string> calls;
};

TEST_F(TrayPanelOnDisplay, ThePanelOpensByTheIconAndShowsWhatPlays) {
    play();
    panel.open(QRect(600, 0, 24, 24));
    ASSERT_TRUE(shown(panel.window()));
    EXPECT_EQ(panel.window()->width(), 300);
    EXPECT_EQ(panel.window()->position(), QPoint(600, 24)) << "below an icon at the top";
    EXPECT_EQ(named("televisionName")->property("text").toString(), QStringLiteral("<i>Living</i> Room"));
    EXPECT_EQ(named("title")->property("textFormat").toInt(), Qt::PlainText);
    EXPECT_EQ(named("sleepTimer")->property("text").toString(), QStringLiteral("2 min"));
    EXPECT_EQ(named("elapsed")->property("text").toString(), QStringLiteral("00:01:45"));
    EXPECT_EQ(named("volumeLevel")->property("text").toString(), QStringLiteral("25"));
    EXPECT_FALSE(named("button0")->property("enabled").toBool()) << "no previous video";
    // The panel grew while hidden (the item came before it opened): its background still reaches the last row.
    EXPECT_EQ(named("background")->height(), panel.window()->height());
    screenshot("playing");

    // The time runs on while it is open.
    clock.advance(30s);
    ASSERT_TRUE(test::DisplayApplication::processUntil(
        [&] { return named("elapsed")->property("text").toString() == QStringLiteral("00:02:15"); }, 5s));
    EXPECT_EQ(named("sleepTimer")->property("text").toString(), QStringLiteral("1 min"));

    click(named("button2"));
    ASSERT_TRUE(test::DisplayApplication::processUntil([&] { return !calls.empty(); }));
    joinHelpers();
    EXPECT_EQ(calls, std::vector<std::string>{"toggle"});
    EXPECT_TRUE(panel.window()->isVisible()) << "transport keeps the panel open";

    // Held down, Volume up repeats.
    hold(named("button8"), 1500ms);
    const auto ups = std::count(calls.begin(), calls.end(), "volume 1");
    EXPECT_GE(ups, 3) << "repeated while held";

    // A row closes the panel before its work.
    click(named("button11"));
    ASSERT_TRUE(test::DisplayApplication::processUntil([&] { return calls.back() == "library"; }));
    joinHelpers();
    EXPECT_EQ(calls[calls.size() - 2], "main") << "the main window first";
    EXPECT_FALSE(panel.window()->isVisible());
}

TEST_F(TrayPanelOnDisplay, NothingPlayingAtThePointerAndGoneWhenTheFocusGoes) {
    xdotoolLater({"mousemove", "200", "150"});
    joinHelpers();
    panel.open(std::nullopt);
    ASSERT_TRUE(shown(panel.window()));
    EXPECT_EQ(panel.window()->position(), QPoint(200, 150));
    EXPECT_EQ(named("nothingPlaying")->property("text").toString(), QStringLiteral("Nothing is playing from Vistagon"));
    EXPECT_EQ(named("button11"), nullptr) << "no library row";
    screenshot("nothing");

    QWindow other;
    other.setGeometry(700, 500, 100, 100);
    other.show();
    other.requestActivate();
    EXPECT_TRUE(test::DisplayApplication::processUntil([&] { return !panel.window()->isVisible(); }))
        << "hidden on focus loss";
}

TEST_F(TrayPanelOnDisplay, TheMenuHasTheSameRows) {
    const auto texts = [&] {
        std::vector<std::string> result;
        for (auto* action : panel.menu()->actions())
            if (!action->isSeparator())
                result.push_back(action->text().toStdString() + (action->isEnabled() ? "" : " (off)"));
        return result;
    };
    EXPECT_EQ(texts(), (std::vector<std::string>{"Nothing is playing from Vistagon (off)", "Open Vistagon", "Settings…",
                                                 "Quit Vistagon"}));
    // Opening it (a right click) brings it up to date, the closures the model does not observe included.
    play();
    // Opened while the panel is, the menu takes its place: the panel would close it on losing the focus.
    panel.open(QRect(600, 0, 24, 24));
    ASSERT_TRUE(shown(panel.window()));
    panel.menu()->popup(QPoint(300, 100));
    ASSERT_TRUE(test::DisplayApplication::processUntil([&] { return panel.menu()->isVisible(); }));
    EXPECT_FALSE(panel.window()->isVisible());
    EXPECT_EQ(
        texts(),
        (std::vector<std::string>{
            "<b>Caf\uFFFD</b> && a title long enough to need a second line in a panel of three hundred pixels (off)",
            "<i>Living</i> Room · 2 min (off)", "00:01:45  \u221200:58:15 (off)", "Previous video (off)",
            "Back 10 seconds", "Pause", "Forward 30 seconds", "Next video", "Stop", "TV volume 25 (off)", "Mute",
            "Volume down", "Volume up", "Open Vistagon", "Settings…", "Library…", "Quit Vistagon"}));
    test::DisplayApplication::processUntil([] { return false; }, 300ms);
    screenshot("menu");
    panel.menu()->findChild<QAction*>(QStringLiteral("action8"))->trigger();
    panel.menu()->findChild<QAction*>(QStringLiteral("action12"))->trigger();
    EXPECT_EQ(calls, (std::vector<std::string>{"volume 1", "quit"}));
    panel.menu()->hide();
}

TEST_F(TrayPanelOnDisplay, InTrayersTrayTheIconOpensThePanelAndTheMenu) {
    ASSERT_TRUE(test::haveProgram("trayer")) << "trayer is installed by scripts/install-dependencies";
    test::TemporaryFolder folder;
    // No session bus: Qt would rather hand its icon to a desktop's status notifier there.
    const test::ScopedEnvironment noBus("DBUS_SESSION_BUS_ADDRESS", "unix:path=" + (folder / "no-bus").string());
    const auto trayer = test::startTrayer(application->display(), folder / "trayer");
    ASSERT_TRUE(test::DisplayApplication::processUntil([] { return QSystemTrayIcon::isSystemTrayAvailable(); }))
        << trayer->standardError();
    play();
    TrayIcon icon;
    icon.setMenu(panel.menu());
    std::vector<QRect> clicks;
    QObject::connect(&icon, &TrayIcon::clicked, [&](const QRect& place) {
        clicks.push_back(place);
        panel.open(place);
    });
    ASSERT_TRUE(icon.isVisible());
    std::optional<QPoint> centre;
    ASSERT_TRUE(test::DisplayApplication::processUntil([&] {
        centre = test::trayerIconCentre(application->display());
        return centre.has_value();
    })) << "trayer holds the icon";
    const auto x = std::to_string(centre->x());
    const auto y = std::to_string(centre->y());

    // The host sizes itself for the icon a moment before the icon's own window is there to take a click.
    for (int attempt = 0; attempt < 10 && clicks.empty(); ++attempt) {
        xdotoolLater({"mousemove", x, y, "click", "1"});
        test::DisplayApplication::processUntil([&] { return !clicks.empty(); }, 1s);
        joinHelpers();
    }
    ASSERT_EQ(clicks.size(), 1U) << "a left click";
    ASSERT_TRUE(shown(panel.window()));
    EXPECT_TRUE(clicks.front().contains(*centre)) << "the host told the icon's place";
    EXPECT_EQ(panel.window()->y(), clicks.front().bottom() + 1) << "below the icon";
    EXPECT_LE(panel.window()->x() + panel.window()->width(), QGuiApplication::primaryScreen()->geometry().right() + 1)
        << "on the screen";
    EXPECT_EQ(panel.menu()->isVisible(), false);
    screenshot("trayer-panel");
    hold(named("button8"), 1200ms);
    EXPECT_GE(std::count(calls.begin(), calls.end(), "volume 1"), 3) << "repeated while held";

    // A right click while the panel is open shows the menu in its place, whose last row quits.
    xdotoolLater({"mousemove", x, y, "click", "3"});
    ASSERT_TRUE(test::DisplayApplication::processUntil([&] { return panel.menu()->isVisible(); }));
    joinHelpers();
    test::DisplayApplication::processUntil([] { return false; }, 300ms);
    EXPECT_TRUE(panel.menu()->isVisible()) << "the menu stays open";
    EXPECT_FALSE(panel.window()->isVisible()) << "and the panel made way for it";
    screenshot("trayer-menu");
    xdotoolLater({"key", "Up", "Return"});
    ASSERT_TRUE(test::DisplayApplication::processUntil([&] {
        return std::any_of(calls.begin(), calls.end(), [](const std::string& call) { return call.ends_with("quit"); });
    }));
    joinHelpers();
    EXPECT_EQ(calls.back(), "quit");
    EXPECT_EQ(clicks.size(), 1U) << "a right click is no left one";
}

}  // namespace
}  // namespace vistagon
