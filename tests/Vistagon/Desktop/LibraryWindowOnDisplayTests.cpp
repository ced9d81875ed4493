// The library window on a real display: a folder added through the sidebar's picker shows its count in the locale, the
// TV menu follows the model's TVs, and opening it counts the feature.
#include "Vistagon/Desktop/LibraryWindowModel.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QFileDialog>
#include <QLineEdit>
#include <QLocale>
#include <QQuickItem>
#include <QQuickWindow>

#include <boost/asio/co_spawn.hpp>

#include "Platform/Defaults.h"
#include "Platform/FileManager.h"
#include "Platform/LoopThread.h"
#include "Platform/ThreadPool.h"
#include "Vistagon/Core/TelevisionsModel.h"
#include "Vistagon/Desktop/DesktopWindows.h"
#include "Vistagon/Desktop/QtMainExecutor.h"
#include "VistagonServer/Library/LibraryFolders.h"
#include "VistagonServer/Library/RecentStreams.h"
#include "VistagonServer/Media/TrackChoices.h"
#include "VistagonServer/Playback/PlaybackResumeStore.h"
#include "VistagonServer/Television/TelevisionSessions.h"
#include "tests/Vistagon/Desktop/DesktopTestSupport.h"
#include "tests/fakes/FakeFileManager.h"
#include "tests/fakes/ManualClock.h"
#include "tests/fakes/RecordingModelReports.h"
#include "tests/support/TestSupport.h"

namespace vistagon {
namespace {

using namespace std::chrono_literals;

/// A model on the GUI thread with its stores in a temporary folder, its loops running without a TV search.
class LibraryWindowOnDisplay : public test::OnDisplayTest {
protected:
    // The stores are files in one temporary folder, so nothing persists between tests. The model's
    // loops start last, once its executors, pool, clock and report sink exist; those are members
    // declared before it.
    LibraryWindowOnDisplay() {
        TelevisionsModel::Storage storage;
        storage.preferences = std::make_shared<Defaults>(folder / "defaults.json");
        storage.history = std::make_shared<PlaybackResumeStore>(folder / "PlaybackHistory", clock);
        storage.sessions = std::make_shared<TelevisionSessions>(folder / "TelevisionSessions.json");
        storage.streams = std::make_shared<RecentStreams>(folder / "RecentStreams.json");
        storage.choices = std::make_shared<TrackChoices>(folder / "TrackChoices.json");
        storage.server = TelevisionsModel::Storage::Endpoint{"127.0.0.1", test::unusedLoopbackPort()};
        storage.searchesTelevisions = false;
        storage.findsCastDevices = false;
        // The same object the model works on, so a test can read what the model stored or plant a
        // setting for it.
        defaults = storage.preferences;
        model = std::make_unique<TelevisionsModel>(
            storage, TelevisionsModel::Services{main(), engine.executor(), &pool, &clock, &reports});
        model->startLoops();
    }

    ~LibraryWindowOnDisplay() override {
        // Windows go first because the library view model holds a reference to the model. Stopping
        // is a coroutine on this very thread's executor, so events must be processed until its
        // completion handler sets the flag; blocking here would keep it from ever running.
        closeWindows();
        bool stopped = false;
        boost::asio::co_spawn(main(), model->stop(), [&](std::exception_ptr) { stopped = true; });
        test::DisplayApplication::processUntil([&] { return stopped; });
        model.reset();
        pool.shutdown();
        // The default locale is process-wide, so a test that switched to German would otherwise
        // change the number format for the tests after it.
        QLocale::setDefault(QLocale(QLocale::English, QLocale::UnitedStates));
    }

    boost::asio::any_io_executor main() { return QtMainExecutor(context); }

