// The television model, measured beside what it builds on, never in tests:
//  - "play" to a confirmed PLAYING on the simulated TV through the model, beside the running media server's own play
//    (what the MCP session's play_file does underneath), same TV, real clock (median and p95 of 10);
//  - the main executor's time and the session writes per TV-minute when 1, 10 and 50 TVs are sampled every 0.5 s;
//  - launching a media server over 1,000 and 10,000 files: time to listening and the longest the main executor was
//    held up meanwhile (the folder walk runs on the pool);
//  - saveQueues after one edit with 50 restored TVs of 1,000 queued files each.
#include <benchmark/benchmark.h>

#include <sys/inotify.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "Platform/AsyncExecutor.h"
#include "Platform/Clock.h"
#include "Vistagon/Core/TelevisionsModel.h"
#include "VistagonServer/Playback/RunningMediaServer.h"
#include "VistagonServer/Simulator/SimulatedRenderer.h"
#include "VistagonServer/Simulator/SimulatedTelevision.h"
#include "VistagonServer/Television/DeviceDescription.h"
#include "bench/ModelBench.h"

namespace {

using namespace vistagon;
using namespace vistagon::bench;

/// Counts the stores' atomic writes of one file: each lands by a rename into its folder.
class FileWrites {
public:
    explicit FileWrites(const fs::path& file) : name_(file.filename().string()) {
        descriptor_ = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
        // The moves from the temporary files are watched too: equal events in a row would be folded into one.
        const auto mask = IN_MOVED_FROM | IN_MOVED_TO;
        if (descriptor_ < 0 || ::inotify_add_watch(descriptor_, file.parent_path().c_str(), mask) < 0)
            std::abort();
    }
    ~FileWrites() { ::close(descriptor_); }
    FileWrites(const FileWrites&) = delete;
    FileWrites& operator=(const FileWrites&) = delete;

