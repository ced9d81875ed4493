// The main window over the application's own core and model on a private veth network, with real TVs found by its
// search: gmediarender in the peer namespace and a simulated TV beside us. What a person sees and does in the window
// is checked against what gmediarender itself answers over SOAP.
#include <chrono>
#include <cmath>
#include <exception>
#include <filesystem>
#include <future>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include <boost/asio/co_spawn.hpp>

#include <QIcon>
#include <QQuickItem>
#include <QQuickWindow>

#include "Platform/Clock.h"
#include "Platform/Defaults.h"
#include "Vistagon/Core/AppCore.h"
#include "Vistagon/Core/TelevisionsModel.h"
#include "Vistagon/Core/Tiles/TileRefresh.h"
#include "Vistagon/Desktop/DesktopWindows.h"
#include "Vistagon/Desktop/MainWindowViewModel.h"
#include "Vistagon/Desktop/QtMainExecutor.h"
#include "Vistagon/Desktop/ShellCommands.h"
#include "VistagonServer/Library/LibraryFolders.h"
#include "VistagonServer/Playback/RunningMediaServer.h"
#include "VistagonServer/Simulator/SimulatedTelevision.h"
#include "VistagonServer/Television/DeviceDescription.h"
#include "tests/Vistagon/Desktop/DesktopTestSupport.h"
#include "tests/Vistagon/Desktop/MainWindowTestSupport.h"
#include "tests/support/Commands.h"
#include "tests/support/ExternalTools.h"
#include "tests/support/Gmediarender.h"
#include "tests/support/LoopThread.h"
#include "tests/support/PrivateNetwork.h"
#include "tests/support/TestSupport.h"

namespace vistagon {
namespace {

namespace asio = boost::asio;
namespace fs = std::filesystem;
using namespace std::chrono_literals;

/// The simulated TV's own address on our side of the pair, where it answers the search.
constexpr const char* simulatedAddress = "10.77.0.3";

/// One test's private network, display and application parts: the core and the model on Qt's thread as the
/// application makes them, with the TV search and the tiles' refresh loops on the real clock, and the main window.
class MainWindowOnNetwork : public test::PrivateVethNetworkTest {
protected:
    void SetUp() override {
        PrivateVethNetworkTest::SetUp();
        if (!inside() || IsSkipped() || HasFatalFailure())
            return;
        for (const char* program : {"gmediarender", "Xvfb", "xdotool"})
            if (!test::haveProgram(program))
                GTEST_SKIP() << program << " is installed by scripts/install-dependencies";
        display = std::make_unique<test::DisplayApplication>();
        ASSERT_TRUE(display->ready());
        // As the application does: icons that the display's theme lacks come from Adwaita.
        QIcon::setFallbackThemeName(QStringLiteral("Adwaita"));
        context = std::make_unique<QtMainContext>();
        main = QtMainExecutor(*context);

        library = fs::path(LibraryFolders::canonicalPath(folder.path())) / "Library";
        fs::create_directories(library);
        auto defaults = std::make_shared<Defaults>(folder / "defaults.json");
        defaults->setString("serverAddress", std::string(" ") + ownAddress + "\n");
        defaults->setString(LibraryFolders::storageKey, LibraryFolders::json({library}));
        AppCore::Configuration configuration;
        configuration.main = main;
        configuration.defaults = defaults;
        configuration.dataFolder = folder / "data";
        core = std::make_unique<AppCore>(configuration);
        auto storage = TelevisionsModel::Storage::live(*core);
        // No Avahi in the namespace to browse Cast devices with.
        storage.findsCastDevices = false;
        storage.searchesTelevisions = true;
        model = std::make_unique<TelevisionsModel>(std::move(storage), core->modelServices());

        MainWindowViewModel::Services services;
        services.window.main = main;
        services.window.clock = &SystemClock::shared();
        services.window.pool = &core->pool();
        services.window.updateNowPlaying = [this] { model->updateNowPlaying(); };
        services.defaults = defaults.get();
        services.trayAvailable = [] { return true; };
        services.endApplication = [] {};
        viewModel = std::make_unique<MainWindowViewModel>(*model, services);
        commands = std::make_unique<ShellCommands>(ShellCommands::Actions{{}, {}, {}, {}}, false);
        window = test::openMainWindow(windows, *commands, viewModel);
        ASSERT_NE(window, nullptr);
    }

    void TearDown() override {
        if (display && display->ready()) {
            windows.reset();
            QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
            viewModel.reset();
            commands.reset();
            samples.reset();
            for (const auto& television : simulated)
                await(runOn(core->engineExecutor(), television->stop()));
            // The model's server stops on the engine, then the model stops on Qt's thread.
            if (model) {
                if (auto server = model->running.get()) {
                    model->running.set(nullptr);
                    await(runOn(core->engineExecutor(), stopping(std::move(server))));
                }
                await(model->stop());
            }
            model.reset();
            core.reset();
            QApplication::processEvents();
        }
        PrivateVethNetworkTest::TearDown();
    }

