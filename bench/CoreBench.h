#pragma once
// The application's core and its television model for the benchmarks that run the front ends: the model on the
// core's stores in a folder of the benchmark's, with the front ends installed.

#include <filesystem>
#include <functional>
#include <memory>
#include <utility>

#include <boost/asio/awaitable.hpp>

#include "Platform/AsyncExecutor.h"
#include "Platform/Defaults.h"
#include "Vistagon/Core/AppCore.h"
#include "Vistagon/Core/TelevisionsModel.h"
#include "VistagonServer/Library/LibraryFolders.h"
#include "VistagonServer/Playback/RunningMediaServer.h"
#include "VistagonServer/Television/DeviceDescription.h"
#include "bench/BenchSupport.h"
#include "tests/support/LoopThread.h"

namespace vistagon::bench {

/// The core and its model on stores of their own in `folder`, the front ends installed, the media server on our
/// address, the library folder `library`; no Cast browse, and a TV search only when `searches`; `configure` changes the
/// core's configuration (its settings made) before the core is made. The model is stopped on its main loop when the
/// bench goes.
struct CoreBench {
    using Configure = std::function<void(AppCore::Configuration&)>;

    CoreBench(const std::filesystem::path& folder, const std::filesystem::path& library, bool searches = true,
              const Configure& configure = {}) {
        std::filesystem::create_directories(folder);
        defaults = std::make_shared<Defaults>(folder / "defaults.json");
        defaults->setString("serverAddress", ownAddress());
        defaults->setString(LibraryFolders::storageKey, LibraryFolders::json({library}));
        AppCore::Configuration configuration;
        configuration.main = main.executor();
        configuration.defaults = defaults;
        configuration.dataFolder = folder / "data";
        if (configure)
            configure(configuration);
        core = std::make_unique<AppCore>(configuration);
        auto storage = TelevisionsModel::Storage::live(*core);
        storage.findsCastDevices = false;
        storage.searchesTelevisions = searches;
        model = std::make_unique<TelevisionsModel>(storage, core->modelServices());
        core->installFrontEnds(*model);
    }
    ~CoreBench() {
        main.await([](CoreBench& bench) -> asio::awaitable<void> {
            if (auto server = bench.model->running.get()) {
                bench.model->running.set(nullptr);
                co_await runOn(bench.core->engineExecutor(), stopping(std::move(server)));
            }
            co_await bench.model->stop();
            bench.model.reset();
        }(*this));
        core.reset();
    }
    CoreBench(const CoreBench&) = delete;
    CoreBench& operator=(const CoreBench&) = delete;

    static asio::awaitable<void> stopping(std::shared_ptr<RunningMediaServer> server) { co_await server->stop(); }

    template <typename T>
    T await(asio::awaitable<T> operation) {
        return main.await(std::move(operation));
    }
    /// Runs `change` on the model's executor.
    template <typename Change>
    void onModel(Change change) {
        main.await([](Change change) -> asio::awaitable<void> {
            change();
            co_return;
        }(std::move(change)));
    }
    Television lookUp(const std::string& descriptionURL) {
        return await(runOn(core->engineExecutor(), DeviceDescription::lookup(descriptionURL)));
    }

    test::LoopThread main;
    std::shared_ptr<Defaults> defaults;
    std::unique_ptr<AppCore> core;
    std::unique_ptr<TelevisionsModel> model;
};

}  // namespace vistagon::bench