    /// The scene graph hands its textures back through deferred deletes.
    void closeWindows() {
        windows.reset();
        // A null receiver means the deferred deletes of all objects on this thread. They are run
        // now, without waiting for control to return to an event loop.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }

    // Replaces the window of an earlier call, so pointers from that call, including the old
    // `library`, must not be used again. Callers check the result for null.
    QQuickWindow* open() {
        closeWindows();
        windows = std::make_unique<DesktopWindows>([this](const std::string& window) {
            if (window != "library")
                return QVariantMap{};
            // `windows` is read when the callback runs, not when the lambda is made. `library` is
            // replaced each time the library window asks for its properties.
            library = new LibraryWindowModel(*model, main(), pool, windows.get());
            return QVariantMap{{QStringLiteral("library"), QVariant::fromValue<QObject*>(library)}};
        });
        windows->open("library");
        auto* window = windows->window("library");
        // Keystrokes go to the active window, so being exposed is not enough. The null check turns
        // a missing window into a failed expectation.
        EXPECT_TRUE(test::DisplayApplication::processUntil(
            [window] { return window != nullptr && window->isExposed() && window->isActive(); }));
        return window;
    }

    /// The first item of that name in the visual tree (a repeater's rows have no object parent to search).
    static QQuickItem* below(QQuickItem* root, const QString& name) {
        // Depth first, parent before children: if two items share a name, the one in the earlier
        // sibling's subtree wins.
        if (root->objectName() == name)
            return root;
        for (auto* child : root->childItems())
            if (auto* found = below(child, name))
                return found;
        return nullptr;
    }
    static QQuickItem* item(QQuickWindow& window, const QString& name) { return below(window.contentItem(), name); }
    static QString text(QQuickWindow& window, const QString& name) {
        auto* found = item(window, name);
        return found ? found->property("text").toString() : QStringLiteral("<none>");
    }
    /// The count label of sidebar row `row`, empty while it is hidden.
    static QString count(QQuickWindow& window, int row) {
        auto* found = item(window, QStringLiteral("sidebarRow%1").arg(row));
        if (!found)
            return QStringLiteral("<no row>");
        // The label is looked up below its own row, since searching the whole window for
        // `rowCount` would give the first row's label whatever `row` is.
        auto* label = below(found, QStringLiteral("rowCount"));
        return label && label->isVisible() ? label->property("text").toString() : QString();
    }

    void clickOn(QQuickItem& target) {
        // The pointer moves in screen coordinates, so the centre is mapped out of the item's own:
        // a 200 by 30 item gives (100, 15) before mapping.
        const auto centre = target.mapToGlobal(QPointF(target.width() / 2, target.height() / 2)).toPoint();
        xdotoolLater({"mousemove", std::to_string(centre.x()), std::to_string(centre.y()), "click", "1"});
    }

    // The picker is a widget, not part of the Quick scene, so `below` can't find it. It is looked
    // up afresh on each call and is null while hidden.
    static QFileDialog* picker() {
        for (auto* widget : QApplication::topLevelWidgets())
            if (widget->objectName() == QStringLiteral("folderPicker") && widget->isVisible())
                return qobject_cast<QFileDialog*>(widget);
        return nullptr;
    }

    // Members are destroyed in reverse order, so the clock, context, engine, pool and reports
    // outlive the model that was given them.
    test::TemporaryFolder folder;
    test::ManualClock clock;
    QtMainContext context;
    LoopThread engine;
    ThreadPool pool{2};
    test::RecordingModelReports reports;
    std::shared_ptr<Defaults> defaults;
    std::unique_ptr<TelevisionsModel> model;
    std::unique_ptr<DesktopWindows> windows;
    LibraryWindowModel* library = nullptr;
};

TEST_F(LibraryWindowOnDisplay, AFolderAddedInTheSidebarShowsItsCountInTheLocale) {
    QLocale::setDefault(QLocale(QLocale::English, QLocale::UnitedStates));
    const auto films = folder / "Films";
    // Over a thousand files, so that the count needs a digit separator.
    for (int number = 0; number < 1234; ++number)
        test::writeFile(films / ("Film " + std::to_string(number) + ".mkv"), "");
    auto* window = open();
    ASSERT_NE(window, nullptr);
    EXPECT_EQ(window->width(), 920);
    EXPECT_EQ(window->height(), 620);
    EXPECT_EQ(text(*window, QStringLiteral("libraryTitle")), QStringLiteral("All Videos"));
    EXPECT_EQ(text(*window, QStringLiteral("libraryStatus")), QStringLiteral("Turn on a TV to play from the library."));
    EXPECT_EQ(text(*window, QStringLiteral("televisionMenuButton")), QStringLiteral("No TV found"));
    EXPECT_FALSE(item(*window, QStringLiteral("televisionMenuButton"))->isEnabled());
    EXPECT_FALSE(item(*window, QStringLiteral("sharingSwitch"))->isEnabled());
    EXPECT_NE(item(*window, QStringLiteral("libraryList")), nullptr);
    EXPECT_FALSE(item(*window, QStringLiteral("librarySearch"))->hasActiveFocus()) << "the search is not focused";
    EXPECT_EQ(reports.of("feature library "), (std::vector<std::string>{"feature library window"}));
    application->screenshot(test::binaryFolder() / "screenshots" / "library-empty.png");

    // Row 3 is "Add Folder…" while no folder is stored.
    auto* addFolder = item(*window, QStringLiteral("sidebarRow3"));
    ASSERT_NE(addFolder, nullptr);
    clickOn(*addFolder);
    ASSERT_TRUE(test::DisplayApplication::processUntil([] { return picker() != nullptr; }));
    joinHelpers();
    // Without this wait the typed path could land in the library window.
    ASSERT_TRUE(test::DisplayApplication::processUntil([] { return picker()->isActiveWindow(); }));
    // Ctrl+A selects what the name field already holds, so the typed path replaces it.
    xdotoolLater({"key", "ctrl+a", "type", "--delay", "10", films.string()});
    // "Films" is the end of the path, so seeing it means the typing is complete. Return pressed
    // earlier would accept a partial path.
    ASSERT_TRUE(test::DisplayApplication::processUntil([] {
        auto* edit = picker()->findChild<QLineEdit*>(QStringLiteral("fileNameEdit"));
        return edit && edit->text().endsWith(QStringLiteral("Films"));
    }));
    joinHelpers();
    xdotoolLater({"key", "Return"});
    // The stored folder takes over row 3 from "Add Folder…". Until its count arrives the helper
    // gives other text and the wait goes on.
    ASSERT_TRUE(test::DisplayApplication::processUntil([&] { return count(*window, 3) == QStringLiteral("1,234"); }))
        << count(*window, 3).toStdString();
    EXPECT_EQ(LibraryFolders::load(*defaults), (std::vector{films}));
    EXPECT_EQ(count(*window, 0), QStringLiteral("1,234")) << "All Videos";
    EXPECT_EQ(text(*window, QStringLiteral("skippedFolders")), QString());

    // The same folder again is refused in the orange line.
    library->state().addPickedFolder(films);
    // The state was changed directly, behind the view model's back, so the signal is emitted by
    // hand to make the window read it again.
    Q_EMIT library->changed();
    ASSERT_TRUE(test::DisplayApplication::processUntil([&] {
        return text(*window, QStringLiteral("skippedFolders"))
               == QStringLiteral("Already in the library or overlapping a library folder: Films");
    }));

    // A window made in another locale groups the digits its way.
    QLocale::setDefault(QLocale(QLocale::German, QLocale::Germany));
    window = open();
    ASSERT_NE(window, nullptr);
    EXPECT_EQ(count(*window, 3), QStringLiteral("1.234"));

    // A TV appears: the menu names it and the status invites a double click.
    model->televisions.set({Television::simulated("Den", "uuid:den", "10.0.0.5", nullptr)});
    ASSERT_TRUE(test::DisplayApplication::processUntil(
        [&] { return text(*window, QStringLiteral("televisionMenuButton")) == QStringLiteral("Play on Den"); }));
    EXPECT_EQ(text(*window, QStringLiteral("libraryStatus")), QStringLiteral("Double-click a video to play it."));
    // The condition is never true, so this just processes events for 300 ms before the screenshot;
    // the result is ignored on purpose.
    test::DisplayApplication::processUntil([] { return false; }, 300ms);
    application->screenshot(test::binaryFolder() / "screenshots" / "library-window.png");
}

// Through the view model's action that the folder row's menu runs: a Basic-style menu that was shown keeps textures
// past its window, which the leak check would report.
TEST_F(LibraryWindowOnDisplay, RevealingAFolderRowShowsTheFolderInTheFileManager) {
    test::FakeFileManager fileManager;
    const auto films = folder / "Films & Shows";
    test::writeFile(films / "Film.mkv", "");
    // Stored directly, without the picker. Waiting for the groups before opening lets the count be
    // checked without another wait.
    defaults->setString(LibraryFolders::storageKey, LibraryFolders::json({films}));
    ASSERT_TRUE(test::DisplayApplication::processUntil([&] { return !model->libraryGroups->empty(); }));
    auto* window = open();
    ASSERT_NE(window, nullptr);
    EXPECT_EQ(count(*window, 3), QStringLiteral("1"));
    // Row 2 is not a folder row and must show nothing. The folder is row 3, as in the count above.
    library->revealFolder(2);
    library->revealFolder(3);
    const auto expected = "ShowItems " + FileManager::fileURI(films) + "\n";
    // The whole event text is compared, so a line from row 2 would keep it from ever matching.
    ASSERT_TRUE(test::DisplayApplication::processUntil([&] { return fileManager.events() == expected; }))
        << fileManager.events();
}

}  // namespace
}  // namespace vistagon
