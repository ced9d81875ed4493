// The TV tiles on a real display over a model on Qt's thread: the row each TV's situation shows, the Up Next panel
// and its drops, and files dropped from the file manager as drop events sent to the window.
#include "Vistagon/Desktop/MainWindowViewModel.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <optional>
#include <string>

#include <QFileDialog>
#include <QGuiApplication>
#include <QImage>
#include <QMimeData>
#include <QQuickItem>
#include <QQuickWindow>

#include "Platform/AsyncExecutor.h"
#include "Vistagon/Core/Library/FrameLoader.h"
#include "Vistagon/Core/PhotoQueue.h"
#include "Vistagon/Desktop/DesktopWindows.h"
#include "Vistagon/Desktop/ShellCommands.h"
#include "Vistagon/Desktop/VideoFrameImage.h"
#include "VistagonServer/Conversion/VideoFrames.h"
#include "VistagonServer/Library/LibraryGroup.h"
#include "VistagonServer/Media/Movie.h"
#include "VistagonServer/Playback/RunningMediaServer.h"
#include "tests/Vistagon/Desktop/MainWindowTestSupport.h"
#include "tests/support/ExternalTools.h"

namespace vistagon {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

class TelevisionTilesOnDisplay : public test::MainWindowOnDisplayTest {
protected:
    std::vector<QQuickItem*> tiles() const {
        std::vector<QQuickItem*> found;
        for (auto* item : test::itemsNamed(window->contentItem(), "tile"))
            if (item->isVisible())
                found.push_back(item);
        return found;
    }
    QQuickItem* tile(int row) const {
        for (auto* item : tiles())
            if (item->property("row").toInt() == row)
                return item;
        return nullptr;
    }
    static QQuickItem* part(QQuickItem* tile, const char* name) {
        if (tile == nullptr)
            return nullptr;
        const auto found = test::itemsNamed(tile, name);
        return found.empty() ? nullptr : found.front();
    }
    static bool shows(QQuickItem* tile, const char* name) {
        auto* found = part(tile, name);
        return found != nullptr && found->isVisible();
    }
    void sample(const Television& television, TelevisionPlaybackState state,
                std::optional<std::int64_t> duration = std::nullopt) {
        qt->model->playbackByDevice.modify([&](auto& samples) {
            samples[television.controlURL] = TelevisionPlayback{state, std::nullopt, 0, duration, {}};
        });
    }

    /// What a person does with xdotool's `arguments`, waited for.
    void act(std::vector<std::string> arguments, std::chrono::milliseconds time = 600ms) {
        xdotoolLater(std::move(arguments));
        settleFor(time);
        joinHelpers();
        settleFor(100ms);
    }
    /// A person's click on the middle of `item`, once it stands still (a sheet just shown may still be placed).
    void click(QQuickItem* item) {
        ASSERT_NE(item, nullptr);
        const auto point = test::restingCentre(item);
        act({"mousemove", std::to_string(point.x()), std::to_string(point.y()), "click", "1"});
    }
    /// An entry of a tile's open menu, once the menu shows it (a popup's items live in the window's overlay).
    QQuickItem* shownMenuItem(const char* name) const {
        QQuickItem* found = nullptr;
        settle([&] {
            const auto items = test::itemsNamed(window->contentItem(), name);
            found = items.empty() || !items.front()->isVisible() ? nullptr : items.front();
            return found != nullptr;
        });
        settleFor(200ms);
        return found;
    }
    /// The shown top-level window with this object name.
    static QWindow* shownWindow(const char* name) {
        for (auto* shown : QGuiApplication::topLevelWindows())
            if (shown->objectName() == QLatin1String(name) && shown->isVisible())
                return shown;
        return nullptr;
    }
    static QFileDialog* shownDialog(const char* name) {
        auto* dialog = qobject_cast<QFileDialog*>(QApplication::activeModalWidget());
        return dialog != nullptr && dialog->isVisible() && dialog->objectName() == QLatin1String(name) ? dialog
                                                                                                       : nullptr;
    }

