// The library's views on a real display as a person uses them: the browser sheet searched, clicked with Ctrl,
// emptied of a stream with Delete, its menu opened and a row played with Return; the confirmation sheet's keys;
// the track picker's choices; and preview frames on the manual clock.
#include <gtest/gtest.h>

#include <QBuffer>
#include <QImage>
#include <QQmlApplicationEngine>
#include <QQmlComponent>
#include <QQuickItem>
#include <QQuickWindow>
#include <QSignalSpy>

#include "Platform/Defaults.h"
#include "Vistagon/Desktop/LibraryBrowserViewModel.h"
#include "Vistagon/Desktop/LibraryListModel.h"
#include "Vistagon/Desktop/TrackPickerViewModel.h"
#include "Vistagon/Desktop/VideoFrameImage.h"
#include "tests/Vistagon/Core/Library/LibraryFixture.h"
#include "tests/Vistagon/Desktop/DesktopTestSupport.h"
#include "tests/VistagonServer/Playback/FakeRenderer.h"

namespace vistagon {
namespace {

using namespace std::chrono_literals;

const QString module = QStringLiteral("qrc:/qt/qml/Vistagon/Desktop/");

QQuickItem* visualChild(QQuickItem& item, const QString& name) {
    for (auto* child : item.childItems()) {
        if (child->objectName() == name)
            return child;
        if (auto* found = visualChild(*child, name))
            return found;
    }
    return nullptr;
}

// Items a Repeater or a ListView made have no object parent: their visual parents are searched too.
QObject* child(QObject& root, const char* name) {
    const auto wanted = QString::fromLatin1(name);
    if (auto* window = qobject_cast<QQuickWindow*>(&root)) {
        if (auto* found = window->contentItem()->findChild<QObject*>(wanted))
            return found;
        if (auto* found = visualChild(*window->contentItem(), wanted))
            return found;
    }
    return root.findChild<QObject*>(wanted);
}

class LibraryViewsOnDisplay : public test::OnDisplayTest {
protected:
    /// A window made from `source` (a file of the module, or QML text) with `properties`.
    std::unique_ptr<QObject> make(const QString& source, const QVariantMap& properties, bool text = false) {
        QQmlComponent component(engine.get());
        if (text)
            component.setData(source.toUtf8(), QUrl(module + QStringLiteral("Inline.qml")));
        else
            component.loadUrl(QUrl(module + source));
        if (!component.isReady()) {
            ADD_FAILURE() << component.errorString().toStdString();
            return nullptr;
        }
        std::unique_ptr<QObject> made(component.createWithInitialProperties(properties));
        EXPECT_TRUE(made) << component.errorString().toStdString();
        return made;
    }

    static bool shown(QObject* object) {
        auto* window = qobject_cast<QQuickWindow*>(object);
        // Without a window manager a window shown from QML is not made active by itself.
        if (window != nullptr)
            window->requestActivate();
        return test::DisplayApplication::processUntil(
            [window] { return window != nullptr && window->isExposed() && window->isActive(); });
    }

    /// Runs Qt's events for a moment so that a click or a key from xdotool has landed.
    static void pause(std::chrono::milliseconds time = 300ms) {
        test::DisplayApplication::processUntil([] { return false; }, time);
    }

    /// The browser's sheet, shown; null when it could not be.
    std::unique_ptr<QQuickWindow> browserSheet(LibraryBrowserViewModel& browser) {
        auto sheet = make(QStringLiteral("LibraryBrowserSheet.qml"),
                          {{QStringLiteral("browser"), QVariant::fromValue<QObject*>(&browser)}});
        if (!sheet || !shown(sheet.get()))
            return nullptr;
        return std::unique_ptr<QQuickWindow>(qobject_cast<QQuickWindow*>(sheet.release()));
    }

    // The windows' scene graphs free what is left of them later: the suite's last test must not leave that to an
    // application that is about to go.
    void TearDown() override {
        // A frame source a test installed ends with it: items made later must not reach it.
        VideoFrameImage::uninstall();
        engine.reset();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        QCoreApplication::processEvents();
        test::OnDisplayTest::TearDown();
    }

