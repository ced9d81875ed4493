#pragma once
// What the television model's benchmarks share: their scratch folder, a model on stores of its own, the libraries of
// files with videos' names they load, and the heartbeat that measures how long the main executor was held up.

#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <functional>
#include <future>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_future.hpp>
#include <fmt/format.h>

#include "Platform/AsyncExecutor.h"
#include "Platform/Clock.h"
#include "Platform/Defaults.h"
#include "Platform/ThreadPool.h"
#include "Vistagon/Core/ModelReports.h"
#include "Vistagon/Core/TelevisionsModel.h"
#include "VistagonServer/Library/RecentStreams.h"
#include "VistagonServer/Media/TrackChoices.h"
#include "VistagonServer/Playback/PlaybackResumeStore.h"
#include "VistagonServer/Playback/RunningMediaServer.h"
#include "VistagonServer/Simulator/SimulatedTelevisionXml.h"
#include "VistagonServer/Television/TelevisionSessions.h"
#include "bench/BenchSupport.h"
#include "tests/support/LoopThread.h"

namespace vistagon::bench {

namespace fs = std::filesystem;
using Seconds = std::chrono::duration<double>;

/// BENCH_MODEL_FOLDER names the folder to work in (the scripts hand the same libraries to the programs measured
/// beside); else a new temporary folder.
inline fs::path scratch() {
    static const fs::path folder = [] {
        if (const char* given = std::getenv("BENCH_MODEL_FOLDER"); given && *given) {
            fs::create_directories(given);
            return fs::path(given);
        }
        return makeScratchFolder("model");
    }();
    return folder;
}

/// "library-<count>": `count` files with videos' names, 100 to a series folder; made once.
inline fs::path library(std::int64_t count) {
    const auto folder = scratch() / fmt::format("library-{}", count);
    if (!fs::exists(folder)) {
        for (std::int64_t index = 0; index < count; ++index) {
            const auto file = folder / fmt::format("Series {}", index / 100) / fmt::format("Episode {}.mkv", index);
            fs::create_directories(file.parent_path());
            std::ofstream(file) << "a file with a video's name";
        }
    }
    return folder;
}

/// A model on stores of its own in `folder`, its main executor and engine on threads of their own, its server on
/// loopback; `adjust` changes the storage and services before the model is made. The model is stopped on its main
/// executor when the bench goes.
struct ModelBench {
    using Adjust = std::function<void(TelevisionsModel::Storage&, TelevisionsModel::Services&)>;

    explicit ModelBench(const fs::path& folder, const Adjust& adjust = {}) {
        fs::create_directories(folder);
        TelevisionsModel::Storage storage;
        storage.history = std::make_shared<PlaybackResumeStore>(folder / "history");
        storage.sessions = std::make_shared<TelevisionSessions>(folder / "TelevisionSessions.json");
        storage.streams = std::make_shared<RecentStreams>(folder / "RecentStreams.json");
        storage.choices = std::make_shared<TrackChoices>(folder / "TrackChoices.json");
        storage.preferences = std::make_shared<Defaults>(folder / "defaults.json");
        storage.server = TelevisionsModel::Storage::Endpoint{"127.0.0.1", simulator::freePort("127.0.0.1")};
        storage.monitorInterval = 3600;
        storage.findsCastDevices = false;
        storage.searchesTelevisions = false;
        TelevisionsModel::Services services{main.executor(), engine.executor(), &pool, &SystemClock::shared(),
                                            &reports};
        if (adjust)
            adjust(storage, services);
        model = std::make_unique<TelevisionsModel>(std::move(storage), std::move(services));
    }
    ~ModelBench() {
        main.await([](ModelBench& bench) -> asio::awaitable<void> {
            if (auto server = bench.model->running.get()) {
                bench.model->running.set(nullptr);
                co_await runOn(bench.engine.executor(), stopping(std::move(server)));
            }
            co_await bench.model->stop();
            bench.model.reset();
        }(*this));
    }
    ModelBench(const ModelBench&) = delete;
    ModelBench& operator=(const ModelBench&) = delete;

    static asio::awaitable<void> stopping(std::shared_ptr<RunningMediaServer> server) { co_await server->stop(); }

    template <typename T>
    T await(asio::awaitable<T> operation) {
        return main.await(std::move(operation));
    }

    /// What `read` answers on the main executor.
    template <typename Read>
    std::invoke_result_t<Read> onMain(Read read) {
        using Result = std::invoke_result_t<Read>;
        return main.await([](Read read) -> asio::awaitable<Result> { co_return read(); }(std::move(read)));
    }

    test::LoopThread main;
    test::LoopThread engine;
    ThreadPool pool{2};
    SilentModelReports reports;
    std::unique_ptr<TelevisionsModel> model;
};

/// The CPU time of the calling thread, in seconds: the main executor's share of work whose requests run elsewhere.
inline double threadCpuSeconds() {
    timespec now{};
    ::clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) / 1e9;
}

/// A 1 ms timer on `executor` until `beating` ends: the most it came late is the longest the executor was held up.
inline std::future<void> heartbeat(asio::any_io_executor executor, const std::atomic<bool>& beating,
                                   double& longestHold) {
    return asio::co_spawn(
        executor,
        [](const std::atomic<bool>& beating, double& longestHold) -> asio::awaitable<void> {
            asio::steady_timer timer(co_await asio::this_coro::executor);
            while (beating) {
                const auto asked = std::chrono::steady_clock::now();
                timer.expires_after(std::chrono::milliseconds(1));
                co_await timer.async_wait(asio::use_awaitable);
                const Seconds late = std::chrono::steady_clock::now() - asked - std::chrono::milliseconds(1);
                longestHold = std::max(longestHold, late.count());
            }
        }(beating, longestHold),
        asio::use_future);
}

/// The longest an executor was held up while work ran on its behalf, and beside it the longest when idle for as long.
struct Holds {
    double busy = 0;
    double idle = 0;
};

/// Runs `work` on the calling thread under a heartbeat on `executor`, then `afterwards`, then the heartbeat on the
/// idle executor for as long as `work` took; keeps the longest holds of each in `holds`. How long `work` took.
inline Seconds heldUp(asio::any_io_executor executor, Holds& holds, const std::function<void()>& work,
                      const std::function<void()>& afterwards = {}) {
    std::atomic<bool> beating = true;
    auto beats = heartbeat(executor, beating, holds.busy);
    const auto started = std::chrono::steady_clock::now();
    work();
    const Seconds took = std::chrono::steady_clock::now() - started;
    beating = false;
    beats.get();
    if (afterwards)
        afterwards();
    std::atomic<bool> idle = true;
    auto idleBeats = heartbeat(executor, idle, holds.idle);
    std::this_thread::sleep_for(took);
    idle = false;
    idleBeats.get();
    return took;
}

}  // namespace vistagon::bench
