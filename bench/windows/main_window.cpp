// The main window, measured beside its peers, never in tests (run through bench/windows.sh: a private Xvfb with
// software Qt Quick, a network namespace with only loopback):
//  - launch to the first frame that shows every tile, with 0, 10 and 50 TVs, beside launching Debian's `qml` tool
//    on an empty window to its first frame (a fresh process each round; median of 10);
//  - a photo folder of 1,000, 10,000 and 100,000 images to "Loading photo 1 of N…", with the longest the main
//    executor was held up meanwhile (a 1 ms heartbeat), beside `find DIR -iname '*.jpg' | sort -V`;
//  - 1 and 1,000 files handed over with the application to the first one playing on a TV (the rest queued).
// Figures of one run, 2026-12-18 (debug build with sanitizers, Xvfb, a machine shared with seven other builds);
// medians:
//   launch to the first frame of every tile  0 TVs 413 ms (p95 457), 10 TVs 639 ms (p95 679),
//                                            50 TVs 1,381 ms (p95 1,429); the qml tool's empty window 85 ms (p95 138)
//   photo folder to "Loading photo 1 of N…"  1,000: 29 ms, 10,000: 307 ms, 100,000: 2,716 ms
//     longest main-executor hold meanwhile   15 ms, 220 ms, 623 ms (an idle executor beside it: 17, 11, 42 ms);
//                                            6, 5, 10 ms once the queue is made and freed on the pool (idle 7, 4, 6
//                                            ms; same build, before that change 6, 27, 251 ms)
//   find | sort -V                           1,000: 12 ms, 10,000: 67 ms, 100,000: 513 ms
//   handed over to the first play            1 file: 1,509 ms; 1,000 files: 1,534 ms (999 queued)
// The larger folders held the main executor up for tenths of a second after the walk on the pool: a profile of the
// 100,000 showed it building the queue's entries and freeing the walk's list and the replaced queue there. The
// entries are now made with the walk, and a replaced queue is freed on the pool; the observed queues are changed in
// place (they tell on every write), never copied.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <string_view>
#include <vector>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/use_future.hpp>
#include <fmt/format.h>

#include <QQuickItem>

#include "Platform/Clock.h"
#include "Vistagon/Core/MainWindow/FilePanels.h"
#include "Vistagon/Core/MainWindow/OpenFiles.h"
#include "bench/windows/WindowBench.h"

namespace {

using namespace vistagon;
using namespace vistagon::bench;
namespace fs = std::filesystem;

// ---- Launch to the first frame ----

int tilesIn(QQuickItem* item) {
    int found = item->objectName() == QLatin1String("tile") && item->isVisible() ? 1 : 0;
    for (auto* child : item->childItems())
        found += tilesIn(child);
    return found;
}

/// The launched side: the application object, the model with `count` playing TVs, the main window; "frame" on
/// standard output once a drawn frame holds every tile, then the process ends at once.
int firstFrame(int count, const fs::path& folder) {
    windowApplication();
    QtModel qt(folder, SystemClock::shared());
    const PlayingTelevisions playing(count);
    qt.list(playing);
    MainWindowBench bench(qt);
    QQuickWindow* window = nullptr;
    window = &bench.open([&] {
        if (tilesIn(window->contentItem()) != count)
            return;
        std::fputs("frame\n", stdout);
        std::fflush(stdout);
        std::_Exit(0);
    });
    return QApplication::exec();
}

/// Starts `command` and waits for its first line of output: the seconds it took.
double secondsToFirstLine(const std::string& command, benchmark::State& state) {
    const auto start = std::chrono::steady_clock::now();
    FILE* output = ::popen(command.c_str(), "r");
    char line[256] = {};
    const bool answered = output != nullptr && std::fgets(line, sizeof line, output) != nullptr;
    const Seconds taken = std::chrono::steady_clock::now() - start;
    if (output)
        ::pclose(output);
    if (!answered || std::string_view(line).find("frame") == std::string_view::npos)
        state.SkipWithError(("no frame from " + command).c_str());
    return taken.count();
}

void reportTimes(benchmark::State& state, std::vector<double>& times) {
    state.counters["median_ms"] = percentile(times, 0.5) * 1000;
    state.counters["p95_ms"] = percentile(times, 0.95) * 1000;
}

// Arg: the TVs listed.
void BM_LaunchToFirstFrame(benchmark::State& state) {
    const auto folder = scratch() / fmt::format("launch-{}", state.range(0));
    const auto command =
        fmt::format("exec /proc/{}/exe --first-frame {} '{}'", ::getpid(), state.range(0), folder.string());
    std::vector<double> times;
    for (auto _ : state) {
        fs::remove_all(folder);
        times.push_back(secondsToFirstLine(command, state));
        state.SetIterationTime(times.back());
    }
    reportTimes(state, times);
}
BENCHMARK(BM_LaunchToFirstFrame)
    ->Arg(0)
    ->Arg(10)
    ->Arg(50)
    ->Iterations(10)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);

