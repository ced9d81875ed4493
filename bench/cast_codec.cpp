// CastMessage frames encoded and decoded per second, on the messages of a session (bench/cast-messages.json: a
// heartbeat, CONNECT, LAUNCH, a receiver status, a LOAD with a text track, a media status). Each frame is written
// with its length, appended to a receive buffer and taken out again, as the channel does. bench/cast-codec.sh runs
// it beside the npm castv2 package's codec (bench/cast-codec.mjs) on the same messages.
//   build/release/bench/bench-cast_codec [MESSAGES.json]
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <vector>

#include <nlohmann/json.hpp>

#include "VistagonServer/Television/CastMessage.h"

namespace {

using vistagon::CastFrameBuffer;
using vistagon::CastMessage;

std::vector<CastMessage> sessionMessages() {
    const char* path = std::getenv("VISTAGON_CAST_MESSAGES");
    std::ifstream file(path ? path : VISTAGON_BENCH_DIR "/cast-messages.json");
    if (!file)
        throw std::runtime_error("the messages file cannot be read");
    std::vector<CastMessage> messages;
    for (const auto& entry : nlohmann::json::parse(file))
        messages.push_back({entry["source"], entry["destination"], entry["namespace"], entry["payload"], std::nullopt});
    return messages;
}

void framesEncodedAndDecoded(benchmark::State& state) {
    const auto messages = sessionMessages();
    CastFrameBuffer buffer;
    std::size_t frames = 0;
    for (auto _ : state) {
        for (const auto& message : messages) {
            buffer.append(message.framed());
            auto taken = CastMessage::frames(buffer);
            if (taken.size() != 1 || taken[0].payload.size() != message.payload.size())
                throw std::logic_error("a frame did not come back");
            benchmark::DoNotOptimize(taken);
            ++frames;
        }
    }
    state.counters["framesPerSecond"] = benchmark::Counter(static_cast<double>(frames), benchmark::Counter::kIsRate);
}

}  // namespace

BENCHMARK(framesEncodedAndDecoded)->MinTime(3.0);
