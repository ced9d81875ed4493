// One listening session playing a click track on a private PulseAudio null sink, polling its fake TV every 0.25 s
// with the sound fed from a loopback server: the processor time the session costs per minute, the start error of
// its stream (the first frame's instant by the stream's own timing info against the instant the session asked for),
// and the drift between the clicks heard (recorded from the sink's monitor) and the TV's picture over the run.
// The run lasts VISTAGON_LISTENING_BENCH_SECONDS (60 s unless set; the 10 minutes is 600).
#include <benchmark/benchmark.h>

#include <sys/resource.h>

#include <cmath>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <limits>
#include <memory>
#include <thread>

#include "Platform/Audio/PulseAudioPlayer.h"
#include "Platform/Clock.h"
#include "Platform/Log.h"
#include "RemoteProtocol/EngineListeningOutput.h"
#include "RemoteProtocol/ListeningSession.h"
#include "tests/fakes/FakeListeningSource.h"
#include "tests/support/ListeningSoundServer.h"
#include "tests/support/LoopThread.h"
#include "tests/support/PrivatePulseAudio.h"

namespace {

using namespace std::chrono_literals;
using namespace vistagon;
using remote::secondsBetween;

std::string wholeFile(const std::filesystem::path& path) {
    std::ifstream stream(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(stream), {});
}

double processorSeconds() {
    rusage usage{};
    ::getrusage(RUSAGE_SELF, &usage);
    return static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec)
           + static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

// Passes everything on and remembers the instant the session asked the sound to start at.
class WatchedOutput final : public remote::ListeningOutput {
public:
    explicit WatchedOutput(std::shared_ptr<remote::ListeningOutput> inner) : inner_(std::move(inner)) {}
    void reset() override { inner_->reset(); }
    void enqueue(std::string_view frames) override { inner_->enqueue(frames); }
    void shift(double seconds) override { inner_->shift(seconds); }
    void start(Clock::Instant instant) override {
        startedAt = instant;
        inner_->start(instant);
    }
    double bufferedSeconds() const override { return inner_->bufferedSeconds(); }
    bool stopped() const override { return inner_->stopped(); }
    bool running() const override { return inner_->running(); }

    std::atomic<Clock::Instant> startedAt{};

private:
    std::shared_ptr<remote::ListeningOutput> inner_;
};

void listeningSession(benchmark::State& state) {
    const char* configured = std::getenv("VISTAGON_LISTENING_BENCH_SECONDS");
    const auto seconds = std::chrono::seconds(configured ? std::atoi(configured) : 60);
    for (auto _ : state) {
        logging::LogCapture capture;
        test::PrivatePulseAudio pulse;
        test::LoopThread audio;
        test::LoopThread loop;
        auto player = std::make_shared<PulseAudioPlayer>(pulse.server());
        auto output = std::make_shared<WatchedOutput>(
            remote::EngineListeningOutput::make(player, SystemClock::shared(), audio.executor()));
        test::ListeningSoundServer server;
        server.setBehaviour({.kind = test::ListeningSoundServer::Behaviour::Kind::clicks});
        auto source = std::make_shared<test::FakeListeningSource>(
            SystemClock::shared(), remote::ListeningContent{"clicks", server.url("/listen/tv1")});
        source->play(100);
        auto session = remote::ListeningSession::make(loop.executor(), SystemClock::shared(), source, output, 0, 250ms);
        const auto recordingFile = pulse.folder() / "monitor.raw";
        auto recording = pulse.record("first", recordingFile);

        loop.await(session->start());
        while (session->status() != remote::ListeningSession::Status::listening)
            std::this_thread::sleep_for(10ms);
        // The first frame is written once the server asks for it; its instant comes from the timing info then.
        for (int attempt = 0; attempt < 500 && !player->firstFrameHeardAt(); ++attempt)
            std::this_thread::sleep_for(10ms);
        const auto heardAt = player->firstFrameHeardAt();
        const double startError =
            heardAt ? secondsBetween(output->startedAt.load(), *heardAt) : std::numeric_limits<double>::quiet_NaN();

        const auto wallStart = ContinuousClock::now();
        const double playedStart = player->playedSeconds().value_or(0);
        const double processorStart = processorSeconds();
        std::this_thread::sleep_for(seconds);
        const double processor = processorSeconds() - processorStart;
        const double wall = secondsBetween(wallStart, ContinuousClock::now());
        const double played = player->playedSeconds().value_or(0) - playedStart;
        loop.await(session->stop());
        recording->end();

        // Clicks sit one second of video apart; the heard ones drift by how far their spacing strays from that.
        const auto onsets = test::soundOnsets(wholeFile(recordingFile), 24000);
        double drift = 0;
        if (onsets.size() >= 2)
            drift =
                static_cast<double>(onsets.back() - onsets.front()) / 48000 - static_cast<double>(onsets.size() - 1);
        int corrections = 0;
        int restarts = 0;
        for (const auto& record : capture.records("Listening")) {
            corrections += record.message.starts_with("Sound moves by") ? 1 : 0;
            restarts += record.message.starts_with("Sound starts at") ? 1 : 0;
        }
        state.SetIterationTime(wall);
        state.counters["run_s"] = wall;
        state.counters["cpu_s_per_min"] = processor / wall * 60;
        state.counters["start_error_ms"] = startError * 1000;
        state.counters["drift_ms"] = drift * 1000;
        state.counters["clicks"] = static_cast<double>(onsets.size());
        state.counters["corrections"] = corrections;
        state.counters["streams"] = restarts;
        // Below 1 the sound server itself was starved of processor time and the timings above mean little.
        state.counters["server_pace"] = played / wall;
    }
}
BENCHMARK(listeningSession)->Iterations(1)->UseManualTime()->Unit(benchmark::kSecond);

}  // namespace
