#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <type_traits>
#include <utility>
#include <vector>

#include <boost/asio/awaitable.hpp>

#include "Platform/AsyncExecutor.h"
#include "Platform/Clock.h"
#include "Platform/Defaults.h"
#include "Vistagon/Core/AppCore.h"
#include "Vistagon/Core/TelevisionsModel.h"
#include "VistagonServer/Library/LibraryFolders.h"
#include "VistagonServer/Playback/RunningMediaServer.h"
#include "VistagonServer/Simulator/SimulatedTelevision.h"
#include "VistagonServer/Television/DeviceDescription.h"
#include "tests/support/Commands.h"
#include "tests/support/ExternalTools.h"
#include "tests/support/LoopThread.h"
#include "tests/support/PrivateNetwork.h"
#include "tests/support/TestSupport.h"

namespace vistagon::test {

/// The application's television model on a private veth network beside real peers, on the real clock: the model on
/// `MainLoop` (a loop of its own, or the GUI thread of window tests), the engine on the composition root's thread,
/// its stores in a temporary folder and the server address given as a user would type it; no TV search unless
/// `adjust` asks for it. Fields are read on the main loop (`onMain`), never from the test's thread while the model's
/// loops run. A `MainLoop` gives `executor()` and `await(awaitable<T>)`, which runs the operation there and returns
/// its result.
template <typename MainLoop>
class BasicModelPeerTest : public PrivateVethNetworkTest {
protected:
    using Adjust = std::function<void(TelevisionsModel::Storage&, TelevisionsModel::Services&)>;

    void makeModel(const Adjust& adjust = {}) {
        library = std::filesystem::path(LibraryFolders::canonicalPath(folder.path())) / "Library";
        std::filesystem::create_directories(library);
        defaults = std::make_shared<Defaults>(folder / "defaults.json");
        defaults->setString("serverAddress", std::string(" ") + ownAddress + "\n");
        AppCore::Configuration configuration;
        configuration.main = main.executor();
        configuration.defaults = defaults;
        configuration.dataFolder = folder / "data";
        configureCore(configuration);
        core = std::make_unique<AppCore>(configuration);
        auto storage = TelevisionsModel::Storage::live(*core);
        // The namespace has no Avahi to browse Cast devices with; a test that wants the search loop says so.
        storage.findsCastDevices = false;
        storage.searchesTelevisions = false;
        auto services = core->modelServices();
        if (adjust)
            adjust(storage, services);
        model = std::make_unique<TelevisionsModel>(std::move(storage), std::move(services));
    }

    /// Changes the core's configuration before it is made.
    virtual void configureCore(AppCore::Configuration&) {}

    /// A clip of two minutes with picture and sound that gmediarender decodes.
    static std::filesystem::path peerClip() {
        return ffmpegFixture("front-end-peer-clip.mp4",
                             {"-f", "lavfi", "-i", "testsrc=size=160x120:rate=5", "-f", "lavfi", "-i",
                              "sine=frequency=440:sample_rate=22050", "-t", "120", "-pix_fmt", "yuv420p", "-c:v",
                              "libx264", "-g", "10", "-c:a", "aac", "-shortest"});
    }

    void TearDown() override {
        for (const auto& television : simulated)
            main.await(runOn(core->engineExecutor(), television->stop()));
        // The model lives on its main loop: its server stops, then the model stops and goes there too. (Outside the
        // namespace no model was made, and a window test's loop was never started.)
        if (model)
            main.await([](std::unique_ptr<TelevisionsModel>& model, AppCore* core) -> asio::awaitable<void> {
                if (!model)
                    co_return;
                if (auto server = model->running.get()) {
                    model->running.set(nullptr);
                    co_await runOn(core->engineExecutor(), stopping(std::move(server)));
                }
                co_await model->stop();
                model.reset();
            }(model, core.get()));
        core.reset();
        PrivateVethNetworkTest::TearDown();
    }

    /// What `read` answers on the main loop.
    template <typename Read>
    std::invoke_result_t<Read> onMain(Read read) {
        using Result = std::invoke_result_t<Read>;
        return main.await([](Read read) -> asio::awaitable<Result> { co_return read(); }(std::move(read)));
    }

    /// Runs a model operation on the main loop and waits for it.
    template <typename T>
    T run(asio::awaitable<T> operation) {
        return main.await(std::move(operation));
    }

    std::shared_ptr<RunningMediaServer> launch(std::vector<std::filesystem::path> folders) {
        return main.await(model->launchMediaServer(std::move(folders)));
    }

    void stop(std::shared_ptr<RunningMediaServer> server) {
        main.await(runOn(core->engineExecutor(), stopping(std::move(server))));
    }

    /// A simulated TV on the engine, on the real clock, on `port` or a free one; stopped when the test ends.
    std::shared_ptr<simulator::SimulatedTelevision> startSimulated(simulator::SimulatedTelevision::Settings settings,
                                                                   std::optional<std::uint16_t> port = {}) {
        if (!port) {
            simulated.push_back(simulator::SimulatedTelevision::start(core->engineExecutor(), SystemClock::shared(),
                                                                      std::move(settings)));
            return simulated.back();
        }
        const auto host = settings.host;
        const bool advertises = settings.advertises;
        auto television = std::make_shared<simulator::SimulatedTelevision>(
            core->engineExecutor(), SystemClock::shared(), std::move(settings), *port);
        television->serve(host, *port, advertises);
        simulated.push_back(television);
        return television;
    }

    /// The TV as its description gives it.
    Television lookUp(const std::string& descriptionURL) {
        return main.await(runOn(core->engineExecutor(), DeviceDescription::lookup(descriptionURL)));
    }

    static asio::awaitable<void> stopping(std::shared_ptr<RunningMediaServer> server) { co_await server->stop(); }

    /// What answers an SSDP search for media servers on our side of the pair.
    static std::string discovered() {
        return runCommand({"gssdp-discover", "-i", ownInterface, "--timeout=3",
                           "--target=urn:schemas-upnp-org:device:MediaServer:1"})
            .standardOutput;
    }

    TemporaryFolder folder;
    ScopedEnvironment config{"XDG_CONFIG_HOME", (folder / "config").string()};
    std::filesystem::path library;
    std::shared_ptr<Defaults> defaults;
    MainLoop main;
    std::unique_ptr<AppCore> core;
    std::unique_ptr<TelevisionsModel> model;
    std::vector<std::shared_ptr<simulator::SimulatedTelevision>> simulated;
};

/// The model on a main loop of its own.
class ModelPeerTest : public BasicModelPeerTest<LoopThread> {};

}  // namespace vistagon::test