    /// Drops `uriList` on the middle of `item` as the file manager would: enter, move, drop. Whether it was taken.
    bool dropOn(QQuickItem* item, const QByteArray& uriList) {
        const auto centre = item->mapToScene(QPointF(item->width() / 2, item->height() / 2)).toPoint();
        QMimeData data;
        data.setData(QStringLiteral("text/uri-list"), uriList);
        QDragEnterEvent enter(centre, Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
        QCoreApplication::sendEvent(window, &enter);
        QDragMoveEvent move(centre, Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
        QCoreApplication::sendEvent(window, &move);
        if (!move.isAccepted()) {
            QDragLeaveEvent leave;
            QCoreApplication::sendEvent(window, &leave);
            return false;
        }
        QDropEvent drop(centre, Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
        QCoreApplication::sendEvent(window, &drop);
        return drop.isAccepted();
    }
};

TEST_F(TelevisionTilesOnDisplay, EachTileShowsTheRowOfItsSituation) {
    const auto playing = test::ModelOnQt::television("Den", 1);
    const auto offered = test::ModelOnQt::television("Bedroom", 2);
    const auto photos = test::ModelOnQt::television("Kitchen", 3);
    const auto off = test::ModelOnQt::television("Garage", 4);
    qt->model->televisions.set({playing, offered, photos, off});
    sample(playing, TelevisionPlaybackState::playing, 3600);
    sample(offered, TelevisionPlaybackState::idle);
    qt->model->resumeOffers.set({{offered.controlURL, ResumeOffer{VideoURL::file("/videos/Show S01E02.mkv"), 65}}});
    sample(photos, TelevisionPlaybackState::playing);
    PhotoQueue queue;
    for (int photo = 0; photo < 12; ++photo)
        queue.items.push_back(PhotoSelection::file("/photos/" + std::to_string(photo) + ".jpg"));
    queue.index = 2;
    qt->model->photoQueues.set({{photos.controlURL, queue}});
    qt->model->slideshow.modify([&](auto& configuration) { configuration.device = photos.controlURL; });
    sample(off, TelevisionPlaybackState::unavailable);
    ASSERT_TRUE(settle([&] { return tiles().size() == 4; }));
    settleFor(300ms);

    // Playing a video that is not this computer's: the transport row, no slider, no preview.
    EXPECT_TRUE(shows(tile(0), "transportRow"));
    EXPECT_FALSE(shows(tile(0), "sliderRow"));
    EXPECT_FALSE(shows(tile(0), "previewFrame"));
    EXPECT_TRUE(shows(tile(0), "playPauseButton"));
    EXPECT_FALSE(shows(tile(0), "startOverButton")) << "nothing of this computer's to start over";
    EXPECT_EQ(part(tile(0), "statusBadge")->isVisible(), true);

    // Idle with an offer: the resume row, and the header chooses a file.
    EXPECT_TRUE(shows(tile(1), "resumeRow"));
    EXPECT_EQ(part(tile(1), "resumeButton")->property("text").toString(), "Resume Show S01E02 at 00:01:05");
    EXPECT_TRUE(part(tile(1), "resumeButton")->isEnabled());

    // A slideshow here: the photo rows win over the transport row.
    EXPECT_TRUE(shows(tile(2), "photoRows"));
    EXPECT_FALSE(shows(tile(2), "transportRow"));
    EXPECT_EQ(part(tile(2), "photoProgress")->property("text").toString(), "3 / 12");

    // Unavailable: the hint, no bottom bar; the offer's play would be off too.
    EXPECT_FALSE(shows(tile(3), "bottomBar"));
    EXPECT_EQ(part(tile(3), "tileHint")->property("text").toString(), "Turn on the TV to play on it");
    EXPECT_TRUE(shows(tile(1), "bottomBar"));
    EXPECT_TRUE(part(tile(1), "soundSlot") != nullptr && part(tile(1), "sleepTimerSlot") != nullptr);

    // While the model is busy, the header and the bottom bar are off.
    qt->model->busy.set(true);
    EXPECT_TRUE(settle([&] { return !part(tile(1), "bottomBar")->isEnabled(); }));
    EXPECT_FALSE(part(tile(1), "tileHeader")->isEnabled());
    EXPECT_FALSE(part(tile(1), "resumeButton")->isEnabled());
    qt->model->busy.set(false);
    settleFor(300ms);
    application->screenshot(screenshotFile("tiles.png"));
}

TEST_F(TelevisionTilesOnDisplay, UpNextScrollsPastSixRowsAndTakesOnlyItsOwnPayloads) {
    const auto den = test::ModelOnQt::television("Den", 1);
    const auto other = test::ModelOnQt::television("Bedroom", 2);
    qt->model->televisions.set({den, other});
    UpNextQueues::Files files;
    for (int episode = 1; episode <= 7; ++episode)
        files.push_back("/videos/Show S01E0" + std::to_string(episode) + ".mkv");
    qt->model->videoQueues.modify([&](UpNextQueues& queues) {
        queues.setQueue({files.begin(), files.begin() + 6}, den.controlURL);
    });
    ASSERT_TRUE(settle([&] { return shows(tile(0), "upNextPanel"); }));
    auto* rows = part(tile(0), "queueRows");
    EXPECT_FALSE(rows->property("interactive").toBool()) << "six rows stand as they are";

    qt->model->videoQueues.modify([&](UpNextQueues& queues) { queues.setQueue(files, den.controlURL); });
    ASSERT_TRUE(settle([&] { return rows->property("interactive").toBool(); }));
    EXPECT_DOUBLE_EQ(rows->height(), 221) << "six and a half rows of 30 before any is measured";

    // Row 0 dragged by a person onto row 2 lands at 2.
    const auto rowItems = test::itemsNamed(tile(0), "queueRow");
    ASSERT_GE(rowItems.size(), 3u);
    const auto from = rowItems[0]->mapToGlobal(QPointF(rowItems[0]->width() / 2, rowItems[0]->height() / 2));
    const auto to = rowItems[2]->mapToGlobal(QPointF(rowItems[2]->width() / 2, rowItems[2]->height() / 2));
    const auto at = [](double value) { return std::to_string(static_cast<int>(value)); };
    std::vector<std::string> drag{"mousemove", at(from.x()), at(from.y()), "mousedown", "1"};
    for (int step = 1; step <= 8; ++step) {
        const auto y = from.y() + (to.y() - from.y()) * step / 8;
        drag.insert(drag.end(), {"sleep", "0.05", "mousemove", at(to.x()), at(y)});
    }
    drag.insert(drag.end(), {"sleep", "0.1", "mouseup", "1"});
    xdotoolLater(drag);
    settleFor(1500ms);
    joinHelpers();
    EXPECT_TRUE(settle([&] { return qt->model->videoQueues->queue(den.controlURL)[2] == files[0]; }));
    EXPECT_EQ(qt->model->videoQueues->queue(den.controlURL)[0], files[1]);

    // The same through the view model; another TV's payload, garbage and a stale row change nothing.
    EXPECT_TRUE(viewModel->dropOnQueue(0, {viewModel->queuePayload(0, 2)}, 0));
    EXPECT_EQ(qt->model->videoQueues->queue(den.controlURL)[0], files[0]);
    const auto before = qt->model->videoQueues->queue(den.controlURL);
    for (const auto& refused : {viewModel->queuePayload(1, 0), QStringLiteral("x"),
                                QStringLiteral("vistagon-queue|") + QString::fromStdString(den.controlURL)})
        EXPECT_FALSE(viewModel->dropOnQueue(0, {refused}, 1)) << refused.toStdString();
    EXPECT_FALSE(viewModel->dropOnQueue(7, {viewModel->queuePayload(0, 0)}, 1));
    EXPECT_EQ(qt->model->videoQueues->queue(den.controlURL), before);

    // Clear takes the panel away.
    viewModel->clearQueue(0);
    EXPECT_TRUE(settle([&] { return !shows(tile(0), "upNextPanel"); }));
}

TEST_F(TelevisionTilesOnDisplay, FilesDroppedOnATileAreRefusedWhileBusyOrUnavailable) {
    const auto den = test::ModelOnQt::television("Den", 1);
    qt->model->televisions.set({den});
    ASSERT_TRUE(settle([&] { return tiles().size() == 1; }));
    settleFor(200ms);

    // Busy, or a TV that is off: refused, nothing said.
    qt->model->busy.set(true);
    settleFor(200ms);
    EXPECT_FALSE(dropOn(tile(0), "https://example.com/video.mkv\r\n"));
    qt->model->busy.set(false);
    sample(den, TelevisionPlaybackState::unavailable);
    settleFor(200ms);
    EXPECT_FALSE(dropOn(tile(0), "https://example.com/video.mkv\r\n"));
    EXPECT_FALSE(qt->model->error.get().has_value());

    // A TV without a sample takes a drop; a drop of nothing readable says so.
    qt->model->playbackByDevice.set({});
    settleFor(200ms);
    EXPECT_TRUE(dropOn(tile(0), "# a comment\r\nhttps://example.com/video.mkv\r\n"));
    EXPECT_TRUE(settle(
        [&] { return qt->model->error.get() == std::optional<std::string>("Could not read the dropped file."); }));
}

TEST_F(TelevisionTilesOnDisplay, AClickedTransportButtonLeavesTheKeysItWasNotMeantForAlone) {
    const auto den = test::ModelOnQt::television("Den", 1);
    qt->model->televisions.set({den});
    // A video of this computer's server, which can be skipped within.
    qt->defaults->setString("serverAddress", "127.0.0.1");
    qt->model->playbackByDevice.modify([&](auto& samples) {
        samples[den.controlURL] =
            TelevisionPlayback{TelevisionPlaybackState::playing, "http://127.0.0.1:8200/video/3", 0, 3600, {}};
    });
    QQuickItem* forward = nullptr;
    ASSERT_TRUE(settle([&] {
        forward = part(tile(0), "forwardButton");
        return forward != nullptr && forward->isVisible() && forward->isEnabled();
    }));
    // The skip waits on the manual clock: its target stays pending, and a second skip would add 30 to it.
    const auto pending = [&]() -> std::optional<std::int64_t> {
        const auto found = qt->model->seekTargets->find(den.controlURL);
        return found == qt->model->seekTargets->end() ? std::nullopt : std::optional(found->second);
    };
    const auto centre = test::restingCentre(forward);
    xdotoolLater({"mousemove", "--sync", std::to_string(centre.x()), std::to_string(centre.y()), "click", "1"});
    settleFor(600ms);
    joinHelpers();
    ASSERT_TRUE(settle([&] { return pending() == 30; })) << "the click skipped";
    EXPECT_FALSE(forward->hasActiveFocus()) << "a click leaves the keyboard focus where it was";

    // While a command runs, the window passes Space on; it presses no button either.
    qt->model->busy.set(true);
    xdotoolLater({"key", "--clearmodifiers", "space"});
    settleFor(600ms);
    joinHelpers();
    settleFor(200ms);
    EXPECT_EQ(pending(), 30);
}

TEST_F(TelevisionTilesOnDisplay, StreamUrlOpensTheSheetForItsTvAndAnyCloseClearsIt) {
    const auto den = test::ModelOnQt::television("Den", 1);
    qt->model->televisions.set({den});
    ASSERT_TRUE(settle([&] { return tiles().size() == 1; }));
    qt->model->slideshow.modify([&](auto& configuration) { configuration.device = den.controlURL; });
    const auto sheet = [] {
        for (auto* shown : QGuiApplication::topLevelWindows())
            if (shown->objectName() == QStringLiteral("streamSheet") && shown->isVisible())
                return shown;
        return static_cast<QWindow*>(nullptr);
    };

    viewModel->openStreamSheet(0);
    ASSERT_TRUE(settle([&] { return sheet() != nullptr && sheet()->isActive(); }));
    ASSERT_TRUE(viewModel->state().streamTelevision->has_value());
    EXPECT_EQ(viewModel->state().streamTelevision.get()->controlURL, den.controlURL);
    EXPECT_FALSE(qt->model->slideshow->device.has_value()) << "the slideshow leaves the TV";
    viewModel->openStreamSheet(0);
    settleFor(200ms);
    const auto windows = QGuiApplication::topLevelWindows();
    EXPECT_EQ(std::count_if(windows.begin(), windows.end(),
                            [](QWindow* shown) { return shown->objectName() == QStringLiteral("streamSheet"); }),
              1)
        << "one sheet at a time";

    // Escape closes it and clears the TV; played links go to the model (turned away here while busy).
    xdotoolLater({"key", "Escape"});
    settleFor(600ms);
    joinHelpers();
    EXPECT_TRUE(settle([&] { return !viewModel->state().streamTelevision->has_value() && sheet() == nullptr; }));

    qt->model->busy.set(true);
    viewModel->openStreamSheet(0);
    ASSERT_TRUE(settle([&] { return sheet() != nullptr && sheet()->isActive(); }));
    xdotoolLater({"type", "--delay", "20", "https://cdn.example/hls/news/index.m3u8"});
    settleFor(1500ms);
    joinHelpers();
    xdotoolLater({"key", "Return"});
    settleFor(600ms);
    joinHelpers();
    EXPECT_TRUE(settle([&] { return !viewModel->state().streamTelevision->has_value() && sheet() == nullptr; }));
    EXPECT_TRUE(settle([&] { return qt->reports.of("dropped").size() == 1; }));
}

TEST_F(TelevisionTilesOnDisplay, LibraryFromTheOpenMenuShowsTheBrowserForThatTvAndClosingClearsIt) {
    const auto den = test::ModelOnQt::television("Den", 1);
    const auto bedroom = test::ModelOnQt::television("Bedroom", 2);
    const auto videos = qt->folder / "Videos";
    test::writeFile(videos / "Film.mkv", "a file with a video's name");
    qt->model->libraryGroups.set(LibraryGroup::scan(std::vector<fs::path>{videos}));
    qt->model->televisions.set({den, bedroom});
    ASSERT_TRUE(settle([&] { return tiles().size() == 2; }));
    settleFor(200ms);
    const auto browsing = [&] { return viewModel->state().libraryBrowserTelevision.get(); };

    // The second tile's Open menu, then "Library…": the sheet over the window, for that TV.
    click(part(tile(1), "openButton"));
    click(shownMenuItem("libraryItem"));
    ASSERT_TRUE(settle([&] { return shownWindow("libraryBrowser") != nullptr; }));
    ASSERT_TRUE(browsing());
    EXPECT_EQ(browsing()->controlURL, bedroom.controlURL);
    auto* sheet = shownWindow("libraryBrowser");
    EXPECT_EQ(sheet->transientParent(), window);
    EXPECT_EQ(sheet->title(), "Play on Bedroom");
    sheet->requestActivate();
    ASSERT_TRUE(settle([&] { return sheet->isActive(); }));
    settleFor(300ms);
    application->screenshot(screenshotFile("tile-library-browser.png"));

    // Escape closes it and clears the TV.
    act({"key", "Escape"});
    EXPECT_TRUE(settle([&] { return !browsing() && shownWindow("libraryBrowser") == nullptr; }));

    // The tray's "Library…" asks for the Now Playing TV's browser; its Cancel closes it the same way.
    openLibraryFor(*qt->model, viewModel->state(), den.controlURL);
    ASSERT_TRUE(settle([&] { return shownWindow("libraryBrowser") != nullptr; }));
    EXPECT_EQ(shownWindow("libraryBrowser")->title(), "Play on Den");
    const auto cancel =
        test::itemsNamed(qobject_cast<QQuickWindow*>(shownWindow("libraryBrowser"))->contentItem(), "cancelButton");
    ASSERT_EQ(cancel.size(), 1u);
    click(cancel.front());
    EXPECT_TRUE(settle([&] { return !browsing() && shownWindow("libraryBrowser") == nullptr; }));

    // Cleared from elsewhere while it shows, the sheet goes too; one sheet at a time.
    viewModel->openLibraryBrowser(0);
    viewModel->openLibraryBrowser(0);
    ASSERT_TRUE(settle([&] { return shownWindow("libraryBrowser") != nullptr; }));
    settleFor(200ms);
    const auto windows = QGuiApplication::topLevelWindows();
    EXPECT_EQ(std::count_if(windows.begin(), windows.end(),
                            [](QWindow* shown) { return shown->objectName() == QStringLiteral("libraryBrowser"); }),
              1);
    viewModel->state().libraryBrowserTelevision.set(std::nullopt);
    EXPECT_TRUE(settle([&] { return shownWindow("libraryBrowser") == nullptr; }));
}

TEST_F(TelevisionTilesOnDisplay, PhotosLibraryPicksSeveralPhotosAndVideosForItsTvAndEscapePicksNothing) {
    const auto den = test::ModelOnQt::television("Den", 1);
    qt->model->televisions.set({den});
    ASSERT_TRUE(settle([&] { return tiles().size() == 1; }));
    qt->model->slideshow.modify([&](auto& configuration) { configuration.device = den.controlURL; });
    const auto photos = qt->folder / "Pictures";
    fs::create_directories(photos);
    QImage picture(32, 24, QImage::Format_RGB32);
    picture.fill(Qt::darkCyan);
    for (const auto* name : {"a.jpg", "b.jpg"})
        ASSERT_TRUE(picture.save(QString::fromStdString((photos / name).string()), "JPG"));
    settleFor(200ms);

    click(part(tile(0), "openButton"));
    click(shownMenuItem("photosLibraryItem"));
    QFileDialog* dialog = nullptr;
    ASSERT_TRUE(settle([&] { return (dialog = shownDialog("photoPickerDialog")) != nullptr; }));
    EXPECT_FALSE(qt->model->slideshow->device.has_value()) << "the slideshow leaves the TV before the picker opens";
    ASSERT_TRUE(viewModel->state().photoTelevision->has_value());
    EXPECT_EQ(viewModel->state().photoTelevision.get()->controlURL, den.controlURL);
    EXPECT_EQ(dialog->fileMode(), QFileDialog::ExistingFiles);
    const auto filter = dialog->nameFilters().join(' ');
    for (const auto* offered : {"*.jpg", "*.heic", "*.mkv", "*.mp4"})
        EXPECT_TRUE(filter.contains(QLatin1String(offered))) << offered;
    EXPECT_FALSE(filter.contains(QLatin1String("*.iso"))) << "no disc image among photos";

    // Escape: the picker goes, and nothing is imported.
    dialog->activateWindow();
    ASSERT_TRUE(settle([&] { return dialog->isActiveWindow(); }));
    act({"key", "Escape"});
    EXPECT_TRUE(settle([&] { return shownDialog("photoPickerDialog") == nullptr; }));
    EXPECT_FALSE(viewModel->state().showPhotoPicker.get());
    EXPECT_FALSE(qt->model->photosExport.get());

    // Two photos typed as a person picks them: the import starts for the TV (and is turned away here while busy).
    qt->model->busy.set(true);
    viewModel->openPhotosLibrary(0);
    ASSERT_TRUE(settle([&] { return (dialog = shownDialog("photoPickerDialog")) != nullptr; }));
    dialog->setDirectory(QString::fromStdString(photos.string()));
    dialog->activateWindow();
    ASSERT_TRUE(settle([&] { return dialog->isActiveWindow(); }));
    settleFor(200ms);
    application->screenshot(screenshotFile("tile-photo-picker.png"));
    act({"type", "--delay", "20", "\"b.jpg\" \"a.jpg\""}, 1000ms);
    act({"key", "Return"});
    EXPECT_TRUE(settle([&] { return shownDialog("photoPickerDialog") == nullptr; }));
    EXPECT_FALSE(viewModel->state().showPhotoPicker.get());
    EXPECT_TRUE(qt->model->photosExport.get());
    EXPECT_TRUE(settle([&] { return qt->reports.of("dropped").size() == 1; })) << "the pick went on to the model";
    EXPECT_EQ(qt->reports.of("feature photosLibrary").size(), 1u);
}

// A tile whose TV plays a file of the model's own media server, on loopback, with still frames from the real frame
// cache.
class TilePreviewOnDisplay : public TelevisionTilesOnDisplay {
protected:
    std::optional<TelevisionsModel::Storage::Endpoint> serverEndpoint() const override {
        return TelevisionsModel::Storage::Endpoint{"127.0.0.1", test::unusedLoopbackPort()};
    }
    void TearDown() override {
        if (auto server = qt ? qt->model->running.get() : nullptr) {
            qt->model->running.set(nullptr);
            bool stopped = false;
            auto stopping = [](std::shared_ptr<RunningMediaServer> server) -> boost::asio::awaitable<void> {
                co_await server->stop();
            };
            boost::asio::co_spawn(qt->main, runOn(qt->engine.get_executor(), stopping(std::move(server))),
                                  [&](std::exception_ptr) { stopped = true; });
            settle([&] { return stopped; });
        }
        TelevisionTilesOnDisplay::TearDown();
        VideoFrameImage::uninstall();
    }

    /// Gives `file` a video URL on the model's server, which starts first when none runs.
    std::string servedURL(const fs::path& file) {
        if (!qt->model->running.get()) {
            bool done = false;
            boost::asio::co_spawn(qt->main, qt->model->launchMediaServer({}),
                                  [&](std::exception_ptr, std::shared_ptr<RunningMediaServer> server) {
                                      qt->model->running.set(std::move(server));
                                      done = true;
                                  });
            settle([&] { return done; });
        }
        if (!qt->model->running.get())
            return {};
        const auto& videos = qt->model->running.get()->server().videos();
        const auto movie = Movie::make(file);
        if (!movie)
            return {};
        return videos.url() + "/video/" + std::to_string(videos.dropped().registerVideo(*movie));
    }
    void playing(const Television& television, const std::string& url, std::int64_t position) {
        qt->model->playbackByDevice.modify([&](auto& samples) {
            samples[television.controlURL] =
                TelevisionPlayback{TelevisionPlaybackState::playing, url, position, 150, std::nullopt};
        });
    }
    /// The window's pixels from `item`'s top-left corner, `margin` more on each side.
    QImage shotOf(QQuickItem* item, int margin = 0) const {
        const auto area = item->mapRectToScene(QRectF(0, 0, item->width(), item->height())).toRect();
        return window->grabWindow().copy(area.adjusted(-margin, -margin, margin, margin));
    }
    /// Pixels whose colour is far from grey: none in the placeholder, many in a test pattern.
    static std::size_t colouredPixels(const QImage& image) {
        std::size_t coloured = 0;
        for (int y = 0; y < image.height(); ++y)
            for (int x = 0; x < image.width(); ++x) {
                const auto pixel = image.pixelColor(x, y);
                const auto spread = std::max({pixel.red(), pixel.green(), pixel.blue()})
                                    - std::min({pixel.red(), pixel.green(), pixel.blue()});
                if (spread > 80)
                    ++coloured;
            }
        return coloured;
    }

    /// A 150 s test pattern of bright colours.
    static fs::path testPattern() {
        return test::ffmpegFixture("tile-preview.mp4", {"-f", "lavfi", "-i", "testsrc=size=320x180:rate=1", "-t", "150",
                                                        "-pix_fmt", "yuv420p", "-c:v", "libx264", "-g", "10"});
    }
    /// Real frames for the tiles, each request noted in `asked`.
    void installCountingFrames() {
        auto source = FrameLoader::framesOf(frames, qt->engine.get_executor());
        VideoFrameImage::install(qt->main, qt->clock,
                                 [this, source](std::string file, std::int64_t seconds, std::int64_t width) {
                                     asked.emplace_back(seconds, width);
                                     return source(std::move(file), seconds, width);
                                 });
    }

    test::TemporaryFolder framesFolder;
    test::ManualClock framesClock;
    TrackChoices choices{framesFolder / "TrackChoices.json"};
    VideoFrames frames{framesClock, choices};
    /// The seconds and widths the tiles asked frames for.
    std::vector<std::pair<std::int64_t, std::int64_t>> asked;
};

TEST_F(TilePreviewOnDisplay, APlayingServedFileShowsItsFrameAtTheWholeMinuteAndABrokenOneThePlaceholder) {
    const auto clip = testPattern();
    ASSERT_FALSE(HasFatalFailure());
    const auto broken = qt->folder / "Broken.mp4";
    test::writeFile(broken, "no video inside");
    installCountingFrames();
    const auto clipURL = servedURL(clip);
    const auto brokenURL = servedURL(broken);
    ASSERT_FALSE(clipURL.empty());
    ASSERT_FALSE(brokenURL.empty());
    const auto den = test::ModelOnQt::television("Den", 1);
    const auto bedroom = test::ModelOnQt::television("Bedroom", 2);
    qt->model->televisions.set({den, bedroom});
    playing(den, clipURL, 75);
    playing(bedroom, brokenURL, 30);
    ASSERT_TRUE(settle([&] { return tiles().size() == 2 && shows(tile(0), "previewFrame"); }));

    // 75 s in: the frame of the minute, asked once at the tile's width.
    auto* image = part(tile(0), "previewImage");
    ASSERT_TRUE(settle([&] { return image->property("hasImage").toBool(); }));
    EXPECT_FALSE(shows(tile(0), "previewPlaceholder"));
    settleFor(300ms);
    EXPECT_GT(colouredPixels(shotOf(part(tile(0), "previewFrame"))), 500u) << "the test pattern's colours";
    // Its corners are rounded: the very corner shows the tile as it is just beside the frame.
    const auto framed = shotOf(part(tile(0), "previewFrame"), 3);
    const auto corner = framed.pixelColor(framed.width() - 4, 3);
    const auto beside = framed.pixelColor(framed.width() - 1, 3);
    EXPECT_LE(std::abs(corner.red() - beside.red()) + std::abs(corner.green() - beside.green())
                  + std::abs(corner.blue() - beside.blue()),
              30)
        << "corner " << corner.name().toStdString() << ", beside " << beside.name().toStdString();

    // A file no frame can be made of keeps the film symbol, whose pixels are grey.
    ASSERT_TRUE(shows(tile(1), "previewFrame"));
    EXPECT_FALSE(part(tile(1), "previewImage")->property("hasImage").toBool());
    EXPECT_TRUE(shows(tile(1), "previewPlaceholder"));
    EXPECT_EQ(colouredPixels(shotOf(part(tile(1), "previewFrame"))), 0u);
    application->screenshot(screenshotFile("tile-preview.png"));

    // Samples within the minute ask nothing more; the next minute asks once.
    playing(den, clipURL, 119);
    settleFor(300ms);
    playing(den, clipURL, 120);
    ASSERT_TRUE(settle([&] {
        return std::count(asked.begin(), asked.end(), std::pair<std::int64_t, std::int64_t>{120, 240}) == 1;
    }));
    EXPECT_EQ(std::count(asked.begin(), asked.end(), std::pair<std::int64_t, std::int64_t>{60, 240}), 1);
    EXPECT_EQ(std::count(asked.begin(), asked.end(), std::pair<std::int64_t, std::int64_t>{0, 240}), 1)
        << "the broken file's minute";
    EXPECT_EQ(asked.size(), 3u);

    // Stopped: no preview, even with the URL still in the sample.
    qt->model->playbackByDevice.modify([&](auto& samples) {
        samples[den.controlURL] = TelevisionPlayback{TelevisionPlaybackState::stopped, clipURL, 120, 150, {}};
    });
    EXPECT_TRUE(settle([&] { return !shows(tile(0), "previewFrame"); }));
}

TEST_F(TilePreviewOnDisplay, TheSlidersBubbleShowsAFrameOfAServedFileAtTheTimeUnderThePointer) {
    const auto clip = testPattern();
    ASSERT_FALSE(HasFatalFailure());
    installCountingFrames();
    const auto clipURL = servedURL(clip);
    ASSERT_FALSE(clipURL.empty());
    const auto den = test::ModelOnQt::television("Den", 1);
    qt->model->televisions.set({den});
    playing(den, clipURL, 30);
    ASSERT_TRUE(settle([&] { return tiles().size() == 1 && shows(tile(0), "positionSlider"); }));
    ASSERT_TRUE(settle([&] { return part(tile(0), "previewImage")->property("hasImage").toBool(); }));
    asked.clear();

    // The pointer at the middle of the slider: 75 s of 150, the bubble lifted above the slider for its frame.
    auto* slider = part(tile(0), "positionSlider");
    const auto centre = test::restingCentre(slider);
    act({"mousemove", std::to_string(centre.x()), std::to_string(centre.y())});
    auto* bubble = part(tile(0), "hoverBubble");
    ASSERT_TRUE(settle([&] { return bubble->isVisible(); }));
    EXPECT_EQ(bubble->y(), -126);
    EXPECT_TRUE(shows(tile(0), "hoverPreview"));
    // Asked once the pointer rested for the debounce, at the bubble's width.
    settleFor(200ms);
    EXPECT_TRUE(asked.empty());
    qt->clock.advance(100ms);
    auto* image = part(tile(0), "hoverPreviewImage");
    ASSERT_TRUE(settle([&] { return image->property("hasImage").toBool(); }));
    ASSERT_EQ(asked.size(), 1u);
    EXPECT_NEAR(static_cast<double>(asked.front().first), 75, 2);
    EXPECT_EQ(asked.front().second, 320);
    settleFor(300ms);
    EXPECT_GT(colouredPixels(shotOf(part(tile(0), "hoverPreview"))), 500u) << "the test pattern's colours";
    application->screenshot(screenshotFile("tile-hover-preview.png"));

    // Leaving the slider takes the bubble away.
    act({"mousemove", "0", "0"});
    EXPECT_TRUE(settle([&] { return !bubble->isVisible(); }));
}

}  // namespace
}  // namespace vistagon
