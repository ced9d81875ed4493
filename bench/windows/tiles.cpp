// The television tiles, measured, never in tests (run through bench/windows.sh: a private Xvfb with software Qt
// Quick, a network namespace with only loopback):
//  - 1, 10 and 50 tiles of playing TVs sampled every 2 s by the application's refresh loops for 20 s: the main
//    thread's CPU time per second (samples, list updates and drawing) and the roles a sample changes;
//  - requests per TV-minute on a stepped clock, for a TV that answers and one that fails every request;
//  - a 1,000-entry Up Next queue: from the queue set to the first frame that shows its panel, and from "Move to Top"
//    of the last entry to the frame that shows it first;
//  - frames asked of the frame cache while a pointer sweeps a two-hour slider at 60 moves a second (a tile's hover
//    preview waits for the time to rest 0.09 s), beside no wait;
//  - the first 320-pixel frame of an MP4 and an MKV at 60 s from a cold frame cache, beside
//    `ffmpegthumbnailer -s 320 -t 00:01:00`.
// Figures of one run, 2026-12-18 (debug build with sanitizers, Xvfb, a machine shared with seven other builds):
//   tiles sampled every 2 s        1: 4.0 ms main-thread CPU a second, 0.49 samples/s, 4.0 roles a sample, 1.0 frame/s
//                                 10: 30.7 ms, 5.0 samples/s, 4.0 roles, 2.4 frames/s
//                                 50: 150 ms, 24.4 samples/s, 4.0 roles, 3.9 frames/s
//   requests per TV-minute         answering: 60 (30 samples of 2 requests); unavailable: 6 (6 samples of 1)
//   Up Next of 1,000 entries       set to the panel's first frame 181 ms; "Move to Top" of the last to its frame
//                                  116 ms; 260 ms of main-thread CPU for both
//   slider sweep, frames asked     0.5 s (30 moves): 1 with the 0.09 s wait, 30 without; 3 s (180 moves): 1 and 180
//   first 320-pixel frame at 60 s  MP4 (in process) 85 ms, MKV (FFmpeg) 428 ms;
//                                  ffmpegthumbnailer -s 320: MP4 189 ms, MKV 260 ms
// The tiles' own hover preview is not in their QML yet: the sweep drives the frame loader that previews use.
#include <benchmark/benchmark.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <fmt/format.h>

#include <QQuickItem>

#include "Platform/Clock.h"
#include "Vistagon/Core/Library/FrameLoader.h"
#include "Vistagon/Core/Tiles/TileRefresh.h"
#include "VistagonServer/Conversion/FFmpeg.h"
#include "VistagonServer/Conversion/VideoFrames.h"
#include "bench/windows/WindowBench.h"

