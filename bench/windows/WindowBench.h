#pragma once
// What the windows' benchmarks share: a stepped clock, the television model on Qt's thread as the application runs
// it, the main window over it, and in-memory TVs that play.

#include <atomic>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/post.hpp>
#include <fmt/format.h>

#include <QApplication>
#include <QElapsedTimer>
#include <QIcon>
#include <QQuickStyle>
#include <QQuickWindow>
#include <QTimer>

#include "Platform/AsyncExecutor.h"
#include "Platform/AsyncWaitList.h"
#include "Platform/Clock.h"
#include "Platform/Defaults.h"
#include "Platform/ThreadPool.h"
#include "Vistagon/Core/ModelReports.h"
#include "Vistagon/Core/TelevisionsModel.h"
#include "Vistagon/Desktop/DesktopWindows.h"
#include "Vistagon/Desktop/MainWindowViewModel.h"
#include "Vistagon/Desktop/QtMainExecutor.h"
#include "Vistagon/Desktop/ShellCommands.h"
#include "VistagonServer/Library/RecentStreams.h"
#include "VistagonServer/Media/TrackChoices.h"
#include "VistagonServer/Playback/PlaybackResumeStore.h"
#include "VistagonServer/Simulator/SimulatedRenderer.h"
#include "VistagonServer/Simulator/SimulatedTelevisionXml.h"
#include "VistagonServer/Television/TelevisionSessions.h"
#include "bench/ModelBench.h"

namespace vistagon::bench {

/// A clock that moves only when told: time rules measured in counts, not in waits.
class SteppedClock final : public Clock {
public:
    WallTime wallNow() const override {
        const auto held = sleepers_.lock();
        return WallTime(std::chrono::duration_cast<WallTime::duration>(now_.time_since_epoch())
                        + std::chrono::hours(24 * 365 * 30));
    }
    Instant now() const override {
        const auto held = sleepers_.lock();
        return now_;
    }
    asio::awaitable<void> sleepUntil(Instant deadline) override {
        const std::function<bool()> early = [this, deadline] { return now_ < deadline; };
        co_await sleepers_.wait(early, deadline.time_since_epoch().count());
    }
    void advance(Duration duration) {
        const auto held = sleepers_.lock();
        now_ += duration;
        sleepers_.wakeUpTo(held, now_.time_since_epoch().count());
    }
    std::size_t sleeping() const {
        const auto held = sleepers_.lock();
        return sleepers_.parkedCount(held);
    }

private:
    AsyncWaitList sleepers_;
    Instant now_{std::chrono::seconds(1000)};
};

/// Runs Qt's events until `condition` holds or `limit` passes; whether it held. Between events the thread sleeps (a
/// 10 ms tick looks again), so the time it takes is no CPU time of the main thread's.
inline bool processUntil(const std::function<bool()>& condition,
                         std::chrono::milliseconds limit = std::chrono::seconds(30)) {
    QElapsedTimer timer;
    timer.start();
    QTimer tick;
    tick.start(10);
    while (!condition()) {
        if (timer.elapsed() > limit.count())
            return false;
        QApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents);
    }
    return true;
}

/// Runs Qt's events for `time`, asleep between them.
inline void runEventsFor(std::chrono::milliseconds time) {
    QEventLoop loop;
    QTimer::singleShot(time, &loop, &QEventLoop::quit);
    loop.exec();
}

/// The application object on the display the script made, with the application's style and icon fallback.
inline QApplication& windowApplication() {
    static int argc = 1;
    static char name[] = "Vistagon";
    static char* argv[] = {name, nullptr};
    static auto* application = [] {
        QQuickStyle::setStyle(QStringLiteral("Basic"));
        auto* made = new QApplication(argc, argv);
        QIcon::setFallbackThemeName(QStringLiteral("Adwaita"));
        return made;
    }();
    return *application;
}