    /// The writes since the last call.
    std::int64_t take() {
        std::int64_t count = 0;
        alignas(inotify_event) char buffer[4096];
        for (;;) {
            const auto length = ::read(descriptor_, buffer, sizeof buffer);
            if (length <= 0)
                return count;
            for (ssize_t offset = 0; offset < length;) {
                const auto* event = reinterpret_cast<const inotify_event*>(buffer + offset);
                if ((event->mask & IN_MOVED_TO) != 0 && event->len > 0 && name_ == event->name)
                    ++count;
                offset += static_cast<ssize_t>(sizeof(inotify_event) + event->len);
            }
        }
    }

private:
    std::string name_;
    int descriptor_ = -1;
};

using bench::percentile;

fs::path clip() {
    const auto path = scratch() / "library" / "Clip.mp4";
    if (!fs::exists(path)) {
        fs::create_directories(path.parent_path());
        const auto command = fmt::format("ffmpeg -loglevel error -y -f lavfi -i testsrc=size=160x120:rate=5 -t 60 "
                                         "-pix_fmt yuv420p -c:v libx264 '{}'",
                                         path.string());
        if (std::system(command.c_str()) != 0)
            std::abort();
    }
    return path;
}

// The same file on the same simulated TV: once through the model's runner, once straight on the running server.
void BM_PlayToPlaying(benchmark::State& state) {
    const bool throughModel = state.range(0) == 1;
    ModelBench bench(scratch() / fmt::format("play-{}", state.range(0)));
    simulator::SimulatedTelevision::Settings settings;
    settings.name = "Bench";
    settings.udn = "uuid:5e0c7a1e-0000-4000-8000-00000000e001";
    settings.host = "127.0.0.1";
    const auto simulated =
        simulator::SimulatedTelevision::start(bench.engine.executor(), SystemClock::shared(), settings);
    const auto television = bench.engine.await(DeviceDescription::lookup(simulated->descriptionURL()));
    const auto file = clip();
    // The server is up before the first round in both cases.
    bench.await(bench.model->playFile(file, television));
    std::vector<double> times;
    for (auto _ : state) {
        const auto start = std::chrono::steady_clock::now();
        if (throughModel) {
            bench.await(bench.model->playFile(file, television));
        } else {
            const auto server = bench.model->running.get();
            bench.engine.await(server->play(file, television, true));
        }
        const Seconds taken = std::chrono::steady_clock::now() - start;
        times.push_back(taken.count());
        state.SetIterationTime(taken.count());
    }
    state.counters["median_s"] = percentile(times, 0.5);
    state.counters["p95_s"] = percentile(times, 0.95);
    bench.engine.await(simulated->stop());
}
BENCHMARK(BM_PlayToPlaying)->Arg(0)->Arg(1)->Iterations(10)->UseManualTime()->Unit(benchmark::kMillisecond);

// One TV-minute at 0.5 s is 120 samples of each TV; every TV plays the same library video of the model's server.
void BM_SamplingPerTelevisionMinute(benchmark::State& state) {
    const auto count = state.range(0);
    ModelBench bench(scratch() / fmt::format("sampling-{}", count));
    const auto server = bench.await(bench.model->launchMediaServer({clip().parent_path()}));
    bench.await([](TelevisionsModel& model, std::shared_ptr<RunningMediaServer> server) -> asio::awaitable<void> {
        model.running.set(std::move(server));
        co_return;
    }(*bench.model, server));
    std::vector<Television> televisions;
    for (std::int64_t index = 0; index < count; ++index)
        televisions.push_back(Television::simulated(
            fmt::format("TV {}", index), fmt::format("uuid:bench-{}", index),
            fmt::format("10.0.{}.{}", index / 200, index % 200 + 1),
            std::make_shared<SimulatedRenderer>(true, 60, 3600, server->server().url() + "/video/1")));
    bench.await([](TelevisionsModel& model, std::vector<Television> listed) -> asio::awaitable<void> {
        model.televisions.set(std::move(listed));
        co_return;
    }(*bench.model, televisions));
    FileWrites writes(bench.model->storage.sessions->file());
    std::int64_t written = 0;
    double mainSeconds = 0;
    for (auto _ : state) {
        mainSeconds +=
            bench.await([](TelevisionsModel& model, std::vector<Television> listed) -> asio::awaitable<double> {
                // The main executor's share is the CPU time of its thread: the TV requests run on the engine's.
                const auto start = threadCpuSeconds();
                for (int round = 0; round < 120; ++round)
                    for (const auto& television : listed)
                        co_await model.refreshPlayback(television);
                co_return threadCpuSeconds() - start;
            }(*bench.model, televisions));
        written += writes.take();
    }
    const auto minutes = static_cast<double>(state.iterations() * count);
    state.counters["main_ms_per_tv_minute"] = mainSeconds * 1000 / minutes;
    state.counters["session_writes_per_tv_minute"] = static_cast<double>(written) / minutes;
}
BENCHMARK(BM_SamplingPerTelevisionMinute)->Arg(1)->Arg(10)->Arg(50)->Iterations(3)->Unit(benchmark::kMillisecond);

// Launching over a large library: the walk runs on the pool while a heartbeat on the main executor measures how
// long the main executor was held up; the same heartbeat on an idle executor for as long gives the machine's own
// lateness beside it.
void BM_LaunchWithFiles(benchmark::State& state) {
    const auto count = state.range(0);
    const auto folder = library(count);
    ModelBench bench(scratch() / fmt::format("launch-{}", count));
    Holds holds;
    for (auto _ : state) {
        std::shared_ptr<RunningMediaServer> server;
        heldUp(
            bench.main.executor(), holds, [&] { server = bench.await(bench.model->launchMediaServer({folder})); },
            [&] {
                state.PauseTiming();
                bench.engine.await(ModelBench::stopping(server));
            });
        state.ResumeTiming();
    }
    state.counters["main_longest_hold_ms"] = holds.busy * 1000;
    state.counters["idle_longest_hold_ms"] = holds.idle * 1000;
}
BENCHMARK(BM_LaunchWithFiles)->Arg(1000)->Arg(10000)->Iterations(3)->Unit(benchmark::kMillisecond);

// One queue edit written back: every restored TV's queue is handed to the session store, which writes only what
// changed.
void BM_SaveQueuesAfterOneEdit(benchmark::State& state) {
    ModelBench bench(scratch() / "queues");
    auto& model = *bench.model;
    std::vector<Television> televisions;
    UpNextQueues queues;
    std::set<std::string> restored;
    for (int index = 0; index < 50; ++index) {
        auto television = Television::simulated(fmt::format("TV {}", index), fmt::format("uuid:queue-{}", index),
                                                fmt::format("10.1.0.{}", index + 1), nullptr);
        UpNextQueues::Files files;
        for (int entry = 0; entry < 1000; ++entry)
            files.push_back(fmt::format("/media/Series {}/Episode [{}] é.mkv", index, entry));
        queues.setQueue(std::move(files), television.controlURL);
        restored.insert(television.key());
        televisions.push_back(std::move(television));
    }
    bench.await([](TelevisionsModel& model, std::vector<Television> listed, UpNextQueues queues,
                   std::set<std::string> restored) -> asio::awaitable<void> {
        model.televisions.set(std::move(listed));
        model.videoQueues.set(std::move(queues));
        model.restoredSessions.set(std::move(restored));
        model.saveQueues();
        co_return;
    }(model, televisions, std::move(queues), std::move(restored)));
    const auto device = televisions.front().controlURL;
    for (auto _ : state) {
        bench.await([](TelevisionsModel& model, std::string device) -> asio::awaitable<void> {
            model.videoQueues.modify([&](UpNextQueues& queues) { queues.move(0, 999, device); });
            model.saveQueues();
            co_return;
        }(model, device));
    }
    state.counters["file_kib"] =
        static_cast<double>(fs::file_size(scratch() / "queues" / "TelevisionSessions.json")) / 1024;
}
BENCHMARK(BM_SaveQueuesAfterOneEdit)->Iterations(20)->Unit(benchmark::kMillisecond);

}  // namespace