namespace {

using namespace vistagon;
using namespace vistagon::bench;
namespace fs = std::filesystem;
using namespace std::chrono_literals;

std::int64_t countOf(const SimulatedRenderer& renderer, const std::string& action) {
    std::int64_t count = 0;
    for (const auto& logged : renderer.loggedActions())
        count += logged == action ? 1 : 0;
    return count;
}

/// The requests a renderer received, its own moves left out.
std::int64_t requestsTo(const SimulatedRenderer& renderer) {
    return static_cast<std::int64_t>(renderer.loggedActions().size()) - countOf(renderer, "Seek");
}

fs::path videoClip(const fs::path& folder, const std::string& extension) {
    const auto file = folder / ("Harbor." + extension);
    if (!fs::exists(file)) {
        const auto command =
            fmt::format("ffmpeg -nostdin -loglevel error -y -f lavfi -i testsrc=size=1920x1080:rate=25 "
                        "-t 120 -g 250 -pix_fmt yuv420p -c:v libx264 -preset ultrafast '{}'",
                        file.string());
        if (std::system(command.c_str()) != 0)
            std::abort();
    }
    return file;
}

fs::path previewFolder() {
    static const fs::path folder = makeScratchFolder("preview");
    return folder;
}

// Arg: the tiles. The videos move on a second a second (a thread of the benchmark's own seeks the renderers on the
// engine), so each sample brings a new position.
void BM_SampledTiles(benchmark::State& state) {
    const auto count = state.range(0);
    windowApplication();
    const auto folder = makeScratchFolder("tiles");
    QtModel qt(folder, SystemClock::shared());
    // Our own video on every TV: the tiles show its title, preview and slider.
    const auto url = qt.serve(videoClip(previewFolder(), "mp4").parent_path());
    PlayingTelevisions playing(count, url + "/video/1");
    qt.list(playing);
    MainWindowBench bench(qt);
    std::int64_t frames = 0;
    bench.open([&] { ++frames; });
    std::int64_t rolesChanged = 0;
    QObject::connect(&bench.viewModel->list(), &QAbstractItemModel::dataChanged,
                     [&](const QModelIndex& from, const QModelIndex& to, const QList<int>& roles) {
                         const auto rows = to.row() - from.row() + 1;
                         const auto each = roles.isEmpty() ? TelevisionListModel::roles().size()
                                                           : static_cast<std::size_t>(roles.size());
                         rolesChanged += rows * static_cast<std::int64_t>(each);
                     });
    const MovingVideos moving(qt.engine, playing.renderers, 600);
    const auto samples = [&] {
        std::int64_t taken = 0;
        for (const auto& renderer : playing.renderers)
            taken += countOf(*renderer, "GetTransportInfo");
        return taken;
    };
    TileRefreshLoops loops(*qt.model, qt.main, SystemClock::shared());
    runEventsFor(3s);

    double seconds = 0;
    double mainSeconds = 0;
    std::int64_t sampled = 0;
    std::int64_t changed = 0;
    std::int64_t drawn = 0;
    for (auto _ : state) {
        const auto samplesBefore = samples();
        const auto rolesBefore = rolesChanged;
        const auto framesBefore = frames;
        const auto cpuBefore = threadCpuSeconds();
        const auto start = std::chrono::steady_clock::now();
        runEventsFor(20s);
        seconds += Seconds(std::chrono::steady_clock::now() - start).count();
        mainSeconds += threadCpuSeconds() - cpuBefore;
        sampled += samples() - samplesBefore;
        changed += rolesChanged - rolesBefore;
        drawn += frames - framesBefore;
    }
    state.counters["main_ms_per_s"] = mainSeconds * 1000 / seconds;
    state.counters["samples_per_s"] = static_cast<double>(sampled) / seconds;
    state.counters["roles_per_sample"] = sampled ? static_cast<double>(changed) / static_cast<double>(sampled) : 0;
    state.counters["frames_per_s"] = static_cast<double>(drawn) / seconds;
    fs::remove_all(folder);
}
BENCHMARK(BM_SampledTiles)->Arg(1)->Arg(10)->Arg(50)->Iterations(1)->Unit(benchmark::kSecond);

// One TV-minute on a stepped clock, moved on 0.1 s at a time once every refresh loop waits again.
void BM_RequestsPerTelevisionMinute(benchmark::State& state) {
    SteppedClock clock;
    const auto folder = makeScratchFolder("requests");
    ModelBench bench(
        folder, [&](TelevisionsModel::Storage&, TelevisionsModel::Services& services) { services.clock = &clock; });
    PlayingTelevisions answering(1);
    const auto failing = std::make_shared<SimulatedRenderer>(
        true, 0, 7200, "", std::set<std::string>{"GetTransportInfo", "GetPositionInfo", "GetMediaInfo"});
    auto televisions = answering.televisions;
    televisions.push_back(Television::simulated("Bedroom", "uuid:window-bench-gone", "10.9.9.9", failing));
    std::unique_ptr<TileRefreshLoops> loops;
    bench.onMain([&] {
        bench.model->televisions.set(televisions);
        loops = std::make_unique<TileRefreshLoops>(*bench.model, bench.main.executor(), clock);
        return 0;
    });
    // Every waiter on the clock, the two loops among them, once all have started: a step is over when all wait again.
    std::this_thread::sleep_for(1s);
    const auto waiters = clock.sleeping();
    const auto settle = [&] {
        for (int wait = 0; wait < 2000 && clock.sleeping() < waiters; ++wait)
            std::this_thread::sleep_for(1ms);
        bench.onMain([] { return 0; });
    };
    std::int64_t answered = 0;
    std::int64_t refused = 0;
    std::int64_t answeredSamples = 0;
    std::int64_t refusedSamples = 0;
    for (auto _ : state) {
        const auto answeredBefore = requestsTo(*answering.renderers.front());
        const auto refusedBefore = requestsTo(*failing);
        const auto samplesBefore = countOf(*answering.renderers.front(), "GetTransportInfo");
        const auto refusedSamplesBefore = countOf(*failing, "GetTransportInfo");
        for (int step = 0; step < 600; ++step) {
            clock.advance(100ms);
            settle();
        }
        answered += requestsTo(*answering.renderers.front()) - answeredBefore;
        refused += requestsTo(*failing) - refusedBefore;
        answeredSamples += countOf(*answering.renderers.front(), "GetTransportInfo") - samplesBefore;
        refusedSamples += countOf(*failing, "GetTransportInfo") - refusedSamplesBefore;
    }
    bench.onMain([&] {
        loops.reset();
        return 0;
    });
    const auto minutes = static_cast<double>(state.iterations());
    state.counters["requests_answering"] = static_cast<double>(answered) / minutes;
    state.counters["samples_answering"] = static_cast<double>(answeredSamples) / minutes;
    state.counters["requests_unavailable"] = static_cast<double>(refused) / minutes;
    state.counters["samples_unavailable"] = static_cast<double>(refusedSamples) / minutes;
}
BENCHMARK(BM_RequestsPerTelevisionMinute)->Iterations(2)->Unit(benchmark::kMillisecond);

// ---- Up Next ----

QQuickItem* itemNamed(QQuickItem* item, const char* name) {
    if (item->objectName() == QLatin1String(name))
        return item;
    for (auto* child : item->childItems())
        if (auto* found = itemNamed(child, name))
            return found;
    return nullptr;
}

/// The words of the first TV's Up Next row at `index` (-1: the last); empty without one.
QString queuedWords(MainWindowViewModel& viewModel, int index) {
    const auto rows = viewModel.list().value(0, QStringLiteral("upNext")).toList();
    if (rows.isEmpty())
        return {};
    const auto& row = index < 0 ? rows.back() : rows.value(index);
    return row.toMap().value(QStringLiteral("words")).toString();
}

void BM_UpNextQueueOf1000(benchmark::State& state) {
    windowApplication();
    const auto folder = makeScratchFolder("queue");
    QtModel qt(folder, SystemClock::shared());
    PlayingTelevisions playing(1);
    qt.list(playing);
    MainWindowBench bench(qt);
    // The first frame drawn while `awaited` holds.
    std::function<bool()> awaited;
    std::optional<std::chrono::steady_clock::time_point> seen;
    auto& window = bench.open([&] {
        if (awaited && !seen && awaited())
            seen = std::chrono::steady_clock::now();
    });
    const auto frameWhere = [&](std::chrono::steady_clock::time_point start) {
        processUntil([&] { return seen.has_value(); });
        return Seconds(seen.value_or(start) - start).count();
    };
    const auto device = playing.televisions.front().controlURL;
    UpNextQueues::Files files;
    for (int entry = 0; entry < 1000; ++entry)
        files.push_back(fmt::format("/home/ann/Videos/Driftwood Bay/Driftwood Bay S{:02}E{:02}.mkv", entry / 20 + 1,
                                    entry % 20 + 1));
    processUntil([&] { return window.isExposed(); });
    runEventsFor(500ms);

    std::vector<double> builds;
    std::vector<double> moves;
    double mainSeconds = 0;
    for (auto _ : state) {
        awaited = {};
        qt.model->videoQueues.set({});
        processUntil([&] { return queuedWords(*bench.viewModel, 0).isEmpty(); });
        runEventsFor(200ms);
        const auto cpu = threadCpuSeconds();

        seen.reset();
        awaited = [&] {
            auto* panel = itemNamed(window.contentItem(), "upNextPanel");
            return panel && panel->isVisible();
        };
        auto start = std::chrono::steady_clock::now();
        qt.model->videoQueues.modify([&](UpNextQueues& queues) { queues.setQueue(files, device); });
        builds.push_back(frameWhere(start));

        const auto last = queuedWords(*bench.viewModel, -1);
        seen.reset();
        awaited = [&] { return queuedWords(*bench.viewModel, 0) == last; };
        start = std::chrono::steady_clock::now();
        bench.viewModel->moveQueuedToTop(0, 999);
        moves.push_back(frameWhere(start));
        mainSeconds += threadCpuSeconds() - cpu;
        if (!seen)
            state.SkipWithError("the moved entry was never drawn first");
    }
    state.counters["build_to_frame_ms"] = percentile(builds, 0.5) * 1000;
    state.counters["move_to_frame_ms"] = percentile(moves, 0.5) * 1000;
    state.counters["main_cpu_ms"] = mainSeconds * 1000 / static_cast<double>(state.iterations());
    fs::remove_all(folder);
}
BENCHMARK(BM_UpNextQueueOf1000)->Iterations(5)->Unit(benchmark::kMillisecond);

// ---- The slider's hover preview ----

// Args: the sweep's length in ms across a two-hour slider, and the wait for the time to rest in ms. The frame
// cache answers each request after 20 ms.
void BM_SliderSweepFrames(benchmark::State& state) {
    const auto sweep = std::chrono::milliseconds(state.range(0));
    const auto debounce = std::chrono::milliseconds(state.range(1));
    test::LoopThread main;
    std::atomic<std::int64_t> asked = 0;
    const FrameLoader::Source source = [&](std::string, std::int64_t,
                                           std::int64_t) -> asio::awaitable<std::optional<std::string>> {
        ++asked;
        co_await SystemClock::shared().sleep(20ms);
        co_return std::string("frame");
    };
    const FrameLoader::Decode decode = [](const std::string& data) {
        return std::static_pointer_cast<const void>(std::make_shared<std::string>(data));
    };
    auto loader = main.await([&]() -> asio::awaitable<std::unique_ptr<FrameLoader>> {
        auto made = std::make_unique<FrameLoader>(main.executor(), SystemClock::shared(), source, decode);
        made->show();
        co_return made;
    }());
    std::int64_t moves = 0;
    for (auto _ : state) {
        asked = 0;
        const auto start = std::chrono::steady_clock::now();
        const auto steps = sweep / std::chrono::microseconds(16667);
        for (std::int64_t step = 0; step <= steps; ++step) {
            const auto seconds = 7200 * step / std::max<std::int64_t>(steps, 1);
            main.await([&]() -> asio::awaitable<void> {
                loader->set("/home/ann/Videos/Film.mkv", seconds, 320, debounce);
                co_return;
            }());
            ++moves;
            std::this_thread::sleep_until(start + step * std::chrono::microseconds(16667));
        }
        // The pointer rests at the end: its frame comes.
        std::this_thread::sleep_for(debounce + 200ms);
    }
    main.await([&]() -> asio::awaitable<void> {
        loader.reset();
        co_return;
    }());
    state.counters["moves"] = static_cast<double>(moves) / static_cast<double>(state.iterations());
    state.counters["frames_asked"] = static_cast<double>(asked);
}
BENCHMARK(BM_SliderSweepFrames)
    ->Args({500, 90})
    ->Args({3000, 90})
    ->Args({500, 0})
    ->Args({3000, 0})
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond);

