// Time to a full discovery result, and the memory it takes at its peak, with 1, 20 and 200 simulated TVs answering
// SSDP from addresses of their own on loopback. Multicast must not leave the machine: run it through
// bench/television-discovery.sh, which starts it in a private network namespace.
#include <benchmark/benchmark.h>

#include <sys/stat.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "Platform/Clock.h"
#include "VistagonServer/Simulator/SimulatedTelevision.h"
#include "VistagonServer/Television/TelevisionDiscovery.h"
#include "tests/support/Commands.h"
#include "tests/support/LoopThread.h"

namespace {

using namespace vistagon;

// The peak resident memory of this process in KiB since the last reset, from /proc/self/status.
long peakKiB() {
    std::ifstream status("/proc/self/status");
    for (std::string line; std::getline(status, line);) {
        if (line.starts_with("VmHWM:"))
            return std::stol(line.substr(6));
    }
    return 0;
}

void resetPeak() { std::ofstream("/proc/self/clear_refs") << "5"; }

// The script names the namespace it started in; multicast is sent only from another one.
bool insidePrivateNetwork() {
    const char* outer = std::getenv("VISTAGON_BENCH_OUTER_NETNS");
    struct stat own {};
    return outer && ::stat("/proc/self/ns/net", &own) == 0 && std::to_string(own.st_ino) != outer;
}

void DiscoveryOfSimulatedTelevisions(benchmark::State& state) {
    if (!insidePrivateNetwork()) {
        state.SkipWithError("run through bench/television-discovery.sh (a private network namespace)");
        return;
    }
    for (const auto& command :
         std::vector<std::vector<std::string>>{{"ip", "link", "set", "lo", "up"},
                                               {"ip", "link", "set", "lo", "multicast", "on"},
                                               {"ip", "route", "replace", "239.0.0.0/8", "dev", "lo"}})
        test::runCommand(command);

    const auto count = static_cast<int>(state.range(0));
    test::LoopThread loop;
    std::vector<std::shared_ptr<simulator::SimulatedTelevision>> televisions;
    for (int index = 0; index < count; ++index) {
        simulator::SimulatedTelevision::Settings settings;
        settings.name = "Bench " + std::to_string(index);
        settings.model = "UE55TU7000";
        // One loopback address each (up to 254), as separate sets on a network have.
        settings.host = "127.0.1." + std::to_string(index + 1);
        settings.udn = "uuid:bench-" + settings.host;
        settings.advertises = true;
        televisions.push_back(simulator::SimulatedTelevision::start(loop.executor(), SystemClock::shared(), settings));
    }

    std::size_t found = 0;
    long baseline = 0;
    long peak = 0;
    for (auto _ : state) {
        resetPeak();
        baseline = peakKiB();
        const auto started = std::chrono::steady_clock::now();
        found = loop.await(TelevisionDiscovery::discover("127.0.0.1")).size();
        state.SetIterationTime(std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count());
        peak = peakKiB();
    }
    state.counters["televisions"] = static_cast<double>(found);
    state.counters["peakGrowthKiB"] = static_cast<double>(peak - baseline);
    for (const auto& television : televisions)
        loop.await(television->stop());
    if (found != static_cast<std::size_t>(count)) {
        static std::string message;
        message = "discovery found " + std::to_string(found) + " of the simulated TVs";
        state.SkipWithError(message.c_str());
    }
}

BENCHMARK(DiscoveryOfSimulatedTelevisions)
    ->Arg(1)
    ->Arg(20)
    ->Arg(200)
    ->Iterations(2)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);

}  // namespace
