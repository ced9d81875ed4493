// Time from opening a Cast channel to the first RECEIVER_STATUS: TCP connect, TLS handshake with the key check
// against the pinned key, CONNECT to receiver-0 and GET_STATUS, against the scripted castv2 receiver
// (tests/peers/cast-receiver.mjs) whose port is in VISTAGON_CAST_PORT. bench/cast-open.sh starts the receiver and
// runs this beside the castv2 package's own client (bench/cast-open.mjs).
//   VISTAGON_CAST_PORT=P build/release/bench/bench-cast_open
#include <benchmark/benchmark.h>

#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <numeric>
#include <stdexcept>
#include <string>
#include <vector>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/use_future.hpp>

#include "VistagonServer/Television/CastChannel.h"
#include "VistagonServer/Television/CastReceiverKeys.h"

namespace {

namespace asio = boost::asio;
using namespace vistagon;
using Json = nlohmann::json;

asio::awaitable<void> openUntilStatus(CastChannelSetup setup, CastEndpoint endpoint) {
    CastChannel channel(setup, endpoint, "bench-receiver");
    co_await channel.open();
    channel.send(CastNamespace::connection, "receiver-0", Json{{"type", "CONNECT"}});
    const Json getStatus{{"type", "GET_STATUS"}};
    auto asking = channel.request(CastNamespace::receiver, "receiver-0", getStatus, std::chrono::seconds(5));
    const auto reply = co_await std::move(asking);
    if (reply.type() != "RECEIVER_STATUS")
        throw std::runtime_error("no receiver status");
    channel.close();
}

void openToFirstReceiverStatus(benchmark::State& state) {
    const char* port = std::getenv("VISTAGON_CAST_PORT");
    if (!port) {
        state.SkipWithError("VISTAGON_CAST_PORT is not set (run bench/cast-open.sh)");
        return;
    }
    const auto folder = std::filesystem::temp_directory_path() / ("vistagon-cast-open-" + std::to_string(::getpid()));
    std::filesystem::create_directories(folder);
    CastReceiverKeys keys(folder / "keys.json");
    asio::io_context context;
    const CastChannelSetup setup{context.get_executor(), &SystemClock::shared(), &keys, nullptr};
    const CastEndpoint endpoint = CastHostEndpoint{"127.0.0.1", static_cast<std::uint16_t>(std::stoi(port))};
    const auto once = [&] {
        auto done = asio::co_spawn(context, openUntilStatus(setup, endpoint), asio::use_future);
        context.restart();
        context.run();
        done.get();
    };
    // The first open pins the key; the rest check it, as every later open of a known TV does.
    for (int i = 0; i < 20; ++i)
        once();
    std::vector<double> times;
    for (auto _ : state) {
        const auto start = std::chrono::steady_clock::now();
        once();
        times.push_back(std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count());
    }
    std::sort(times.begin(), times.end());
    state.counters["medianMs"] = times[times.size() / 2];
    state.counters["meanMs"] = std::accumulate(times.begin(), times.end(), 0.0) / static_cast<double>(times.size());
    std::filesystem::remove_all(folder);
}

}  // namespace

BENCHMARK(openToFirstReceiverStatus)->Iterations(200)->Unit(benchmark::kMillisecond);
