// The library list's work beside outside programs that do the same job, on the real clock, never in tests:
//  - sectionsPerKeystroke: `LibraryList::sections()` after each keystroke of a query typed into the search, over
//    1,000 and 10,000 files, with 1 term ("s03e07") and 3 terms ("show 004 s03e07"), beside `fzf -i --exact
//    --filter` with the same prefix over the same paths (one process per keystroke, as a shell pipeline would run it);
//  - progressLoad: the watch progress of 10,000 files (a hundred of them started) loaded for the list through the
//    model's resume store, with the longest the main executor was held up beside the same heartbeat idle;
//  - frameSweep: the frame requests a `FrameLoader` with the 0.09 s debounce makes while its time sweeps 60 buckets,
//    one bucket every 16 ms (a drag) or every 150 ms (a slow scrub), over the application's frame cache;
//  - coldFrame: one frame of an uncached 720p clip through the frame cache (arg 0), beside one
//    `ffmpeg -ss S -i F -frames:v 1` (arg 1).
// The list's first frame and a scroll to a far anchor at 10,000 rows are in bench/windows/library_window.cpp. Needs no
// network; BENCH_MODEL_FOLDER names the folder for its files (a new temporary one unless set).
//   build/release/bench/bench-library_list --benchmark_counters_tabular=true
// Figures (release build, on a machine busy with seven other builds, load 9 to 12):
//   sections per keystroke   1,000 files: 7.3 ms (1 term), 11.4 ms (3 terms); 10,000 files: 46.9 ms, 57.6 ms;
//                            fzf per keystroke 26.7, 17.4, 61.6 and 55.1 ms (the same rows found)
//   progress load, 10,000    156 ms; main executor held up at most 26.5 ms, 18.8 ms when idle
//   frame sweep, 60 buckets  1 request at 16 ms a bucket; 61 at 150 ms (the first bucket and the 60, each resting
//                            past the debounce)
//   cold frame               9.3 ms through the frame cache; one ffmpeg -ss 334 ms
// (A debug build with AddressSanitizer: sections 94, 102, 529 and 1,470 ms a keystroke.)
#include <benchmark/benchmark.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <fmt/format.h>

#include "Platform/AsyncExecutor.h"
#include "Platform/Clock.h"
#include "Vistagon/Core/Library/FrameLoader.h"
#include "Vistagon/Core/Library/LibraryList.h"
#include "Vistagon/Core/TelevisionsModel.h"
#include "VistagonServer/Conversion/VideoFrames.h"
#include "VistagonServer/Library/LibraryGroup.h"
#include "VistagonServer/Media/TrackChoices.h"
#include "VistagonServer/Playback/PlaybackResumeStore.h"
#include "bench/ModelBench.h"
#include "tests/support/Commands.h"
#include "tests/support/LoopThread.h"

