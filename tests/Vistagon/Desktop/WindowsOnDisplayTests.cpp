// The windows on a real display: what the menus offer, the About window's layout, the library's shortcut and the
// stream sheet as a person types into it.
#include "Vistagon/Desktop/DesktopWindows.h"

#include <gtest/gtest.h>

#include <thread>

#include <QQmlApplicationEngine>
#include <QQmlComponent>
#include <QQuickItem>
#include <QQuickWindow>

#include "Vistagon/Desktop/AboutViewModel.h"
#include "Vistagon/Desktop/MainWindowViewModel.h"
#include "Vistagon/Desktop/ShellCommands.h"
#include "Vistagon/Desktop/StreamSheetViewModel.h"
#include "Vistagon/Desktop/TrayIcon.h"
#include "tests/Vistagon/Desktop/DesktopTestSupport.h"
#include "tests/Vistagon/Desktop/MainWindowTestSupport.h"
#include "tests/support/TestSupport.h"

namespace vistagon {
namespace {

using namespace std::chrono_literals;

// The About test expects the credits to end with exactly this text, both for the usual credits and
// for the long ones it makes up itself.
const std::string ffmpegSentence =
    "Vistagon includes FFmpeg, licensed under the LGPL 2.1, for HLS streams, audio conversion, slideshows, and "
    "previews.";

// Searches the window's QObject descendants first, then those of its content item. The result is
// null when neither has the name, which the stream sheet's test uses to check that an item is
// absent.
QObject* named(QQuickWindow& window, const char* name) {
    if (auto* found = window.findChild<QObject*>(QString::fromLatin1(name)))
        return found;
    return window.contentItem()->findChild<QObject*>(QString::fromLatin1(name));
}

// Waits for the window to be active as well as exposed, as typed keys reach only the active one.
// The pointer is taken by value, so a null one stays null and the wait ends in false.
class WindowsOnDisplay : public test::OnDisplayTest {
protected:
    static bool shown(QQuickWindow* window) {
        return test::DisplayApplication::processUntil(
            [window] { return window != nullptr && window->isExposed() && window->isActive(); });
    }
};

TEST_F(WindowsOnDisplay, TheMenusOfferWhatTheCommandsAllow) {
    // Each round builds its own commands, model and windows, so nothing the first one enabled or
    // opened carries over to the second.
    for (const bool feedback : {false, true}) {
        std::vector<std::string> opened;
        // This callback only records the name it is asked for, so choosing About below opens no
        // window and leaves just "about" in the list.
        ShellCommands commands({[&](const QString& window) { opened.push_back(window.toStdString()); }, {}, {}, {}},
                               feedback);
        test::ModelOnQt qt;
        MainWindowViewModel content(*qt.model, qt.services());
        // The windows are handed plain pointers to commands and content. Being declared last, they
        // are destroyed first, while both objects still exist.
        DesktopWindows windows([&](const std::string&) {
            return QVariantMap{{QStringLiteral("commands"), QVariant::fromValue<QObject*>(&commands)},
                               {QStringLiteral("main"), QVariant::fromValue<QObject*>(&content)}};
        });
        windows.open("main");
        auto* main = windows.window("main");
        ASSERT_TRUE(shown(main));
        EXPECT_EQ(main->title(), QStringLiteral("Vistagon"));
        auto* check = named(*main, "checkForUpdatesItem");
        ASSERT_NE(check, nullptr);
        EXPECT_FALSE(check->property("enabled").toBool()) << "no update service, or one that cannot check now";
        // The menu item is already on screen here, so this checks that it follows a later change
        // and not just its starting value.
        commands.setCheckForUpdatesEnabled(true);
        EXPECT_TRUE(check->property("enabled").toBool());
        // The count tells an entry that is left out from one that is merely disabled: 1 with
        // feedback, 0 without.
        EXPECT_EQ(named(*main, "helpMenu")->property("count").toInt(), feedback ? 1 : 0)
            << "Send Feedback… only with a support address";
        EXPECT_EQ(named(*main, "aboutItem")->property("text").toString(), QStringLiteral("About Vistagon"));
        // Fires the item's signal directly, so the test does not depend on where the menu would
        // appear or on a click landing.
        QMetaObject::invokeMethod(named(*main, "aboutItem"), "triggered");
        EXPECT_EQ(opened, std::vector<std::string>{"about"});
    }
}

TEST_F(WindowsOnDisplay, ControlLOpensTheLibraryAtItsDefaultSize) {
    // The commands need the windows to open one, and the windows need the commands for their
    // properties. This pointer breaks the circle; it is null until it is set below, so no command
    // may run before that.
    DesktopWindows* opener = nullptr;
    ShellCommands commands({[&](const QString& window) { opener->open(window.toStdString()); }, {}, {}, {}}, false);
    test::ModelOnQt qt;
    MainWindowViewModel content(*qt.model, qt.services());
    std::unique_ptr<DesktopWindows> windows;
    windows = std::make_unique<DesktopWindows>([&](const std::string& window) {
        // Only the main window takes properties here; the library is opened with an empty map.
        return window == "main" ? QVariantMap{{QStringLiteral("commands"), QVariant::fromValue<QObject*>(&commands)},
                                              {QStringLiteral("main"), QVariant::fromValue<QObject*>(&content)}}
                                : QVariantMap{};
    });
    opener = windows.get();
    windows->open("main");
    ASSERT_TRUE(shown(windows->window("main")));
    xdotoolLater({"key", "ctrl+l"});
    // The library has no window until it is first opened, so a non-null one shows that the
    // shortcut went through the commands to the opener.
    ASSERT_TRUE(test::DisplayApplication::processUntil([&] { return windows->window("library") != nullptr; }));
    auto* library = windows->window("library");
    ASSERT_TRUE(shown(library));
    EXPECT_EQ(library->title(), QStringLiteral("Library"));
    EXPECT_EQ(library->width(), 920);
    EXPECT_EQ(library->height(), 620);
    // Closed, then asked for again: the same window comes back.
    library->close();
    ASSERT_TRUE(test::DisplayApplication::processUntil([&] { return !library->isVisible(); }));
    windows->open("library");
    ASSERT_TRUE(shown(library));
    EXPECT_EQ(windows->window("library"), library);
}

TEST_F(WindowsOnDisplay, AboutStays360WideGrowsWithItsCreditsAndShowsOnlyWhatItHas) {
    // Opens an About window for the given info, checks what holds for every variant and returns
    // the height, so that the variants can be compared. The model and the window end with the
    // call, so each variant starts afresh.
    auto heightWith = [&](AboutInfo info, const char* screenshot) {
        AboutViewModel model(info, {});
        DesktopWindows windows([&](const std::string&) {
            return QVariantMap{{QStringLiteral("about"), QVariant::fromValue<QObject*>(&model)}};
        });
        windows.open("about");
        auto* about = windows.window("about");
        EXPECT_TRUE(shown(about));
        // Gives the layout time to settle, as the height read at the end is the result.
        test::DisplayApplication::processUntil([] { return false; }, 200ms);
        EXPECT_EQ(about->width(), 360);
        EXPECT_EQ(about->title(), QStringLiteral("About Vistagon"));
        const auto credits = named(*about, "credits")->property("text").toString().toStdString();
        EXPECT_TRUE(credits.ends_with(ffmpegSentence));
        EXPECT_EQ(named(*about, "noticesButton")->property("visible").toBool(), info.notices.has_value());
        EXPECT_EQ(named(*about, "copyright")->property("visible").toBool(), info.copyright.has_value());
        EXPECT_EQ(named(*about, "versionLine")->property("text").toString().toStdString(), info.versionLine);
        // A null name means that no picture is wanted.
        if (screenshot)
            application->screenshot(test::binaryFolder() / "screenshots" / screenshot);
        return about->height();
    };
    auto info = AboutInfo::make({},
                                BundleInfo(nlohmann::json{{"CFBundleShortVersionString", "2.3"},
                                                          {"CFBundleVersion", "118"},
                                                          {"NSHumanReadableCopyright", "© 2026 Norvedal"}}),
                                std::filesystem::path("/nonexistent/Third-Party Notices.txt"));
    const auto usual = heightWith(info, "about.png");
    auto bare = AboutInfo::make({}, {}, std::nullopt);
    const auto withoutExtras = heightWith(bare, nullptr);
    EXPECT_LT(withoutExtras, usual) << "no gap where the button and the copyright would be";
    info.credits.clear();
    // 150 times eight characters makes 1200, far more than one line of a 360 pixel window holds,
    // so the text has to wrap. The sentence is put back at the end because heightWith checks for
    // it.
    for (int word = 0; word < 150; ++word)
        info.credits += "Library ";
    info.credits += ffmpegSentence;
    const auto tall = heightWith(info, "about-long-credits.png");
    // The margin of 100 pixels asks for several more lines, not a rounding difference; the width
    // of 360 was already checked inside heightWith.
    EXPECT_GT(tall, usual + 100) << "long credits make it taller, never wider";
}

TEST_F(WindowsOnDisplay, TheStreamSheetTakesWhatIsTypedAndHandsItOverOnce) {
    std::vector<StreamURLSheet::Submission> played;
    StreamSheetViewModel sheet(StreamURLSheet::Add{},
                               [&](const StreamURLSheet::Submission& submission) { played.push_back(submission); });
    QQmlApplicationEngine engine;
    QQmlComponent component(&engine, QUrl(QStringLiteral("qrc:/qt/qml/Vistagon/Desktop/StreamSheet.qml")));
    // A QML error would otherwise show up only as a null window below; here the message says what
    // is wrong.
    ASSERT_TRUE(component.isReady()) << component.errorString().toStdString();
    // The caller owns what the component creates, hence the unique_ptr. It is declared after the
    // engine and the sheet, so it goes before both even when an assertion leaves the test early.
    std::unique_ptr<QQuickWindow> window(qobject_cast<QQuickWindow*>(
        component.createWithInitialProperties({{QStringLiteral("sheet"), QVariant::fromValue<QObject*>(&sheet)}})));
    ASSERT_NE(window, nullptr);
    window->requestActivate();
    ASSERT_TRUE(shown(window.get()));
    EXPECT_EQ(window->width(), 440);
    auto* primary = named(*window, "primaryButton");
    EXPECT_EQ(primary->property("text").toString(), QStringLiteral("Add"));
    EXPECT_EQ(named(*window, "addToLibrary"), nullptr) << "the checkbox belongs to the open mode";

    // Nothing is clicked first, so this also checks that the link field has the focus when the
    // sheet opens.
    xdotoolLater({"type", "--delay", "20", "abc"});
    ASSERT_TRUE(test::DisplayApplication::processUntil([&] { return sheet.link() == QStringLiteral("abc"); }));
    EXPECT_FALSE(primary->property("enabled").toBool()) << "abc has no host";
    EXPECT_EQ(named(*window, "streamName")->property("text").toString(), QString());
    // The first xdotool run has to be over before the next starts, or the keys of the two could
    // mix.
    joinHelpers();

    // One run selects and deletes "abc", then types the link. The link starts with a space, which
    // the submission below must no longer have.
    xdotoolLater(
        {"key", "ctrl+a", "BackSpace", "type", "--delay", "20", " https://cdn.example/hls/news_channel/index.m3u8"});
    ASSERT_TRUE(test::DisplayApplication::processUntil([&] { return sheet.link().endsWith(QStringLiteral(".m3u8")); }));
    EXPECT_TRUE(primary->property("enabled").toBool());
    // The suggested name comes from the folder news_channel, with the underscore turned into a
    // space, and not from the file name index.
    EXPECT_EQ(named(*window, "streamName")->property("text").toString(), QStringLiteral("news channel"));
    application->screenshot(test::binaryFolder() / "screenshots" / "stream-sheet.png");
    joinHelpers();
    xdotoolLater({"key", "Return", "Return"});
    ASSERT_TRUE(test::DisplayApplication::processUntil([&] { return !played.empty(); }));
    // The first submission ends the wait above. This extra time lets the second Return arrive, so
    // that a second submission would be counted.
    test::DisplayApplication::processUntil([] { return false; }, 300ms);
    ASSERT_EQ(played.size(), 1u) << "Return twice hands it over once";
    EXPECT_EQ(played[0].link, "https://cdn.example/hls/news_channel/index.m3u8");
    EXPECT_EQ(played[0].title, "news channel");
    EXPECT_FALSE(window->isVisible()) << "the sheet closed";
    // The scene graph hands its textures back through deferred deletes.
    window.reset();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
}

// The icon's name follows setHasItem in both directions, so it must return to the plain one when
// the item goes.
TEST_F(WindowsOnDisplay, TheTrayIconShowsWhetherAnItemPlays) {
    TrayIcon tray;
    EXPECT_EQ(tray.iconName(), "MenuBarTV");
    tray.setHasItem(true);
    EXPECT_EQ(tray.iconName(), "MenuBarTVPlaying");
    tray.setHasItem(false);
    EXPECT_EQ(tray.iconName(), "MenuBarTV");
    // Withdrawing the wish for an icon also hides it, so both the wish and the visibility are
    // checked.
    tray.setWanted(false);
    EXPECT_FALSE(tray.isVisible());
    EXPECT_FALSE(tray.wanted());
}

}  // namespace
}  // namespace vistagon