void BM_QmlToolEmptyWindowToFirstFrame(benchmark::State& state) {
    const auto file = scratch() / "Empty.qml";
    std::ofstream(file) << "import QtQuick\n"
                           "Window {\n"
                           "    width: 640; height: 480; visible: true; title: \"Empty\"\n"
                           "    onFrameSwapped: { console.info(\"frame\"); Qt.exit(0) }\n"
                           "}\n";
    const auto command = fmt::format("exec /usr/lib/qt6/bin/qml '{}' 2>&1", file.string());
    std::vector<double> times;
    for (auto _ : state) {
        times.push_back(secondsToFirstLine(command, state));
        state.SetIterationTime(times.back());
    }
    reportTimes(state, times);
}
BENCHMARK(BM_QmlToolEmptyWindowToFirstFrame)->Iterations(10)->UseManualTime()->Unit(benchmark::kMillisecond);

// ---- Photo folders ----

/// "photos-<count>": `count` JPEG images, 500 to a camera's folder, links of one small picture; made once.
fs::path photoFolder(std::int64_t count) {
    const auto folder = scratch() / fmt::format("photos-{}", count);
    if (fs::exists(folder))
        return folder;
    const auto picture = scratch() / "picture.jpg";
    if (!fs::exists(picture)) {
        const auto command = fmt::format(
            "ffmpeg -nostdin -loglevel error -y -f lavfi -i testsrc=size=64x48 -frames:v 1 '{}'", picture.string());
        if (std::system(command.c_str()) != 0)
            std::abort();
    }
    // A copy for each folder: a file takes only so many links.
    fs::path first;
    for (std::int64_t index = 0; index < count; ++index) {
        const auto file = folder / fmt::format("DCIM/{}CANON", 100 + index / 500) / fmt::format("IMG_{}.JPG", index);
        if (index % 500 == 0) {
            fs::create_directories(file.parent_path());
            fs::copy_file(picture, file);
            first = file;
        } else {
            fs::create_hard_link(first, file);
        }
    }
    return folder;
}

/// The model's TVs: one in memory that shows what it is sent.
Television listOneTelevision(ModelBench& bench, std::shared_ptr<SimulatedRenderer>& renderer) {
    renderer = std::make_shared<SimulatedRenderer>(false, 0, 0, "");
    auto television = Television::simulated("Den", "uuid:window-bench-den", "10.9.0.1", renderer);
    bench.await([](TelevisionsModel& model, Television listed) -> asio::awaitable<void> {
        model.televisions.set({std::move(listed)});
        co_return;
    }(*bench.model, television));
    return television;
}