/// `count` in-memory TVs playing a two-hour video from `position` s; the renderers answer every request at once.
struct PlayingTelevisions {
    /// `media`: the URL they report, by default one of another computer's.
    explicit PlayingTelevisions(std::int64_t count, std::string media = "http://10.9.0.1:7000/video/1",
                                std::int64_t position = 600) {
        this->media = media;
        for (std::int64_t index = 0; index < count; ++index) {
            renderers.push_back(std::make_shared<SimulatedRenderer>(true, position, 7200, media));
            televisions.push_back(Television::simulated(
                fmt::format("Living Room TV {}", index + 1), fmt::format("uuid:window-bench-{}", index),
                fmt::format("10.9.{}.{}", index / 200, index % 200 + 1), renderers.back()));
        }
    }
    std::string media;
    std::vector<std::shared_ptr<SimulatedRenderer>> renderers;
    std::vector<Television> televisions;
};

/// The renderer's "Seek" to `seconds`, as the TV's own remote would move it.
inline asio::awaitable<void> seekRenderer(std::shared_ptr<SimulatedRenderer> renderer, std::int64_t seconds) {
    SOAPRequest request;
    request.headers.set("SOAPAction", "\"urn:schemas-upnp-org:service:AVTransport:1#Seek\"");
    request.body = fmt::format("<Target>{}:{:02}:{:02}</Target>", seconds / 3600, seconds / 60 % 60, seconds % 60);
    co_await renderer->send(std::move(request));
}

/// Moves the renderers' videos on a second a second from `from`, as videos that play, until it goes: a thread of
/// its own seeks them on `engine`, so the main thread does none of it.
class MovingVideos {
public:
    MovingVideos(boost::asio::io_context& engine, std::vector<std::shared_ptr<SimulatedRenderer>> renderers,
                 std::int64_t from)
        : thread_([this, &engine, renderers = std::move(renderers), from] {
              for (auto second = from + 1; moving_; ++second) {
                  for (const auto& renderer : renderers)
                      boost::asio::co_spawn(engine, seekRenderer(renderer, second), boost::asio::detached);
                  std::this_thread::sleep_for(std::chrono::seconds(1));
              }
          }) {}
    ~MovingVideos() {
        moving_ = false;
        thread_.join();
    }
    MovingVideos(const MovingVideos&) = delete;
    MovingVideos& operator=(const MovingVideos&) = delete;

private:
    std::atomic<bool> moving_ = true;
    std::thread thread_;
};

/// The television model with Qt's thread as its main executor, as in the application; its engine on a thread of
/// its own, its stores in `folder`, its server on loopback, its loops started on the first turn of Qt's events. No
/// search: the benchmark lists the TVs. Made after the
/// application object, on its thread.
class QtModel {
public:
    QtModel(const std::filesystem::path& folder, Clock& clock)
        : main(QtMainExecutor(context)), work(boost::asio::make_work_guard(engine)), clock(clock) {
        std::filesystem::create_directories(folder);
        defaults = std::make_shared<Defaults>(folder / "defaults.json");
        defaults->setString("serverAddress", "127.0.0.1");
        TelevisionsModel::Storage storage;
        storage.history = std::make_shared<PlaybackResumeStore>(folder / "PlaybackHistory", clock);
        storage.sessions = std::make_shared<TelevisionSessions>(folder / "TelevisionSessions.json");
        storage.streams = std::make_shared<RecentStreams>(folder / "RecentStreams.json");
        storage.choices = std::make_shared<TrackChoices>(folder / "TrackChoices.json");
        storage.preferences = defaults;
        storage.findsCastDevices = false;
        storage.searchesTelevisions = false;
        storage.server = TelevisionsModel::Storage::Endpoint{"127.0.0.1", simulator::freePort("127.0.0.1")};
        storage.monitorInterval = 3600;
        engineThread = std::thread([this] { engine.run(); });
        model = std::make_unique<TelevisionsModel>(
            storage, TelevisionsModel::Services{main, engine.get_executor(), &pool, &clock, &reports});
        // As the application starts it: its watchers (Now Playing among them) follow every sample.
        boost::asio::post(main, [this] { model->startLoops(); });
    }
    ~QtModel() {
        bool stopped = false;
        boost::asio::co_spawn(main, stopping(*this), [&](std::exception_ptr) { stopped = true; });
        processUntil([&] { return stopped; });
        model.reset();
        QApplication::processEvents();
        work.reset();
        engine.stop();
        engineThread.join();
        pool.shutdown();
    }
    QtModel(const QtModel&) = delete;
    QtModel& operator=(const QtModel&) = delete;

