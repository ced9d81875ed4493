// Building the tree a media server lists to TVs from a large library: the folders are sorted in Finder order once,
// the movies placed by hash lookups.
#include <benchmark/benchmark.h>

#include <string>
#include <vector>

#include "Platform/Text.h"
#include "VistagonServer/Library/LibraryTree.h"

static void libraryTree(benchmark::State& state) {
    vistagon::text::pinCollationLocale("en_US");
    // 1,000 folders (100 shows of 10 seasons), the files spread evenly over them.
    std::vector<std::string> items;
    for (int index = 0; index < state.range(0); ++index) {
        const int folder = index % 1000;
        items.push_back("Show " + std::to_string(folder / 10) + "/Season " + std::to_string(folder % 10) + "/Episode "
                        + std::to_string(index / 1000) + ".mkv");
    }
    for (auto _ : state) {
        vistagon::LibraryTree tree(items, "Vistagon");
        benchmark::DoNotOptimize(tree);
    }
    state.SetItemsProcessed(state.iterations() * state.range(0));
}
BENCHMARK(libraryTree)->Arg(10000)->Arg(100000)->Unit(benchmark::kMillisecond);
