// Sorting a library's worth of file names in Finder order: the collator is cached per thread, so the cost is the
// comparisons themselves.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <random>
#include <string>
#include <vector>

#include "Platform/Text.h"

static void finderOrderSort(benchmark::State& state) {
    vistagon::text::pinCollationLocale("en_US");
    std::vector<std::string> names;
    std::mt19937 random(1);
    for (int index = 0; index < state.range(0); ++index)
        names.push_back("Season " + std::to_string(random() % 12) + "/Show Name S01E" + std::to_string(random() % 300)
                        + (index % 3 == 0 ? " Épisode.mkv" : ".mkv"));
    for (auto _ : state) {
        auto copy = names;
        std::sort(copy.begin(), copy.end(), vistagon::text::FinderLess());
        benchmark::DoNotOptimize(copy);
    }
    state.SetItemsProcessed(state.iterations() * state.range(0));
}
BENCHMARK(finderOrderSort)->Arg(1000)->Arg(10000);