    /// The model's media server over `folder`, running: its videos' URLs are the server's URL and "/video/<n>".
    std::string serve(const std::filesystem::path& folder) {
        std::optional<std::string> url;
        boost::asio::co_spawn(main, launched(*model, folder), [&](std::exception_ptr failure, std::string address) {
            if (failure)
                std::abort();
            url = std::move(address);
        });
        processUntil([&] { return url.has_value(); });
        return url.value();
    }

    /// Lists the TVs, each sampled as playing its renderer's video.
    void list(const PlayingTelevisions& playing) {
        model->televisions.set(playing.televisions);
        model->playbackByDevice.modify([&](auto& samples) {
            for (std::size_t index = 0; index < playing.televisions.size(); ++index)
                samples[playing.televisions[index].controlURL] =
                    TelevisionPlayback{TelevisionPlaybackState::playing, playing.media,
                                       playing.renderers[index]->reportedPosition(), 7200, "Driftwood Bay S01E03"};
        });
    }

    static asio::awaitable<std::string> launched(TelevisionsModel& model, std::filesystem::path folder) {
        std::vector<std::filesystem::path> folders{std::move(folder)};
        auto server = co_await model.launchMediaServer(std::move(folders));
        auto address = server->server().url();
        model.running.set(std::move(server));
        co_return address;
    }
    static asio::awaitable<void> stopping(QtModel& qt) {
        if (auto server = qt.model->running.get()) {
            qt.model->running.set(nullptr);
            co_await runOn(qt.engine.get_executor(), ModelBench::stopping(std::move(server)));
        }
        co_await qt.model->stop();
    }

    QtMainContext context;
    boost::asio::any_io_executor main;
    boost::asio::io_context engine;
    std::optional<boost::asio::executor_work_guard<boost::asio::io_context::executor_type>> work;
    std::thread engineThread;
    ThreadPool pool{2};
    SilentModelReports reports;
    Clock& clock;
    std::shared_ptr<Defaults> defaults;
    std::unique_ptr<TelevisionsModel> model;
};

/// The main window over a `QtModel`, opened on the display as the application opens it; no tile refresh loops.
class MainWindowBench {
public:
    explicit MainWindowBench(QtModel& qt) {
        MainWindowViewModel::Services services;
        services.window.main = qt.main;
        services.window.clock = &qt.clock;
        services.window.pool = &qt.pool;
        services.defaults = qt.defaults.get();
        services.trayAvailable = [] { return true; };
        viewModel = std::make_unique<MainWindowViewModel>(*qt.model, std::move(services));
        windows = std::make_unique<DesktopWindows>([this](const std::string&) {
            return QVariantMap{{QStringLiteral("commands"), QVariant::fromValue<QObject*>(&commands)},
                               {QStringLiteral("main"), QVariant::fromValue<QObject*>(viewModel.get())}};
        });
    }
    ~MainWindowBench() {
        windows.reset();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        viewModel.reset();
    }
    MainWindowBench(const MainWindowBench&) = delete;
    MainWindowBench& operator=(const MainWindowBench&) = delete;

    /// Opens the window; `frame` is called at each frame it draws.
    QQuickWindow& open(std::function<void()> frame = {}) {
        windows->open("main");
        window = windows->window("main");
        if (!window)
            std::abort();
        viewModel->attach(window);
        if (frame)
            QObject::connect(window, &QQuickWindow::frameSwapped, window, std::move(frame));
        return *window;
    }

    ShellCommands commands{{{}, {}, {}, {}}, false};
    std::unique_ptr<MainWindowViewModel> viewModel;
    std::unique_ptr<DesktopWindows> windows;
    QQuickWindow* window = nullptr;
};

}  // namespace vistagon::bench