// Arg: the photos. From the chosen folder to the status line's "Loading photo 1 of N…", under a heartbeat on the
// main executor; the walk and the sort run on the pool.
void BM_PhotoFolderToFirstPhoto(benchmark::State& state) {
    const auto count = state.range(0);
    const auto folder = photoFolder(count);
    ModelBench bench(scratch() / fmt::format("folder-{}", count));
    std::shared_ptr<SimulatedRenderer> renderer;
    const auto television = listOneTelevision(bench, renderer);
    const auto expected = fmt::format("Loading photo 1 of {}…", count);
    std::optional<std::chrono::steady_clock::time_point> shown;
    std::optional<Subscription> watching;
    bench.onMain([&] {
        watching = bench.model->playbackStatus.observe([&] {
            if (!shown && bench.model->playbackStatus.get() == expected)
                shown = std::chrono::steady_clock::now();
        });
        return 0;
    });
    Holds holds;
    std::vector<double> times;
    for (auto _ : state) {
        bench.onMain([&] {
            shown.reset();
            return 0;
        });
        const auto start = std::chrono::steady_clock::now();
        heldUp(bench.main.executor(), holds,
               [&] { bench.await(showPhotoFolder(*bench.model, folder, television, bench.pool)); });
        const auto at = bench.onMain([&] { return shown; });
        if (!at) {
            state.SkipWithError("the status never named the first photo");
            break;
        }
        times.push_back(Seconds(*at - start).count());
        state.SetIterationTime(times.back());
    }
    bench.onMain([&] {
        watching.reset();
        return 0;
    });
    state.counters["median_ms"] = percentile(times, 0.5) * 1000;
    state.counters["main_longest_hold_ms"] = holds.busy * 1000;
    state.counters["idle_longest_hold_ms"] = holds.idle * 1000;
}
BENCHMARK(BM_PhotoFolderToFirstPhoto)
    ->Arg(1000)
    ->Arg(10000)
    ->Arg(100000)
    ->Iterations(3)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);

void BM_FindAndSortPhotos(benchmark::State& state) {
    const auto folder = photoFolder(state.range(0));
    const auto command = fmt::format("find '{}' -iname '*.jpg' | sort -V >/dev/null", folder.string());
    for (auto _ : state)
        if (std::system(command.c_str()) != 0)
            state.SkipWithError("find failed");
}
BENCHMARK(BM_FindAndSortPhotos)->Arg(1000)->Arg(10000)->Arg(100000)->Iterations(3)->Unit(benchmark::kMillisecond);

// ---- Files handed over ----

// Arg: the files handed over, all videos. From the hand-over to the first one playing on the TV and the rest queued.
void BM_HandedOverFilesToFirstPlay(benchmark::State& state) {
    const auto count = state.range(0);
    const auto videos = scratch() / fmt::format("handed-{}", count);
    const auto clip = scratch() / "Clip.mp4";
    if (!fs::exists(clip)) {
        const auto command = fmt::format("ffmpeg -nostdin -loglevel error -y -f lavfi -i testsrc=size=160x120:rate=5 "
                                         "-t 10 -pix_fmt yuv420p -c:v libx264 '{}'",
                                         clip.string());
        if (std::system(command.c_str()) != 0)
            std::abort();
    }
    std::vector<fs::path> files;
    fs::create_directories(videos);
    for (std::int64_t index = 0; index < count; ++index) {
        files.push_back(videos / fmt::format("Driftwood Bay S01E{:04}.mp4", index + 1));
        if (!fs::exists(files.back()))
            fs::create_hard_link(clip, files.back());
    }
    ModelBench bench(scratch() / fmt::format("handover-{}", count),
                     [](TelevisionsModel::Storage& storage, TelevisionsModel::Services&) {
                         storage.preferences->setString("serverAddress", "127.0.0.1");
                     });
    std::shared_ptr<SimulatedRenderer> renderer;
    const auto television = listOneTelevision(bench, renderer);
    MainWindowState windowState;
    MainWindowServices services;
    services.main = bench.main.executor();
    services.clock = &SystemClock::shared();
    services.pool = &bench.pool;
    std::vector<double> times;
    std::size_t queued = 0;
    for (auto _ : state) {
        bench.onMain([&] {
            bench.model->videoQueues.set({});
            return 0;
        });
        const auto start = std::chrono::steady_clock::now();
        bench.await(openFiles(*bench.model, windowState, files, services, {}));
        times.push_back(Seconds(std::chrono::steady_clock::now() - start).count());
        state.SetIterationTime(times.back());
        queued = bench.onMain([&] { return bench.model->videoQueues->queue(television.controlURL).size(); });
        if (renderer->transportState() != "PLAYING" || queued + 1 != files.size())
            state.SkipWithError("the first file did not play with the rest queued");
    }
    state.counters["median_ms"] = percentile(times, 0.5) * 1000;
    state.counters["queued"] = static_cast<double>(queued);
}
BENCHMARK(BM_HandedOverFilesToFirstPlay)
    ->Arg(1)
    ->Arg(1000)
    ->Iterations(5)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
    if (argc == 4 && std::string_view(argv[1]) == "--first-frame")
        return firstFrame(std::atoi(argv[2]), argv[3]);
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
