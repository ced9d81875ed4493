#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>

#include <QApplication>
#include <QIcon>
#include <QQuickItem>
#include <QQuickWindow>

#include "Platform/Defaults.h"
#include "Platform/ThreadPool.h"
#include "Vistagon/Core/TelevisionsModel.h"
#include "Vistagon/Desktop/DesktopWindows.h"
#include "Vistagon/Desktop/MainWindowViewModel.h"
#include "Vistagon/Desktop/QtMainExecutor.h"
#include "Vistagon/Desktop/ShellCommands.h"
#include "VistagonServer/Library/RecentStreams.h"
#include "VistagonServer/Media/TrackChoices.h"
#include "VistagonServer/Playback/PlaybackResumeStore.h"
#include "VistagonServer/Television/TelevisionSessions.h"
#include "tests/Vistagon/Desktop/DesktopTestSupport.h"
#include "tests/fakes/ManualClock.h"
#include "tests/fakes/RecordingModelReports.h"
#include "tests/support/TestSupport.h"

namespace vistagon::test {

/// The items under `root` with the object name `name`, in the visual tree (a list's rows have no object parent).
inline std::vector<QQuickItem*> itemsNamed(QQuickItem* root, const char* name) {
    std::vector<QQuickItem*> found;
    std::function<void(QQuickItem*)> visit = [&](QQuickItem* item) {
        if (item->objectName() == QLatin1String(name))
            found.push_back(item);
        for (auto* child : item->childItems())
            visit(child);
    };
    if (root)
        visit(root);
    return found;
}

/// Where the middle of `item` is on the screen once it stands still, for a click: a row lays out again as its items
/// come, and a click placed before that lands beside them.
inline QPoint restingCentre(QQuickItem* item) {
    const auto centreOf = [item] {
        return item->mapToGlobal(QPointF(item->width() / 2, item->height() / 2)).toPoint();
    };
    auto centre = centreOf();
    for (int check = 0; check < 20; ++check) {
        DisplayApplication::processUntil([] { return false; }, std::chrono::milliseconds(300));
        const auto now = centreOf();
        if (now == centre)
            break;
        centre = now;
    }
    return centre;
}

/// Opens the main window as the application does, over whichever view model `viewModel` holds when it is made,
/// attached to the one it holds now; null unless it comes up shown and active.
inline QQuickWindow* openMainWindow(std::unique_ptr<DesktopWindows>& windows, ShellCommands& commands,
                                    std::unique_ptr<MainWindowViewModel>& viewModel) {
    windows = std::make_unique<DesktopWindows>([&commands, &viewModel](const std::string&) {
        return QVariantMap{{QStringLiteral("commands"), QVariant::fromValue<QObject*>(&commands)},
                           {QStringLiteral("main"), QVariant::fromValue<QObject*>(viewModel.get())}};
    });
    windows->open("main");
    auto* window = windows->window("main");
    if (window == nullptr)
        return nullptr;
    viewModel->attach(window);
    const bool shown = DisplayApplication::processUntil([window] { return window->isExposed() && window->isActive(); });
    return shown ? window : nullptr;
}

/// A television model whose main executor is Qt's thread, as in the application, on a manual clock, its stores in a
/// temporary folder; the engine runs on a thread of its own. No search: the test lists the TVs and their samples.
/// Made after the application object.
class ModelOnQt {
public:
    /// `server`: where the model's media servers listen; none: the preferred address and the application's port.
    explicit ModelOnQt(std::optional<TelevisionsModel::Storage::Endpoint> server = std::nullopt)
        : main(QtMainExecutor(context)), work(boost::asio::make_work_guard(engine)) {
        // As the application does: icons that the display's theme lacks come from Adwaita.
        QIcon::setFallbackThemeName(QStringLiteral("Adwaita"));
        defaults = std::make_shared<Defaults>(folder / "defaults.json");
        TelevisionsModel::Storage storage;
        storage.history = std::make_shared<PlaybackResumeStore>(folder / "PlaybackHistory", clock);
        storage.sessions = std::make_shared<TelevisionSessions>(folder / "TelevisionSessions.json");
        storage.streams = std::make_shared<RecentStreams>(folder / "RecentStreams.json");
        storage.choices = std::make_shared<TrackChoices>(folder / "TrackChoices.json");
        storage.preferences = defaults;
        storage.findsCastDevices = false;
        storage.searchesTelevisions = false;
        storage.server = std::move(server);
        engineThread = std::thread([this] { engine.run(); });
        model = std::make_unique<TelevisionsModel>(
            storage, TelevisionsModel::Services{main, engine.get_executor(), &pool, &clock, &reports});
    }

