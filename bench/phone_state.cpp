// What a connected phone costs the main executor, on the application's core and model with the library published:
//  - `remoteState()` (built once a second while a phone is connected) with 1, 10 and 50 listed TVs, each sampled
//    playing, the first with an Up Next queue of 0 or 1,000 library files: the time the main executor spends on it
//    (the difference between the two queue sizes is what the queue costs; bench/phone-state.sh counts the
//    file-system calls of one state under strace, between two marks the benchmark leaves);
//  - the library answer (`PhoneRemote::library()`, a hop to the main executor and back) for 1,000 and 10,000 files,
//    of which the main executor's share is timed apart.
// Run it through bench/phone-state.sh, which gives it a network namespace of its own (its media server listens on
// port 8200).
#include <benchmark/benchmark.h>

#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <fmt/format.h>

#include "Platform/AsyncExecutor.h"
#include "Platform/Clock.h"
#include "Platform/Defaults.h"
#include "Vistagon/Core/AppCore.h"
#include "Vistagon/Core/PhoneRemote.h"
#include "Vistagon/Core/TelevisionsModel.h"
#include "VistagonServer/Library/LibraryFolders.h"
#include "VistagonServer/Playback/RunningMediaServer.h"
#include "bench/CoreBench.h"
#include "bench/ModelBench.h"

namespace {

namespace fs = std::filesystem;
using namespace vistagon;
using bench::Seconds;

/// The core and its model with the phone remote's front end installed, the library of `count` files loaded and
/// published, and `televisions` TVs listed, each sampled playing.
struct PhoneBench : bench::CoreBench {
    PhoneBench(std::int64_t count, int televisions)
        : CoreBench(bench::scratch() / fmt::format("phone-{}-{}", count, televisions), bench::library(count), false),
          library(bench::library(count)) {
        // The loops load the library and publish its ids to the phone remote.
        onModel([&] { model->startLoops(); });
        const auto one = files(1).front();
        for (int look = 0; look < 6'000 && !published(one); ++look)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        if (!published(one))
            std::abort();
        std::vector<Television> listed;
        std::map<std::string, TelevisionPlayback> samples;
        for (int index = 0; index < televisions; ++index) {
            listed.push_back(Television::simulated(fmt::format("Bench {}", index),
                                                   fmt::format("uuid:5e0c7a1e-0000-4000-8000-{:012}", index),
                                                   "127.0.0.1", nullptr));
            // A device URL of its own: the model keys samples and queues by it.
            listed.back().controlURL = fmt::format("http://127.0.0.1:{}/AVTransport", 20'000 + index);
            samples[listed.back().controlURL] = {TelevisionPlaybackState::playing, std::nullopt, 120, 1'800, {}};
        }
        onModel([&] {
            model->televisions.set(listed);
            model->playbackByDevice.set(samples);
        });
        first = listed.front().controlURL;
    }

    bool published(const fs::path& file) {
        bool known = false;
        onModel([&] { known = core->phoneRemote().mediaID(file).has_value(); });
        return known;
    }

    /// The first `count` files of the library, in its order.
    std::vector<fs::path> files(std::size_t count) const {
        std::vector<fs::path> found;
        for (const auto& entry : fs::recursive_directory_iterator(library))
            if (entry.is_regular_file() && found.size() < count)
                found.push_back(entry.path());
        return found;
    }

    fs::path library;
    std::string first;
};

// Args: the listed TVs, the files queued on the first.
void BM_RemoteState(benchmark::State& state) {
    PhoneBench bench(1'000, static_cast<int>(state.range(0)));
    const auto queued = bench.files(static_cast<std::size_t>(state.range(1)));
    bench.onModel(
        [&] { bench.model->videoQueues.modify([&](UpNextQueues& queues) { queues.setQueue(queued, bench.first); }); });
    std::size_t items = 0;
    const auto begin = fmt::format("/vistagon-bench-state-{}-{}-begin", state.range(0), state.range(1));
    const auto end = fmt::format("/vistagon-bench-state-{}-{}-end", state.range(0), state.range(1));
    for (auto _ : state) {
        bench.onModel([&] {
            // Marks that bench/phone-state.sh finds in strace's output around one state.
            ::access(begin.c_str(), F_OK);
            const auto start = std::chrono::steady_clock::now();
            const auto built = bench.model->remoteState();
            state.SetIterationTime(Seconds(std::chrono::steady_clock::now() - start).count());
            ::access(end.c_str(), F_OK);
            items = built.televisions.front().queue.size();
        });
    }
    state.counters["tvs"] = static_cast<double>(state.range(0));
    state.counters["queueItems"] = static_cast<double>(items);
}
BENCHMARK(BM_RemoteState)->ArgsProduct({{1, 10, 50}, {0, 1'000}})->UseManualTime()->Unit(benchmark::kMicrosecond);

// Arg: the library's files. The whole answer as the server's thread sees it, and the main executor's CPU time in it.
void BM_RemoteLibrary(benchmark::State& state) {
    PhoneBench bench(state.range(0), 1);
    auto& remote = bench.core->phoneRemote();
    double mainSeconds = 0;
    std::size_t videos = 0;
    for (auto _ : state) {
        const auto before =
            bench.main.await([]() -> asio::awaitable<double> { co_return bench::threadCpuSeconds(); }());
        const auto start = std::chrono::steady_clock::now();
        const auto answer = bench.main.await(runOn(bench.core->engineExecutor(), remote.library()));
        state.SetIterationTime(Seconds(std::chrono::steady_clock::now() - start).count());
        mainSeconds +=
            bench.main.await([]() -> asio::awaitable<double> { co_return bench::threadCpuSeconds(); }()) - before;
        videos = 0;
        for (const auto& folder : answer.folders)
            videos += folder.videos.size();
    }
    state.counters["videos"] = static_cast<double>(videos);
    state.counters["mainMs"] = benchmark::Counter(mainSeconds * 1000, benchmark::Counter::kAvgIterations);
}
BENCHMARK(BM_RemoteLibrary)->Arg(1'000)->Arg(10'000)->UseManualTime()->Unit(benchmark::kMillisecond);

}  // namespace