    static asio::awaitable<void> stopping(std::shared_ptr<RunningMediaServer> server) { co_await server->stop(); }

    /// Runs `operation` on Qt's thread and the event loop until it ends, for a minute at most.
    template <typename T>
    T await(asio::awaitable<T> operation) {
        std::promise<T> promise;
        auto result = promise.get_future();
        asio::co_spawn(main, std::move(operation), [&](std::exception_ptr failure, auto... value) {
            if (failure)
                promise.set_exception(failure);
            else
                promise.set_value(value...);
        });
        const bool ended = settle([&] { return result.wait_for(0s) == std::future_status::ready; }, 60s);
        if (!ended)
            throw std::runtime_error("an operation on Qt's thread did not end within a minute");
        return result.get();
    }

    static bool settle(const std::function<bool()>& condition, std::chrono::milliseconds limit = 60s) {
        return test::DisplayApplication::processUntil(condition, limit);
    }

    /// Checks `condition` (which asks a peer) five times a second while Qt's events go on; whether it came true.
    static bool poll(const std::function<bool()>& condition, std::chrono::seconds limit = 60s) {
        const auto deadline = std::chrono::steady_clock::now() + limit;
        while (!condition()) {
            if (std::chrono::steady_clock::now() > deadline)
                return false;
            settle([] { return false; }, 200ms);
        }
        return true;
    }

    /// Runs xdotool with `arguments` while Qt's events go on; whether it succeeded.
    static bool xdotool(std::vector<std::string> arguments) {
        arguments.insert(arguments.begin(), "xdotool");
        auto running = std::async(std::launch::async, [arguments] { return test::runCommand(arguments); });
        settle([&] { return running.wait_for(0s) == std::future_status::ready; });
        const auto result = running.get();
        EXPECT_EQ(result.exitStatus, 0) << result.standardError;
        return result.exitStatus == 0;
    }

    /// The visible tile named `name`, or none.
    QQuickItem* tile(const std::string& name) const {
        for (auto* item : test::itemsNamed(window->contentItem(), "tile")) {
            const auto names = test::itemsNamed(item, "tileName");
            if (item->isVisible() && !names.empty() && names.front()->property("text").toString().toStdString() == name)
                return item;
        }
        return nullptr;
    }
    std::size_t tileCount() const {
        std::size_t count = 0;
        for (auto* item : test::itemsNamed(window->contentItem(), "tile"))
            count += item->isVisible() ? 1 : 0;
        return count;
    }
    static QQuickItem* part(QQuickItem* tile, const char* name) {
        const auto found = tile ? test::itemsNamed(tile, name) : std::vector<QQuickItem*>{};
        return found.empty() ? nullptr : found.front();
    }
    /// Moves the pointer to the middle of `item` and clicks there, as a person does.
    static bool click(QQuickItem* item) {
        const auto centre = test::restingCentre(item);
        return xdotool({"mousemove", "--sync", std::to_string(centre.x()), std::to_string(centre.y()), "click", "1"});
    }

