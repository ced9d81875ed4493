// Keeps the benchmark build wired up; real benchmarks sit beside it, one file each.
#include <benchmark/benchmark.h>

#include <string>

static void stringCopy(benchmark::State& state) {
    std::string source(1024, 'x');
    for (auto _ : state) {
        std::string copy = source;
        benchmark::DoNotOptimize(copy);
    }
}
BENCHMARK(stringCopy);