// ---- The first preview ----

// Arg: 0 for the MP4 (decoded in process), 1 for the MKV (FFmpeg). A new frame cache each round.
void BM_FirstPreview(benchmark::State& state) {
    const auto file = videoClip(previewFolder(), state.range(0) == 0 ? "mp4" : "mkv");
    // No Helpers folder beside the benchmark: the system's FFmpeg stands in.
    const FFmpeg::ScopedLocation location("/usr/bin/ffmpeg");
    test::LoopThread engine;
    TrackChoices choices(previewFolder() / "TrackChoices.json");
    std::vector<double> times;
    std::size_t bytes = 0;
    for (auto _ : state) {
        VideoFrames frames(SystemClock::shared(), choices);
        const auto start = std::chrono::steady_clock::now();
        const auto frame = engine.await(frames.frame(file.string(), 60, 320));
        times.push_back(Seconds(std::chrono::steady_clock::now() - start).count());
        state.SetIterationTime(times.back());
        if (!frame)
            state.SkipWithError("no frame");
        else
            bytes = frame->size();
    }
    state.counters["median_ms"] = percentile(times, 0.5) * 1000;
    state.counters["jpeg_bytes"] = static_cast<double>(bytes);
}
BENCHMARK(BM_FirstPreview)->Arg(0)->Arg(1)->Iterations(5)->UseManualTime()->Unit(benchmark::kMillisecond);

void BM_FfmpegThumbnailer(benchmark::State& state) {
    const auto file = videoClip(previewFolder(), state.range(0) == 0 ? "mp4" : "mkv");
    const auto output = previewFolder() / "thumbnail.jpg";
    const auto command = fmt::format("ffmpegthumbnailer -i '{}' -o '{}' -s 320 -t 00:01:00 -q 8 2>/dev/null",
                                     file.string(), output.string());
    for (auto _ : state)
        if (std::system(command.c_str()) != 0)
            state.SkipWithError("ffmpegthumbnailer failed");
}
BENCHMARK(BM_FfmpegThumbnailer)->Arg(0)->Arg(1)->Iterations(5)->Unit(benchmark::kMillisecond);

}  // namespace
