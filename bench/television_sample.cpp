// One sample of a TV's playback through our SOAP client against the simulated TV on loopback, beside the same
// requests sent by `curl` (one process per sample, as a monitor that shelled out would): the playback sample
// (GetTransportInfo, then GetPositionInfo) and the timed position sample (GetPositionInfo alone).
//   build/release/bench/bench-television_sample --benchmark_counters_tabular=true
#include <benchmark/benchmark.h>

#include <memory>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/use_future.hpp>
#include <fmt/format.h>

#include "VistagonServer/Simulator/SimulatedTelevision.h"
#include "VistagonServer/Television/Television.h"
#include "tests/support/Commands.h"

namespace {

namespace asio = boost::asio;
using namespace vistagon;

// The simulated TV runs on this struct's own thread, while the benchmark thread waits for the
// answers. Members are built in declaration order, so the context and its guard exist before the
// thread runs them. The thread starts before the constructor body and touches only the context.
struct Fixture {
    asio::io_context context;
    // Without this guard `run()` could return at once for lack of work, and later coroutines would
    // never resume.
    asio::executor_work_guard<asio::io_context::executor_type> guard = asio::make_work_guard(context);
    std::thread thread{[this] { context.run(); }};
    std::shared_ptr<simulator::SimulatedTelevision> simulated;
    Television television;
    std::string base;

    Fixture() {
        simulator::SimulatedTelevision::Settings settings;
        settings.name = "Bench";
        settings.model = "UE55TU7000";
        settings.udn = "uuid:5a6e5f2c-0000-4000-8000-0000000be4c4";
        settings.host = "127.0.0.1";
        simulated = simulator::SimulatedTelevision::start(context.get_executor(), SystemClock::shared(), settings);
        base = simulated->descriptionURL().substr(0, simulated->descriptionURL().find("/dmr/"));
        television.deviceName = "[TV] Bench";
        television.controlURL = base + "/upnp/control/AVTransport1";
        television.service = std::string(Television::avTransportService);
        television.renderingControlURL = base + "/upnp/control/RenderingControl1";
    }
    // The order matters: `stop()` needs the thread still running the context, or `get()` would
    // block for good. The join comes before the members go, because destroying a joinable thread
    // ends the process.
    ~Fixture() {
        asio::co_spawn(context, simulated->stop(), asio::use_future).get();
        guard.reset();
        context.stop();
        thread.join();
    }

    template <typename T>
    T await(asio::awaitable<T> operation) {
        // Blocks the caller until the coroutine ends and rethrows what it threw. Called on the
        // context's own thread, it would wait for itself. The hand-over between the threads is
        // part of each timed sample.
        return asio::co_spawn(context, std::move(operation), asio::use_future).get();
    }
};

Fixture& fixture() {
    // Made on the first call and shared by the benchmarks until the process exits.
    static Fixture made;
    return made;
}

// The curl arguments of one action as our client sends it; chained ones follow "--next".
std::vector<std::string> curlAction(const std::string& url, const std::string& action) {
    const std::string service(Television::avTransportService);
    // curl resets these options at "--next", so each action repeats its output target, headers and
    // body.
    return {"-s",
            "-o",
            "/dev/null",
            "-H",
            fmt::format("SOAPAction: \"{}#{}\"", service, action),
            "-H",
            "Content-Type: text/xml; charset=utf-8",
            "--data-binary",
            fmt::format("<s:Envelope xmlns:s=\"http://schemas.xmlsoap.org/soap/envelope/\"><s:Body><u:{0} "
                        "xmlns:u=\"{1}\"><InstanceID>0</InstanceID></u:{0}></s:Body></s:Envelope>",
                        action, service),
            url};
}

// The arguments are built before the timed loop, which also makes the fixture outside it. Two
// actions become "curl A --next B", one process with two requests.
void runCurl(benchmark::State& state, const std::vector<std::string>& actions) {
    std::vector<std::string> argv{"curl"};
    for (const auto& action : actions) {
        if (argv.size() > 1)
            argv.push_back("--next");
        const auto part = curlAction(fixture().television.controlURL, action);
        argv.insert(argv.end(), part.begin(), part.end());
    }
    for (auto _ : state) {
        const auto result = test::runCommand(argv);
        if (result.exitStatus != 0) {
            state.SkipWithError("curl failed");
            return;
        }
    }
}

void playbackSample(benchmark::State& state) {
    auto& bench = fixture();
    for (auto _ : state) {
        auto sample = bench.await(bench.television.playback());
        benchmark::DoNotOptimize(sample);
    }
}
// Real time, since the TV's side runs on another thread, which this thread's CPU time would miss.
BENCHMARK(playbackSample)->Unit(benchmark::kMicrosecond)->UseRealTime();

void curlPlaybackSample(benchmark::State& state) { runCurl(state, {"GetTransportInfo", "GetPositionInfo"}); }
BENCHMARK(curlPlaybackSample)->Unit(benchmark::kMicrosecond)->UseRealTime();

void positionSample(benchmark::State& state) {
    auto& bench = fixture();
    for (auto _ : state) {
        auto sample = bench.await(bench.television.position());
        benchmark::DoNotOptimize(sample);
    }
}
BENCHMARK(positionSample)->Unit(benchmark::kMicrosecond)->UseRealTime();

// A single action, so no "--next" is added.
void curlPositionSample(benchmark::State& state) { runCurl(state, {"GetPositionInfo"}); }
BENCHMARK(curlPositionSample)->Unit(benchmark::kMicrosecond)->UseRealTime();

}  // namespace