    std::unique_ptr<QQmlApplicationEngine> engine = std::make_unique<QQmlApplicationEngine>();
};

struct LibraryBrowserOnDisplay : LibraryViewsOnDisplay, test::LibraryFixture {
    LibraryBrowserOnDisplay() {
        first = video("Show/Show.S01E01.mkv");
        second = video("Show/Show.S01E02.mkv");
        cafe = video(std::string("Caf\xE9 au lait \xE0 la gare.mkv"));
        video("A Rather Long Documentary About The Making Of An Even Longer Documentary Series, Director's Cut.mp4");
        record(second, 600, 2700);
        stream("https://streams.example.net/live/news.m3u8", "News Live");
        scan();
        television.deviceName = "[TV] Den";
        television.controlURL = "http://127.0.0.2:9197/dmr/control_2";
    }

    /// Runs Qt's events and the model's work until `condition` holds.
    bool until(const std::function<bool()>& condition) {
        return test::DisplayApplication::processUntil([&] {
            harness.settle();
            return condition();
        });
    }

    /// The screen position of the middle of row `row` of the list, once the list has laid it out.
    std::vector<std::string> rowPoint(QQuickWindow& window, int row) {
        auto* rows = qobject_cast<QQuickItem*>(child(window, "libraryRows"));
        auto* content = rows->property("contentItem").value<QQuickItem*>();
        QQuickItem* found = nullptr;
        test::DisplayApplication::processUntil([&] {
            for (auto* item : content->childItems())
                if (item->property("index").toInt() == row && item->isVisible() && item->height() > 0)
                    found = item;
            return found != nullptr;
        });
        if (found == nullptr) {
            ADD_FAILURE() << "no row " << row;
            return {"0", "0"};
        }
        const auto point =
            window.mapToGlobal(found->mapToScene(QPointF(found->width() / 2, found->height() / 2)).toPoint());
        return {std::to_string(point.x()), std::to_string(point.y())};
    }

    void clickAt(const std::vector<std::string>& point, const std::vector<std::string>& modifiers = {},
                 const char* button = "1") {
        std::vector<std::string> arguments{"mousemove", point[0], point[1]};
        for (const auto& modifier : modifiers)
            arguments.insert(arguments.end(), {"keydown", modifier});
        arguments.insert(arguments.end(), {"click", button});
        for (const auto& modifier : modifiers)
            arguments.insert(arguments.end(), {"keyup", modifier});
        xdotoolLater(arguments);
        pause(500ms);
        joinHelpers();
    }

    /// Clicks the middle of the item named `name`.
    void clickItem(QQuickWindow& window, const char* name) {
        auto* item = qobject_cast<QQuickItem*>(child(window, name));
        ASSERT_NE(item, nullptr) << name;
        const auto point =
            window.mapToGlobal(item->mapToScene(QPointF(item->width() / 2, item->height() / 2)).toPoint());
        clickAt({std::to_string(point.x()), std::to_string(point.y())});
    }

    void clickRow(QQuickWindow& window, int row, const std::vector<std::string>& modifiers = {},
                  const char* button = "1") {
        clickAt(rowPoint(window, row), modifiers, button);
    }