    // First, so that it goes last: every Qt object goes before the application object.
    std::unique_ptr<test::DisplayApplication> display;
    test::TemporaryFolder folder;
    test::ScopedEnvironment config{"XDG_CONFIG_HOME", (folder / "config").string()};
    fs::path library;
    // Made after the application object, on its thread.
    std::unique_ptr<QtMainContext> context;
    asio::any_io_executor main;
    std::unique_ptr<AppCore> core;
    std::unique_ptr<TelevisionsModel> model;
    std::unique_ptr<TileRefreshLoops> samples;
    std::vector<std::shared_ptr<simulator::SimulatedTelevision>> simulated;
    // Qt objects only inside, after the application object: the outer run makes none.
    std::unique_ptr<ShellCommands> commands;
    std::unique_ptr<MainWindowViewModel> viewModel;
    std::unique_ptr<DesktopWindows> windows;
    QQuickWindow* window = nullptr;
};

TEST_F(MainWindowOnNetwork, FindsBothTelevisionsFollowsGmediarenderAndDrivesItFromTheTile) {
    if (!inside())
        return;
    // SOAP of our own to gmediarender, on a loop beside Qt's, to read back what it really does.
    test::LoopThread soap;
    test::Gmediarender renderer(folder.path(), {.friendlyName = "Living Room", .launcher = inPeer({})});
    const auto added =
        test::runCommand({"ip", "addr", "add", std::string(simulatedAddress) + "/24", "dev", ownInterface});
    ASSERT_EQ(added.exitStatus, 0) << added.standardError;
    simulator::SimulatedTelevision::Settings settings;
    settings.name = "Den";
    settings.udn = "uuid:5e0c7a1e-0000-4000-8000-00000000d003";
    settings.host = simulatedAddress;
    settings.advertises = true;
    simulated.push_back(simulator::SimulatedTelevision::start(core->engineExecutor(), SystemClock::shared(), settings));
    const auto gmediarender = soap.await(DeviceDescription::lookup(renderer.descriptionURL()));

    // The application's start: the search, then a refresh loop per listed TV.
    model->startLoops();
    samples = std::make_unique<TileRefreshLoops>(*model, main, SystemClock::shared());
    ASSERT_TRUE(settle([&] { return tile("Living Room") && tile("Den"); }))
        << "listed: " << model->televisions->size() << "; " << model->error.get().value_or("no error");
    EXPECT_EQ(tileCount(), 2u);
    ASSERT_TRUE(settle([&] { return !model->scanning.get(); }));
    EXPECT_EQ(viewModel->banner(), "");
    settle([] { return false; }, 500ms);
    display->screenshot(test::binaryFolder() / "screenshots" / "main-window-network.png");

    // A clip made now plays on gmediarender from the model's own media server.
    const auto clip = library / "Clip.mp4";
    fs::copy_file(test::ffmpegFixture("front-end-peer-clip.mp4",
                                      {"-f", "lavfi", "-i", "testsrc=size=160x120:rate=5", "-f", "lavfi", "-i",
                                       "sine=frequency=440:sample_rate=22050", "-t", "120", "-pix_fmt", "yuv420p",
                                       "-c:v", "libx264", "-g", "10", "-c:a", "aac", "-shortest"}),
                  clip);
    ASSERT_EQ(await(model->playFile(clip, gmediarender)), RunResult::started)
        << model->error.get().value_or("") << renderer.log();
    const auto relTime = [&] { return soap.await(gmediarender.playback()).positionSeconds.value_or(-1); };
    const auto transportState = [&] { return soap.await(gmediarender.transportState()); };

    // The slider follows gmediarender's own position as the tile's samples come in.
    auto* living = tile("Living Room");
    auto* slider = part(living, "positionSlider");
    ASSERT_NE(slider, nullptr);
    const auto shown = [&] { return slider->property("value").toDouble(); };
    ASSERT_TRUE(settle([&] { return slider->isVisible() && shown() >= 3; })) << renderer.log();
    EXPECT_NEAR(slider->property("to").toDouble(), 120, 1) << "the clip's duration";
    const auto first = shown();
    ASSERT_TRUE(settle([&] { return shown() >= first + 4; })) << "the shown position advances with the TV";
    // A sample every 2 s, the tile counting on between them: never far from what the renderer says.
    EXPECT_LE(std::abs(shown() - static_cast<double>(relTime())), 3.0) << shown();

    // Forward 30, clicked on the tile: gmediarender is 30 s on, and the slider with it.
    auto* forward = part(living, "forwardButton");
    ASSERT_TRUE(settle([&] { return forward && forward->isVisible() && forward->isEnabled(); }));
    const auto before = relTime();
    const auto clicked = std::chrono::steady_clock::now();
    ASSERT_TRUE(click(forward));
    std::int64_t after = before;
    ASSERT_TRUE(poll([&] {
        after = relTime();
        return after >= before + 25;
    })) << "gmediarender stayed at "
        << after;
    const auto elapsed = std::chrono::duration_cast<std::chrono::seconds>(std::chrono::steady_clock::now() - clicked);
    EXPECT_LE(after, before + 30 + elapsed.count() + 2) << before << " → " << after;
    EXPECT_TRUE(settle([&] { return shown() >= static_cast<double>(before + 28); })) << shown();

    // Once the seek is done the tile offers Pause again; the pointer rests on the tile, which makes its TV the keys'
    // target: Space pauses gmediarender.
    auto* pause = part(living, "playPauseButton");
    ASSERT_TRUE(
        settle([&] { return !model->busy.get() && pause->isEnabled() && !pause->property("resumes").toBool(); }));
    ASSERT_TRUE(xdotool({"key", "--clearmodifiers", "space"}));
    EXPECT_TRUE(poll([&] { return transportState() == "PAUSED_PLAYBACK"; }, 30s)) << transportState();
    // Paused, the tile shows where the renderer stands and stops counting.
    const auto pausedAt = relTime();
    EXPECT_TRUE(settle([&] { return std::abs(shown() - static_cast<double>(pausedAt)) <= 1; }, 10s))
        << shown() << " against " << pausedAt;
    EXPECT_EQ(transportState(), "PAUSED_PLAYBACK");
    display->screenshot(test::binaryFolder() / "screenshots" / "main-window-network-paused.png");
}

}  // namespace
}  // namespace vistagon