namespace {

namespace fs = std::filesystem;
using namespace vistagon;
using namespace vistagon::bench;
using namespace std::chrono_literals;

/// "shows-<count>": `count` empty files with episodes' names, 100 to a show's folder
/// ("Show 004/Show 004.S03E07.mkv"); made once, with the list of their paths beside it for fzf.
fs::path shows(std::int64_t count) {
    const auto folder = scratch() / fmt::format("shows-{}", count);
    if (!fs::exists(folder)) {
        std::ofstream paths(folder.string() + ".paths");
        for (std::int64_t index = 0; index < count; ++index) {
            const auto show = fmt::format("Show {:03}", index / 100);
            const auto file =
                folder / show / fmt::format("{}.S{:02}E{:02}.mkv", show, index % 100 / 10 + 1, index % 10 + 1);
            fs::create_directories(file.parent_path());
            std::ofstream(file) << "x";
            paths << file.string() << '\n';
        }
    }
    return folder;
}

std::string query(std::int64_t terms) { return terms == 1 ? "s03e07" : "show 004 s03e07"; }

void keystrokes(benchmark::internal::Benchmark* registration) {
    registration->ArgsProduct({{1000, 10000}, {1, 3}})->UseManualTime()->Unit(benchmark::kMillisecond);
}

// Args: the number of files, the number of terms.
void sectionsPerKeystroke(benchmark::State& state) {
    LibraryList list;
    list.groups = LibraryGroup::scan({shows(state.range(0))});
    const auto typed = query(state.range(1));
    std::size_t rows = 0;
    for (auto _ : state) {
        const auto start = std::chrono::steady_clock::now();
        for (std::size_t length = 1; length <= typed.size(); ++length) {
            list.search = typed.substr(0, length);
            rows = 0;
            for (const auto& section : list.sections())
                rows += section.rows.size();
        }
        state.SetIterationTime(Seconds(std::chrono::steady_clock::now() - start).count()
                               / static_cast<double>(typed.size()));
    }
    state.counters["rows"] = static_cast<double>(rows);
}
BENCHMARK(sectionsPerKeystroke)->Apply(keystrokes)->Iterations(5);

void fzfPerKeystroke(benchmark::State& state) {
    const auto paths = shows(state.range(0)).string() + ".paths";
    const auto typed = query(state.range(1));
    std::string found;
    for (auto _ : state) {
        const auto start = std::chrono::steady_clock::now();
        for (std::size_t length = 1; length <= typed.size(); ++length)
            found = test::runCommand({"bash", "-c", "fzf -i --exact --filter \"$1\" <\"$2\" | wc -l", "fzf",
                                      typed.substr(0, length), paths})
                        .standardOutput;
        state.SetIterationTime(Seconds(std::chrono::steady_clock::now() - start).count()
                               / static_cast<double>(typed.size()));
    }
    state.counters["rows"] = std::atof(found.c_str());
}
BENCHMARK(fzfPerKeystroke)->Apply(keystrokes)->Iterations(3);

void progressLoad(benchmark::State& state) {
    const auto folder = shows(10'000);
    std::shared_ptr<PlaybackResumeStore> history;
    ModelBench bench(scratch() / "progress", [&](TelevisionsModel::Storage& storage, TelevisionsModel::Services&) {
        history = storage.history;
    });
    auto groups = LibraryGroup::scan({folder});
    const auto& files = groups.front().files();
    for (std::size_t index = 0; index < files.size(); index += 100)
        history->record(TelevisionPlayback{TelevisionPlaybackState::playing, std::nullopt, 600, 1'800, {}},
                        VideoURL::file(files[index]), 0);
    LibraryList list;
    bench.onMain([&] {
        bench.model->libraryGroups.set(groups);
        list.read(*bench.model);
        return 0;
    });
    Holds holds;
    for (auto _ : state) {
        const auto took = heldUp(bench.main.executor(), holds, [&] { bench.await(list.loadProgress(*bench.model)); });
        state.SetIterationTime(took.count());
    }
    state.counters["files"] = static_cast<double>(files.size());
    state.counters["with_progress"] = static_cast<double>(list.progress.size());
    state.counters["main_longest_hold_ms"] = holds.busy * 1000;
    state.counters["idle_longest_hold_ms"] = holds.idle * 1000;
}
BENCHMARK(progressLoad)->Iterations(5)->UseManualTime()->Unit(benchmark::kMillisecond);

/// A clip of 720p picture, two minutes long, for frames that cost what a real video's do.
fs::path frameClip() {
    const auto path = scratch() / "frames.mp4";
    if (!fs::exists(path)) {
        const auto made = test::runCommand({"ffmpeg",  "-nostdin",   "-y",
                                            "-v",      "error",      "-f",
                                            "lavfi",   "-i",         "testsrc2=size=1280x720:rate=25",
                                            "-t",      "120",        "-pix_fmt",
                                            "yuv420p", "-c:v",       "libx264",
                                            "-preset", "ultrafast",  "-g",
                                            "250",     path.string()});
        if (made.exitStatus != 0)
            std::abort();
    }
    return path;
}

// Arg: the milliseconds between two buckets of the sweep.
void frameSweep(benchmark::State& state) {
    const auto clip = frameClip().string();
    const auto between = std::chrono::milliseconds(state.range(0));
    test::LoopThread main;
    test::LoopThread engine;
    TrackChoices choices(scratch() / "sweep-choices.json");
    std::int64_t requests = 0;
    std::int64_t shown = 0;
    for (auto _ : state) {
        VideoFrames frames(SystemClock::shared(), choices);
        std::atomic<std::int64_t> asked = 0;
        auto source = FrameLoader::framesOf(frames, engine.executor());
        std::unique_ptr<FrameLoader> loader;
        const auto onMain = [&](auto change) {
            main.await([](decltype(change) change) -> asio::awaitable<void> {
                change();
                co_return;
            }(change));
        };
        onMain([&] {
            loader = std::make_unique<FrameLoader>(
                main.executor(), SystemClock::shared(),
                [&](std::string file, std::int64_t seconds, std::int64_t width) {
                    ++asked;
                    return source(std::move(file), seconds, width);
                },
                [](const std::string& data) -> FrameLoader::Image { return std::make_shared<std::string>(data); });
            loader->set(clip, 0, 320, 90ms);
            loader->show();
        });
        for (std::int64_t bucket = 1; bucket <= 60; ++bucket) {
            std::this_thread::sleep_for(between);
            onMain([&] { loader->set(clip, bucket * 5, 320, 90ms); });
        }
        // The last frame arrives.
        std::this_thread::sleep_for(2s);
        bool drawn = false;
        onMain([&] {
            drawn = loader->image() != nullptr;
            loader.reset();
        });
        requests += asked;
        shown += drawn ? 1 : 0;
    }
    state.counters["requests"] = static_cast<double>(requests) / static_cast<double>(state.iterations());
    state.counters["last_frame_shown"] = static_cast<double>(shown);
}
BENCHMARK(frameSweep)->Arg(16)->Arg(150)->Iterations(3)->Unit(benchmark::kSecond);

// Arg 0: the application's frame cache, new for each frame; arg 1: one ffmpeg process.
void coldFrame(benchmark::State& state) {
    const auto clip = frameClip();
    test::LoopThread engine;
    TrackChoices choices(scratch() / "cold-choices.json");
    std::int64_t seconds = 7;
    std::int64_t made = 0;
    for (auto _ : state) {
        seconds = (seconds + 13) % 115;
        const auto start = std::chrono::steady_clock::now();
        if (state.range(0) == 0) {
            VideoFrames frames(SystemClock::shared(), choices);
            made += engine.await(frames.frame(clip.string(), seconds, 320)).has_value() ? 1 : 0;
        } else {
            const auto out = scratch() / "cold.jpg";
            made += test::runCommand({"ffmpeg", "-nostdin", "-y", "-v", "error", "-ss", std::to_string(seconds), "-i",
                                      clip.string(), "-frames:v", "1", "-vf", "scale=320:-2", out.string()})
                                .exitStatus
                            == 0
                        ? 1
                        : 0;
        }
        state.SetIterationTime(Seconds(std::chrono::steady_clock::now() - start).count());
    }
    state.counters["made"] = static_cast<double>(made);
}
BENCHMARK(coldFrame)->Arg(0)->Arg(1)->Iterations(10)->UseManualTime()->Unit(benchmark::kMillisecond);

}  // namespace
