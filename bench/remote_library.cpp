// Encoding and decoding the phone remote's library answer for 20,000 videos, against `jq -c -S .` (which parses the
// same bytes and writes them compact with sorted keys, the same work in another program), started once per
// iteration. Each benchmark reports peak resident memory in MiB: ours for this process before the first iteration
// ("startMiB") and after, jq's for the largest child. The bytes are written once to a private folder.
//   build/release/bench/bench-remote_library --benchmark_counters_tabular=true
#include <benchmark/benchmark.h>

#include <sys/resource.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <string>

#include <fmt/format.h>

#include "RemoteProtocol/RemoteLibrary.h"
#include "tests/support/Commands.h"

namespace {

namespace fs = std::filesystem;
using namespace vistagon::remote;

// makeLibrary() spreads this over 20 folders with integer division, 1,000 videos to each, so keep
// it a multiple of 20 or the remainder is dropped.
constexpr int videoCount = 20'000;

// Linux gives ru_maxrss in KiB. It is a high-water mark for the whole process and does not fall
// when memory is freed, so a benchmark that runs later starts from the peak of the earlier ones.
long peakResidentKiB() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return usage.ru_maxrss;
}

RemoteLibrary makeLibrary() {
    RemoteLibrary library;
    library.revision = 42;
    for (int folder = 0; folder < 20; ++folder) {
        RemoteLibraryFolder each{fmt::format("f-{:04}", folder), fmt::format("Films and Shows {}", folder), {}};
        for (int index = 0; index < videoCount / 20; ++index) {
            const int number = folder * (videoCount / 20) + index;
            // The product is unsigned and wraps modulo 2^32, so number 2 gives 1013904226. The
            // factor is odd, so different numbers keep different ids, with the upper eight of the
            // sixteen hex digits zero.
            RemoteVideo video{fmt::format("v-{:016x}", number * 2654435761u),
                              fmt::format("The Long Title of Video {}", number),
                              {},
                              {},
                              {},
                              {},
                              number % 3 == 0};
            // Odd numbers leave both fields unset, so the coding meets present and absent values.
            // Number 14 becomes "S03E15" in "Show 14/Season 3".
            if (number % 2 == 0) {
                video.episode = fmt::format("S{:02}E{:02}", number % 12 + 1, number % 24 + 1);
                video.subfolder = fmt::format("Show {}/Season {}", number % 50, number % 12 + 1);
            }
            video.duration = 1200.5 + number % 5000;
            // Only multiples of 4 get a progress, from 0.00 to 0.96; number 104 gets 0.04.
            if (number % 4 == 0)
                video.progress = (number % 100) / 100.0;
            each.videos.push_back(std::move(video));
        }
        library.folders.push_back(std::move(each));
    }
    // Index 25 takes video 25 of folder 5. The video index differs each time, so the 30 ids are
    // distinct, but a folder must hold at least 30 videos.
    for (int index = 0; index < 30; ++index)
        library.continueWatching.push_back(library.folders[index % 20].videos[index].id);
    return library;
}

struct Fixture {
    RemoteLibrary library = makeLibrary();
    // Members are initialised in declaration order, so `library` must stay above `bytes`.
    std::string bytes = RemoteCoding::encode(library);
    fs::path folder;
    fs::path file;

    Fixture() {
        // mkdtemp() overwrites the X's in place, so this has to be a writable array and not a
        // pointer to a literal.
        char pattern[] = "/tmp/vistagon-bench-XXXXXX";
        if (!mkdtemp(pattern))
            throw std::runtime_error("no private folder");
        folder = pattern;
        file = folder / "library.json";
        // The temporary stream is flushed and closed at the end of this statement, so jq later
        // finds the whole file.
        std::ofstream(file, std::ios::binary) << bytes;
    }
    ~Fixture() { fs::remove_all(folder); }
};

const Fixture& fixture() {
    // Built on the first call and shared by the three benchmarks; its destructor removes the
    // folder when the process exits normally.
    static const Fixture made;
    return made;
}

void encodeLibrary(benchmark::State& state) {
    const auto& library = fixture().library;
    // Read after fixture() has built the library and its bytes, so their memory is already part of
    // the start value.
    const long startPeak = peakResidentKiB();
    for (auto _ : state) {
        auto text = RemoteCoding::encode(library);
        benchmark::DoNotOptimize(text);
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * fixture().bytes.size()));
    state.counters["startMiB"] = static_cast<double>(startPeak) / 1024;
    state.counters["peakMiB"] = static_cast<double>(peakResidentKiB()) / 1024;
}
BENCHMARK(encodeLibrary)->Unit(benchmark::kMillisecond)->UseRealTime();

void decodeLibrary(benchmark::State& state) {
    const auto& bytes = fixture().bytes;
    const long startPeak = peakResidentKiB();
    for (auto _ : state) {
        auto library = RemoteCoding::decode<RemoteLibrary>(bytes);
        benchmark::DoNotOptimize(library);
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * bytes.size()));
    state.counters["startMiB"] = static_cast<double>(startPeak) / 1024;
    state.counters["peakMiB"] = static_cast<double>(peakResidentKiB()) / 1024;
}
BENCHMARK(decodeLibrary)->Unit(benchmark::kMillisecond)->UseRealTime();

void jqSortedCompact(benchmark::State& state) {
    long peak = 0;
    for (auto _ : state) {
        const auto result = vistagon::test::runCommand({"jq", "-c", "-S", ".", fixture().file.string()});
        if (result.exitStatus != 0) {
            // After SkipWithError() the loop must be left at once, hence the return.
            state.SkipWithError("jq failed");
            return;
        }
        peak = std::max(peak, result.peakMemoryKiB);
        benchmark::DoNotOptimize(result.standardOutput);
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * fixture().bytes.size()));
    state.counters["peakMiB"] = static_cast<double>(peak) / 1024;
}
BENCHMARK(jqSortedCompact)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
