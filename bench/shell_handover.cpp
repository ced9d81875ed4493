// A second launch's hand-over of its file arguments to the running instance: from the second launch's claim to
// the batch delivered on the first's main loop, for 1, 1,000 and 10,000 files, with the message's bytes.
#include <benchmark/benchmark.h>

#include <condition_variable>
#include <filesystem>
#include <mutex>
#include <string>
#include <vector>

#include <unistd.h>

#include "Platform/Clock.h"
#include "Platform/MainLoop.h"
#include "Vistagon/Desktop/SingleInstance.h"
#include "tests/support/LoopThread.h"

namespace {

namespace fs = std::filesystem;
using namespace vistagon;

void FileArgumentsToOneBatch(benchmark::State& state) {
    const auto count = static_cast<std::size_t>(state.range(0));
    // The process id keeps two runs at the same time from meeting in one folder.
    const auto folder = fs::temp_directory_path() / ("vistagon-bench-instance-" + std::to_string(::getpid()));
    fs::create_directories(folder);
    std::vector<fs::path> files;
    for (std::size_t file = 0; file < count; ++file)
        files.push_back("/home/ann/Videos/Driftwood Bay/Driftwood Bay S01E" + std::to_string(file) + ".mkv");

    test::LoopThread main;
    // Declared before `first`, whose callback holds references to these, so they are destroyed
    // after it.
    std::mutex mutex;
    std::condition_variable delivered;
    std::size_t batches = 0;
    std::size_t received = 0;
    SingleInstance first("bench.main-window", folder, main.executor(), SystemClock::shared());
    // The first instance claims with no files of its own and stays alive through the loop, so each
    // later claim finds it.
    first.claim({}, [&](std::vector<fs::path> batch) {
        const std::lock_guard lock(mutex);
        ++batches;
        received = batch.size();
        delivered.notify_all();
    });
    for (auto _ : state) {
        // Must be read before the second claim. Read afterwards, it could already count the new
        // batch, and the wait below would never end.
        const auto before = batches;
        SingleInstance second("bench.main-window", folder, main.executor(), SystemClock::shared());
        if (second.claim(files, {}))
            state.SkipWithError("the second launch did not find the first");
        std::unique_lock lock(mutex);
        // The condition also covers a batch that arrived before this thread began to wait.
        delivered.wait(lock, [&] { return batches > before; });
        if (received != count)
            state.SkipWithError("the batch lost files");
    }
    // Encoded once more after the loop, so it adds nothing to the measured time.
    state.counters["message bytes"] = static_cast<double>(SingleInstance::encode(files).size());
    fs::remove_all(folder);
}
// Much of the work happens on the loop's thread, which this thread's processor time would miss, so
// wall time is used.
BENCHMARK(FileArgumentsToOneBatch)->Arg(1)->Arg(1000)->Arg(10000)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