    std::filesystem::path first, second, cafe;
    Television television;
};

TEST_F(LibraryBrowserOnDisplay, APersonSearchesSelectsDeletesOpensTheMenuAndPlays) {
    LibraryBrowserViewModel browser(model(), television, "Den", harness.io.get_executor(), &harness.pool);
    auto& list = browser.listModel();
    const auto sheet = browserSheet(browser);
    ASSERT_TRUE(sheet);
    auto& window = *sheet;
    EXPECT_EQ(window.title(), QStringLiteral("Play on Den"));
    EXPECT_EQ(window.width(), 560);
    ASSERT_TRUE(until([&] { return list.rowCount() == 9; })) << list.rowCount();
    pause();
    application->screenshot(test::binaryFolder() / "screenshots" / "library-browser.png");

    // The search field has the focus: typing filters at once, the clear button empties it.
    xdotoolLater({"type", "--delay", "40", "s01e02"});
    ASSERT_TRUE(until([&] { return list.search() == QStringLiteral("s01e02"); }));
    EXPECT_EQ(list.rowCount(), 1) << "one section without its header; no Continue Watching while searching";
    EXPECT_TRUE(child(window, "clearSearch")->property("visible").toBool());
    clickItem(window, "clearSearch");
    ASSERT_TRUE(until([&] { return list.rowCount() == 9; }));
    EXPECT_FALSE(child(window, "clearSearch")->property("visible").toBool());

    // Ctrl-click two rows: both selected, and the hint counts them.
    clickRow(window, 3);
    clickRow(window, 8, {"ctrl"});
    ASSERT_TRUE(until([&] { return list.selectedCount() == 2; }));
    EXPECT_EQ(browser.hint(), QStringLiteral("2 selected"));
    EXPECT_FALSE(browser.canPlay());
    EXPECT_TRUE(browser.canAddToQueue());

    // Delete takes the selected stream out of the recent streams, and the video stays selected.
    xdotoolLater({"key", "Delete"});
    ASSERT_TRUE(until([&] { return harness.streams->entries().empty() && list.rowCount() == 7; }));
    EXPECT_EQ(list.selectedCount(), 1);

    // A secondary click opens the row's menu.
    clickRow(window, 4, {}, "3");
    auto* menu = child(window, "libraryMenu");
    ASSERT_TRUE(until([&] { return menu->property("visible").toBool(); }));
    EXPECT_EQ(menu->property("count").toInt(), 6);
    application->screenshot(test::binaryFolder() / "screenshots" / "library-browser-menu.png");
    xdotoolLater({"key", "Escape"});
    ASSERT_TRUE(until([&] { return !menu->property("visible").toBool(); }));
    EXPECT_FALSE(browser.dismissed()) << "Escape closed the menu, not the sheet";

    // Down arrow from the anchor, then Return plays that row and closes the sheet.
    clickRow(window, 1);
    xdotoolLater({"key", "Down"});
    ASSERT_TRUE(until([&] { return list.anchorRow() == 3; }));
    xdotoolLater({"key", "Return"});
    ASSERT_TRUE(until([&] { return browser.dismissed() && !window.isVisible(); }));
}

TEST_F(LibraryBrowserOnDisplay, AddToQueueFillsThatTelevisionsUpNextAndAnEmptySearchSaysSo) {
    LibraryBrowserViewModel browser(model(), television, "Den", harness.io.get_executor(), &harness.pool);
    auto& list = browser.listModel();
    const auto sheet = browserSheet(browser);
    ASSERT_TRUE(sheet);
    auto& window = *sheet;
    ASSERT_TRUE(until([&] { return list.rowCount() == 9; }));

    // "Unwatched" is pressed and stored.
    clickItem(window, "segment1");
    ASSERT_TRUE(until([&] { return list.unwatchedOnly(); }));
    EXPECT_EQ(harness.defaults->boolValue(LibraryBrowserState::unwatchedOnlyKey), true);

    xdotoolLater({"type", "zzz"});
    ASSERT_TRUE(until([&] { return list.empty(); }));
    EXPECT_EQ(child(window, "emptyTitle")->property("text").toString(), QStringLiteral("No Matches"));
    pause();
    application->screenshot(test::binaryFolder() / "screenshots" / "library-browser-empty.png");
    xdotoolLater({"key", "ctrl+a", "BackSpace"});
    ASSERT_TRUE(until([&] { return list.rowCount() == 9; }));

    clickRow(window, 5);
    clickRow(window, 4, {"shift"});
    ASSERT_TRUE(until([&] { return list.selectedCount() == 2; }));
    clickItem(window, "addToQueueButton");
    ASSERT_TRUE(until([&] { return browser.dismissed(); }));
    EXPECT_EQ(model().videoQueues->queue(television.controlURL), (UpNextQueues::Files{cafe, first}));
}

// A TV in memory that reports what it was given, and a model whose media server starts on loopback.
struct SimulatedTelevision {
    static test::ModelHarness::Options options() {
        test::ModelHarness::Options options;
        options.server = TelevisionsModel::Storage::Endpoint{"127.0.0.1", test::unusedLoopbackPort()};
        return options;
    }

