#pragma once

#include <filesystem>
#include <memory>
#include <string>
#include <utility>

#include <boost/asio/awaitable.hpp>

#include "Platform/AsyncExecutor.h"
#include "Platform/Defaults.h"
#include "Vistagon/Core/AppCore.h"
#include "Vistagon/Core/TelevisionsModel.h"
#include "VistagonServer/Library/LibraryFolders.h"
#include "VistagonServer/Playback/RunningMediaServer.h"
#include "VistagonServer/Television/DeviceDescription.h"
#include "tests/support/ExternalTools.h"
#include "tests/support/LoopThread.h"
#include "tests/support/PrivateNetwork.h"
#include "tests/support/TestSupport.h"

namespace vistagon::test {

/// The application's core and model beside real peers on a private network, on the real clock, with the engine on
/// the core's own thread and the model on a loop of its own.
class ModelPeersTest : public PrivateVethNetworkTest {
protected:
    /// The model of the application on its own stores, the address given as a user would type it, and an empty
    /// library folder.
    void makeModel() {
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
        model = std::make_unique<TelevisionsModel>(TelevisionsModel::Storage::live(*core), core->modelServices());
    }

    /// A clip of two minutes with picture and sound that gmediarender decodes.
    static std::filesystem::path peerClip() {
        return ffmpegFixture("front-end-peer-clip.mp4",
                             {"-f", "lavfi", "-i", "testsrc=size=160x120:rate=5", "-f", "lavfi", "-i",
                              "sine=frequency=440:sample_rate=22050", "-t", "120", "-pix_fmt", "yuv420p", "-c:v",
                              "libx264", "-g", "10", "-c:a", "aac", "-shortest"});
    }

    /// Changes the core's configuration before it is made.
    virtual void configureCore(AppCore::Configuration&) {}

    void TearDown() override {
        if (model) {
            if (auto server = model->running.get())
                stop(server);
        }
        // The model lives on its main executor: it goes there too.
        main.await([](std::unique_ptr<TelevisionsModel>& model) -> boost::asio::awaitable<void> {
            model.reset();
            co_return;
        }(model));
        core.reset();
        PrivateVethNetworkTest::TearDown();
    }

    void stop(std::shared_ptr<RunningMediaServer> server) {
        main.await(runOn(core->engineExecutor(),
                         [](std::shared_ptr<RunningMediaServer> server) -> boost::asio::awaitable<void> {
                             co_await server->stop();
                         }(std::move(server))));
    }

    /// The TV a device description describes, as the search would list it.
    Television lookUp(const std::string& descriptionURL) {
        return main.await(runOn(core->engineExecutor(), DeviceDescription::lookup(descriptionURL)));
    }

    /// Runs `change` on the model's executor.
    template <typename Change>
    void onModel(Change change) {
        main.await([](Change change) -> boost::asio::awaitable<void> {
            change();
            co_return;
        }(std::move(change)));
    }

    TemporaryFolder folder;
    ScopedEnvironment config{"XDG_CONFIG_HOME", (folder / "config").string()};
    std::filesystem::path library;
    std::shared_ptr<Defaults> defaults;
    LoopThread main;
    std::unique_ptr<AppCore> core;
    std::unique_ptr<TelevisionsModel> model;
};

}  // namespace vistagon::test