    ~ModelOnQt() {
        bool stopped = false;
        boost::asio::co_spawn(main, model->stop(), [&](std::exception_ptr) { stopped = true; });
        DisplayApplication::processUntil([&] { return stopped; }, std::chrono::seconds(20));
        model.reset();
        QApplication::processEvents();
        work.reset();
        engine.stop();
        engineThread.join();
        pool.shutdown();
    }

    /// A UPnP TV at a loopback address nobody answers on.
    static Television television(const std::string& name, int number) {
        Television made;
        made.deviceName = name;
        made.controlURL = "http://127.0.0.1:9/tv" + std::to_string(number) + "/control";
        made.service = std::string(Television::avTransportService);
        made.udn = "uuid:tv-" + std::to_string(number);
        return made;
    }

    /// Services for a view model on this model: no tile refresh loops, the tray as the test says, and quitting and
    /// the quit hook recorded.
    MainWindowViewModel::Services services() {
        MainWindowViewModel::Services made;
        made.window.main = main;
        made.window.clock = &clock;
        made.window.pool = &pool;
        made.defaults = defaults.get();
        made.trayAvailable = [this] { return trayAvailable; };
        made.takeQuitHook = [this] { return std::exchange(quitHook, {}); };
        made.endApplication = [this] { ++ended; };
        made.openWindow = [this](const QString& window) { opened.push_back(window.toStdString()); };
        return made;
    }

    TemporaryFolder folder;
    ManualClock clock;
    RecordingModelReports reports;
    ThreadPool pool{2};
    std::shared_ptr<Defaults> defaults;
    QtMainContext context;
    boost::asio::any_io_executor main;
    boost::asio::io_context engine;
    std::optional<boost::asio::executor_work_guard<boost::asio::io_context::executor_type>> work;
    std::thread engineThread;
    std::unique_ptr<TelevisionsModel> model;

    bool trayAvailable = true;
    std::function<boost::asio::awaitable<void>()> quitHook;
    int ended = 0;
    std::vector<std::string> opened;
};

/// The main window over a `ModelOnQt`, shown on the suite's private display, for one test.
class MainWindowOnDisplayTest : public OnDisplayTest {
protected:
    void SetUp() override {
        OnDisplayTest::SetUp();
        qt = std::make_unique<ModelOnQt>(serverEndpoint());
        viewModel = std::make_unique<MainWindowViewModel>(*qt->model, qt->services());
        window = openMainWindow(windows, commands, viewModel);
        ASSERT_NE(window, nullptr);
    }
    void TearDown() override {
        OnDisplayTest::TearDown();
        windows.reset();
        // What the window let go of goes now, not with the process.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        viewModel.reset();
        qt.reset();
    }

    /// Where the model's media servers listen; none: the model's own choice (no test starts one then).
    virtual std::optional<TelevisionsModel::Storage::Endpoint> serverEndpoint() const { return std::nullopt; }

    static bool settle(const std::function<bool()>& condition) { return DisplayApplication::processUntil(condition); }
    /// Lets queued updates and redraws run.
    static void settleFor(std::chrono::milliseconds time) {
        DisplayApplication::processUntil([] { return false; }, time);
    }
    static std::filesystem::path screenshotFile(const std::string& name) {
        return binaryFolder() / "screenshots" / name;
    }

    ShellCommands commands{{{}, {}, {}, {}}, false};
    std::unique_ptr<ModelOnQt> qt;
    std::unique_ptr<MainWindowViewModel> viewModel;
    std::unique_ptr<DesktopWindows> windows;
    QQuickWindow* window = nullptr;
};

}  // namespace vistagon::test