    // First, so it outlives the servers' last samples when the harness goes.
    test::FakeRenderer renderer;
    test::ModelHarness harness{options()};
    Television tv = renderer.television("127.0.0.2");
};

TEST_F(LibraryBrowserOnDisplay, ADoubleClickPlaysALatin1NamedVideoOnTheTelevisionAndTheMenuMarksItWatched) {
    SimulatedTelevision den;
    auto& model = *den.harness.model;
    const auto folder = den.harness.folder / "library";
    const auto latin = folder / std::string("Caf\xE9.mkv");
    test::writeFile(latin, "a file with a video's name");
    test::writeFile(folder / "Film.mkv", "a file with a video's name");
    model.televisions.set({den.tv});
    model.libraryGroups.set(LibraryGroup::scan(std::vector<std::filesystem::path>{folder}));
    LibraryBrowserViewModel browser(model, den.tv, "Den", den.harness.io.get_executor(), &den.harness.pool);
    auto& list = browser.listModel();
    const auto sheet = browserSheet(browser);
    ASSERT_TRUE(sheet);
    auto& window = *sheet;
    const auto pump = [&](const std::function<bool()>& condition) {
        return test::DisplayApplication::processUntil([&] {
            den.harness.settle();
            return condition();
        });
    };
    ASSERT_TRUE(pump([&] { return list.rowCount() == 2; }));
    ASSERT_EQ(list.data(list.index(0), LibraryListModel::NameRole).toString(), QStringLiteral("Caf\uFFFD"));

    // Marked watched from its menu: the check mark comes with the reload.
    clickAt(rowPoint(window, 0), {}, "3");
    auto* menu = child(window, "libraryMenu");
    ASSERT_TRUE(pump([&] { return menu->property("visible").toBool(); }));
    // Its fourth entry, after Play, Add to Queue and a divider.
    clickItem(window, "libraryMenuEntry3");
    ASSERT_TRUE(pump([&] { return !menu->property("visible").toBool(); }));
    // Its folder's row, wherever Continue Watching now puts it.
    const auto cafeRow = [&] {
        for (int row = 0; row < list.rowCount(); ++row)
            if (!list.data(list.index(row), LibraryListModel::HeaderRole).toBool()
                && list.data(list.index(row), LibraryListModel::NameRole).toString() == QStringLiteral("Caf\uFFFD"))
                return row;
        return -1;
    };
    ASSERT_TRUE(pump([&] {
        const auto row = cafeRow();
        return row >= 0 && list.data(list.index(row), LibraryListModel::WatchedRole).toBool();
    }));
    pause();

    const auto point = rowPoint(window, cafeRow());
    xdotoolLater({"mousemove", point[0], point[1], "click", "--repeat", "2", "--delay", "80", "1"});
    ASSERT_TRUE(pump([&] { return browser.dismissed(); }));
    // The TV is given the file's own bytes through the media server; the start waits on the model's clock.
    ASSERT_TRUE(pump([&] {
        den.harness.advance(100ms);
        return den.harness.reports.of("started ").size() == 1;
    }));
    const auto server = model.running.get();
    ASSERT_TRUE(server);
    EXPECT_EQ(server->server().videos().fileURL(den.renderer.state().uri), latin);
    EXPECT_EQ(den.harness.reports.of("starting ").size(), 1u);
}

TEST_F(LibraryViewsOnDisplay, TheConfirmationSheetConfirmsOnceWithReturnAndNeverWithEscape) {
    const QVariantMap properties{
        {QStringLiteral("heading"), QStringLiteral("Stop sharing the library?")},
        {QStringLiteral("message"), QStringLiteral("The TV playing from this computer stops.")},
        {QStringLiteral("confirmTitle"), QStringLiteral("Stop Sharing")}};
    auto sheet = make(QStringLiteral("ConfirmationSheet.qml"), properties);
    auto& window = *qobject_cast<QQuickWindow*>(sheet.get());
    QSignalSpy confirmed(sheet.get(), SIGNAL(confirmed()));
    const auto shortHeight = window.height();

    window.show();
    ASSERT_TRUE(shown(&window));
    xdotoolLater({"key", "Escape"});
    ASSERT_TRUE(test::DisplayApplication::processUntil([&] { return !window.isVisible(); }));
    EXPECT_EQ(confirmed.count(), 0);

    window.show();
    ASSERT_TRUE(shown(&window));
    xdotoolLater({"key", "Return"});
    ASSERT_TRUE(test::DisplayApplication::processUntil([&] { return !window.isVisible(); }));
    pause();
    EXPECT_EQ(confirmed.count(), 1);

    // A long message wraps: taller, never wider.
    QString message;
    for (int word = 0; word < 60; ++word)
        message += QStringLiteral("sharing ");
    sheet->setProperty("message", message);
    window.show();
    ASSERT_TRUE(shown(&window));
    pause();
    EXPECT_EQ(window.width(), 400);
    EXPECT_GT(window.height(), shortHeight + 40);
    application->screenshot(test::binaryFolder() / "screenshots" / "confirmation-sheet.png");
    window.close();
}

MediaTrack track(std::int64_t number, MediaTrack::Kind kind, std::string codec, std::string language) {
    MediaTrack made;
    made.number = number;
    made.kind = kind;
    made.codec = std::move(codec);
    made.language = std::move(language);
    return made;
}

TEST_F(LibraryViewsOnDisplay, TheTrackPickerHandsTheChoicesMadeInItToApply) {
    VideoTracks tracks;
    tracks.header = MediaTracks{};
    tracks.audio = {track(1, MediaTrack::Kind::audio, "A_AC3", "eng"),
                    track(2, MediaTrack::Kind::audio, "A_DTS", "fra"),
                    track(3, MediaTrack::Kind::audio, "A_TRUEHD", "eng")};
    tracks.subtitles = {track(4, MediaTrack::Kind::subtitle, "S_TEXT/UTF8", "eng"),
                        track(5, MediaTrack::Kind::subtitle, "S_HDMV/PGS", "eng")};
    std::vector<std::pair<TrackChoice, TrackScope>> applied;
    TrackPickerViewModel picker(
        TrackPickerState("/videos/Season 1/Show.S01E01.mkv", tracks, {}, AudioPlan::original(), VideoPlan::original(),
                         false),
        [&](const TrackChoice& choice, TrackScope scope) { applied.emplace_back(choice, scope); });
    auto window = make(QStringLiteral("import QtQuick\n"
                                      "Window {\n"
                                      "    id: root\n"
                                      "    required property QtObject picker\n"
                                      "    width: 380; height: panel.implicitHeight; visible: true\n"
                                      "    TrackPicker { id: panel; picker: root.picker }\n"
                                      "}\n"),
                       {{QStringLiteral("picker"), QVariant::fromValue<QObject*>(&picker)}}, true);
    ASSERT_TRUE(window);
    ASSERT_TRUE(shown(window.get())) << qobject_cast<QQuickWindow*>(window.get())->height();
    auto& shownWindow = *qobject_cast<QQuickWindow*>(window.get());
    auto* audio = child(shownWindow, "audioPicker");
    ASSERT_NE(audio, nullptr);
    EXPECT_TRUE(audio->property("visible").toBool());
    EXPECT_EQ(audio->property("count").toInt(), 3);
    EXPECT_EQ(child(shownWindow, "titlePicker")->property("visible").toBool(), false);

    // The second audio track, the subtitle track, two steps of delay later, the whole folder.
    picker.chooseAudio(1);
    picker.chooseSubtitles(2);  // the divider: nothing
    picker.chooseSubtitles(3);
    QMetaObject::invokeMethod(child(shownWindow, "delayLater"), "clicked");
    QMetaObject::invokeMethod(child(shownWindow, "delayLater"), "clicked");
    QMetaObject::invokeMethod(child(shownWindow, "scope1"), "clicked");
    pause();
    EXPECT_EQ(audio->property("currentIndex").toInt(), 1);
    EXPECT_EQ(child(shownWindow, "subtitlesPicker")->property("currentIndex").toInt(), 3);
    EXPECT_EQ(child(shownWindow, "delayLabel")->property("text").toString(), picker.delayLabel());
    application->screenshot(test::binaryFolder() / "screenshots" / "track-picker.png");
    xdotoolLater({"key", "Return"});
    ASSERT_TRUE(test::DisplayApplication::processUntil([&] { return !applied.empty(); }));
    ASSERT_EQ(applied.size(), 1u);
    EXPECT_EQ(applied[0].first.audio, TrackKey(tracks.audio[1]));
    EXPECT_EQ(applied[0].first.subtitles, TrackChoice::Subtitles(TrackKey(tracks.subtitles[0])));
    EXPECT_EQ(applied[0].first.subtitleDelay, 1.0);
    EXPECT_EQ(applied[0].second, TrackScope::folder);
}

TEST_F(LibraryViewsOnDisplay, AFrameIsAskedOncePerBucketAfterTheDebounceAndAFailureKeepsTheLastOne) {
    boost::asio::io_context io;
    test::ManualClock clock;
    std::vector<std::int64_t> asked;
    bool failing = false;
    QByteArray jpeg;
    {
        QImage image(64, 36, QImage::Format_RGB32);
        image.fill(Qt::darkCyan);
        QBuffer buffer(&jpeg);
        buffer.open(QIODevice::WriteOnly);
        image.save(&buffer, "JPG");
    }
    VideoFrameImage::registerType();
    VideoFrameImage::install(
        io.get_executor(), clock,
        [&](std::string, std::int64_t seconds, std::int64_t) -> asio::awaitable<std::optional<std::string>> {
            asked.push_back(seconds);
            if (failing)
                co_return std::string("not a picture");
            co_return jpeg.toStdString();
        });
    const auto run = [&] {
        io.restart();
        io.poll();
        QCoreApplication::processEvents();
    };
    auto window = make(QStringLiteral("import QtQuick\n"
                                      "import Vistagon.Desktop.Frames\n"
                                      "Window {\n"
                                      "    property alias frame: frame\n"
                                      "    width: 160; height: 90; visible: true\n"
                                      "    VideoFrameImage { id: frame; objectName: \"frame\"; anchors.fill: parent\n"
                                      "        seconds: 12; frameWidth: 320; debounce: 0.09 }\n"
                                      "}\n"),
                       {}, true);
    ASSERT_TRUE(window);
    ASSERT_TRUE(shown(window.get()));
    auto* frame = qobject_cast<VideoFrameImage*>(child(*window, "frame"));
    ASSERT_NE(frame, nullptr);
    frame->setSource(VideoFrameImage::sourceValue("/videos/Film.mkv"));
    run();
    EXPECT_TRUE(asked.empty()) << "not before the debounce";
    clock.advance(100ms);
    run();
    ASSERT_EQ(asked, std::vector<std::int64_t>{12});
    EXPECT_TRUE(frame->hasImage());

    // 12 → 14 is the same bucket, and a new width asks nothing; ten buckets 50 ms apart end in one request for the
    // last.
    const auto step = [&](std::chrono::milliseconds time) {
        run();
        clock.advance(time);
        run();
    };
    frame->setSeconds(14);
    frame->setFrameWidth(640);
    step(100ms);
    EXPECT_EQ(asked.size(), 1u);
    for (int bucket = 3; bucket < 13; ++bucket) {
        frame->setSeconds(bucket * 5);
        step(50ms);
    }
    step(100ms);
    EXPECT_EQ(asked, (std::vector<std::int64_t>{12, 60}));

    // Undecodable data keeps the frame shown.
    failing = true;
    frame->setSeconds(100);
    step(100ms);
    EXPECT_EQ(asked.back(), 100);
    EXPECT_TRUE(frame->hasImage());
    application->screenshot(test::binaryFolder() / "screenshots" / "video-frame.png");
}

}  // namespace
}  // namespace vistagon
