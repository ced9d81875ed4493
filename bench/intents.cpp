// The video picker's queries, which read the library folders anew on every call while a user waits:
// `suggestedEntities` (SuggestedVideos) and `entitiesMatching("s01e02")` (FindVideos) on libraries of 1,000 and
// 10,000 files (100 shows of 10 or 100 episodes, 3 of them in the continue-watching list), beside
// `find FOLDER -iname '*s01e02*'` started once per iteration on the same folder. The libraries are made once in a
// private folder; the file system's cache is warm for both sides.
//   build/release/bench/bench-intents --benchmark_counters_tabular=true   (bench/intents.sh runs it)
#include <benchmark/benchmark.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <stdexcept>
#include <string>

#include <fmt/format.h>

#include "Platform/Clock.h"
#include "Platform/Defaults.h"
#include "Platform/ThreadPool.h"
#include "Vistagon/Core/Intents/VideoQuery.h"
#include "VistagonServer/Library/LibraryFolders.h"
#include "VistagonServer/Playback/PlaybackResumeStore.h"
#include "VistagonServer/Playback/VideoURL.h"
#include "VistagonServer/Television/TelevisionPlayback.h"
#include "bench/BenchSupport.h"
#include "tests/support/Commands.h"
#include "tests/support/LoopThread.h"

namespace {

namespace fs = std::filesystem;
using namespace vistagon;

fs::path scratch() {
    static const fs::path folder = LibraryFolders::canonicalPath(bench::makeScratchFolder("intents"));
    return folder;
}

/// A library of `count` empty videos with its settings and watch progress, made once per size.
struct Library {
    explicit Library(int count)
        : folder(scratch() / fmt::format("library-{}", count)),
          defaults(std::make_shared<Defaults>(scratch() / fmt::format("defaults-{}.json", count))),
          history(std::make_shared<PlaybackResumeStore>(scratch() / fmt::format("history-{}", count),
                                                        SystemClock::shared())) {
        const int episodes = count / 100;
        for (int show = 0; show < 100; ++show) {
            const auto season = folder / fmt::format("Show {}", show) / "Season 1";
            fs::create_directories(season);
            for (int episode = 1; episode <= episodes; ++episode)
                std::ofstream(season / fmt::format("Show {}.S01E{:02}.mkv", show, episode));
        }
        defaults->setString(LibraryFolders::storageKey, LibraryFolders::json({folder}));
        for (int show = 0; show < 3; ++show)
            history->record(TelevisionPlayback{TelevisionPlaybackState::playing, std::nullopt, 600, 1'800, {}},
                            VideoURL::file(folder / fmt::format("Show {}", show * 7) / "Season 1"
                                           / fmt::format("Show {}.S01E01.mkv", show * 7)),
                            0);
    }

    fs::path folder;
    std::shared_ptr<Defaults> defaults;
    std::shared_ptr<PlaybackResumeStore> history;
};

Library& library(int count) {
    static std::map<int, std::unique_ptr<Library>> made;
    auto& entry = made[count];
    if (!entry)
        entry = std::make_unique<Library>(count);
    return *entry;
}

struct Query {
    test::LoopThread loop;
    ThreadPool pool{4};
};

Query& query() {
    static Query shared;
    return shared;
}

void BM_SuggestedVideos(benchmark::State& state) {
    auto& videos = library(static_cast<int>(state.range(0)));
    const VideoQuery picker(*videos.defaults, *videos.history, query().pool);
    std::size_t found = 0;
    for (auto _ : state)
        found = query().loop.await(picker.suggestedEntities()).size();
    state.counters["videos"] = static_cast<double>(found);
}
BENCHMARK(BM_SuggestedVideos)->Arg(1'000)->Arg(10'000)->Unit(benchmark::kMillisecond);

void BM_FindVideos(benchmark::State& state) {
    auto& videos = library(static_cast<int>(state.range(0)));
    const VideoQuery picker(*videos.defaults, *videos.history, query().pool);
    std::size_t found = 0;
    for (auto _ : state)
        found = query().loop.await(picker.entitiesMatching("s01e02")).size();
    state.counters["videos"] = static_cast<double>(found);
}
BENCHMARK(BM_FindVideos)->Arg(1'000)->Arg(10'000)->Unit(benchmark::kMillisecond);

void BM_FindIname(benchmark::State& state) {
    const auto folder = library(static_cast<int>(state.range(0))).folder.string();
    std::size_t found = 0;
    for (auto _ : state) {
        const auto result = test::runCommand({"find", folder, "-iname", "*s01e02*"});
        if (result.exitStatus != 0)
            throw std::runtime_error("find failed: " + result.standardError);
        found = static_cast<std::size_t>(std::count(result.standardOutput.begin(), result.standardOutput.end(), '\n'));
    }
    state.counters["videos"] = static_cast<double>(found);
}
BENCHMARK(BM_FindIname)->Arg(1'000)->Arg(10'000)->Unit(benchmark::kMillisecond);

}  // namespace
