// A TV's sound on this computer beside real peers, on the real clock, never in tests:
//  - firstListenerSilences: the first listener of gmediarender until the trackers have set its volume to 0 (arg 0),
//    beside one `curl` SetVolume 0 to the same renderer (arg 1), median and p95 of 10;
//  - listenOnThisComputer: choosing this computer in the model until the TV's record is `listening` (median and p95
//    of 5), then the processor time per minute of this process and the FFmpeg runs it starts while it listens,
//    beside the same while the TV only plays (the media server feeding gmediarender);
//  - mpvToNullSink: the processor time per minute of `mpv --no-video` playing the same clip to the same null sink.
// The sound goes to the null sink "first" of a private PulseAudio server; the processor time is measured over
// VISTAGON_LISTENING_CPU_SECONDS (20 s unless set). gmediarender's UPnP library refuses loopback: run it through
// bench/listening-peers.sh, which makes a private network with a veth pair to a peer namespace
// (VISTAGON_BENCH_PEER_PID) where gmediarender runs.
// Figures (release build, on a machine busy with seven other builds, load 6 to 12):
//   first listener to volume 0   median 21.2 ms, p95 21.5 ms; one curl SetVolume 0: median 10.1 ms, p95 12.6 ms
//   this computer to listening   median 3,057 ms, p95 3,926 ms (5 of 5; most of it is the wait for the TV's
//                                position to settle before the sound starts)
//   processor time per minute    2.27 s listening (FFmpeg's cut of the sound included), 0.0002 s while the TV only
//                                plays; mpv --no-video 1.21 s
#include <benchmark/benchmark.h>

#include <sys/resource.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "Platform/AsyncExecutor.h"
#include "Platform/Audio/PulseAudioPlayer.h"
#include "Platform/Clock.h"
#include "Platform/Log.h"
#include "Vistagon/Core/TelevisionsModel.h"
#include "VistagonServer/Conversion/FFmpeg.h"
#include "VistagonServer/Library/LibraryFolders.h"
#include "VistagonServer/Listening/ListeningTrackers.h"
#include "VistagonServer/Television/DeviceDescription.h"
#include "bench/BenchSupport.h"
#include "bench/ModelBench.h"
#include "bench/PeerBench.h"
#include "tests/support/Gmediarender.h"
#include "tests/support/LoopThread.h"
#include "tests/support/PrivatePulseAudio.h"

namespace {

namespace fs = std::filesystem;
using namespace vistagon;
using namespace std::chrono_literals;
using Seconds = std::chrono::duration<double>;
using Status = remote::ListeningSession::Status;

fs::path scratch() {
    static const fs::path folder = LibraryFolders::canonicalPath(bench::makeScratchFolder("listening-peers"));
    return folder;
}

fs::path clip() { return bench::peerClip(scratch() / "library" / "Clip.mp4"); }

Seconds cpuSeconds(int who) {
    rusage usage{};
    ::getrusage(who, &usage);
    const auto seconds = [](const timeval& time) {
        return static_cast<double>(time.tv_sec) + static_cast<double>(time.tv_usec) / 1e6;
    };
    return Seconds(seconds(usage.ru_utime) + seconds(usage.ru_stime));
}

Seconds cpuRun() {
    const char* configured = std::getenv("VISTAGON_LISTENING_CPU_SECONDS");
    return Seconds(configured ? std::atof(configured) : 20.0);
}

/// The processor time of this process and of its children that ended (the FFmpeg runs that cut the sound; the
/// peers run until the benchmark ends).
Seconds ownAndEndedChildren() { return cpuSeconds(RUSAGE_SELF) + cpuSeconds(RUSAGE_CHILDREN); }

/// The processor time per minute over `cpuRun()` and then `finish`, which ends the children that are to count.
template <typename Finish>
double cpuPerMinute(Finish finish) {
    const auto before = ownAndEndedChildren();
    const auto start = std::chrono::steady_clock::now();
    std::this_thread::sleep_for(cpuRun());
    finish();
    const Seconds took = std::chrono::steady_clock::now() - start;
    return (ownAndEndedChildren() - before).count() * 60 / took.count();
}

void reportTimes(benchmark::State& state, const std::vector<double>& times) {
    state.counters["median_ms"] = bench::percentile(times, 0.5) * 1000;
    state.counters["p95_ms"] = bench::percentile(times, 0.95) * 1000;
}

// Arg 0: the trackers silence the TV for its first listener; arg 1: one curl SetVolume 0.
void firstListenerSilences(benchmark::State& state) {
    const auto launcher = bench::peerLauncher();
    if (launcher.empty()) {
        state.SkipWithError("run through bench/listening-peers.sh (gmediarender needs a private veth network)");
        return;
    }
    const bool byTrackers = state.range(0) == 0;
    logging::LogCapture quiet;
    test::Gmediarender renderer(scratch(), {.launcher = launcher});
    test::LoopThread loop;
    const auto television = loop.await(DeviceDescription::lookup(renderer.descriptionURL()));
    const auto level = [&] { return loop.await(television.volume()).level; };
    const auto trackers = ListeningTrackers::make(loop.executor(), SystemClock::shared());
    std::vector<double> times;
    std::int64_t silenced = 0;
    for (auto _ : state) {
        bench::curlAction(*television.renderingControlURL, "RenderingControl", "SetVolume",
                          "<Channel>Master</Channel><DesiredVolume>40</DesiredVolume>");
        double taken = 0;
        if (byTrackers) {
            const auto start = std::chrono::steady_clock::now();
            loop.await(trackers->join(television, "phone", false));
            loop.await(trackers->track(television.controlURL));
            taken = Seconds(std::chrono::steady_clock::now() - start).count();
        } else {
            taken = bench::curlAction(*television.renderingControlURL, "RenderingControl", "SetVolume",
                                      "<Channel>Master</Channel><DesiredVolume>0</DesiredVolume>")
                        .value_or(0);
        }
        silenced += level() == 0 ? 1 : 0;
        if (byTrackers)
            loop.await(trackers->leave(television, "phone"));
        times.push_back(taken);
        state.SetIterationTime(taken);
    }
    reportTimes(state, times);
    state.counters["silenced"] = static_cast<double>(silenced);
    state.counters["level_after"] = static_cast<double>(level());
}
BENCHMARK(firstListenerSilences)->Arg(0)->Arg(1)->Iterations(10)->UseManualTime()->Unit(benchmark::kMillisecond);

void listenOnThisComputer(benchmark::State& state) {
    const auto launcher = bench::peerLauncher();
    if (launcher.empty()) {
        state.SkipWithError("run through bench/listening-peers.sh (gmediarender needs a private veth network)");
        return;
    }
    const auto file = clip();
    // The sound is cut from the file by FFmpeg, which the application finds beside its executable.
    const FFmpeg::ScopedLocation ffmpeg("/usr/bin/ffmpeg");
    test::PrivatePulseAudio pulse;
    bench::ModelBench bench(
        scratch() / "model", [&](TelevisionsModel::Storage& storage, TelevisionsModel::Services& services) {
            storage.server =
                TelevisionsModel::Storage::Endpoint{bench::ownAddress(), simulator::freePort(bench::ownAddress())};
            services.audioPlayer = [server = pulse.server()] { return std::make_shared<PulseAudioPlayer>(server); };
        });
    auto& model = *bench.model;
    test::Gmediarender renderer(scratch(), {.launcher = launcher});
    const auto television = bench.engine.await(DeviceDescription::lookup(renderer.descriptionURL()));
    if (bench.await(model.playFile(file, television)) != RunResult::started) {
        state.SkipWithError(("gmediarender did not play: " + renderer.log()).c_str());
        return;
    }
    const auto status = [&] {
        return bench.onMain([&]() -> std::optional<Status> {
            const auto found = model.listening->find(television.controlURL);
            return found == model.listening->end() ? std::nullopt : std::optional(found->second.status);
        });
    };
    if (!bench::within30s([&] {
            bench.await(model.refreshPlayback(television));
            return bench.onMain([&] { return model.canListenOnMac(television); });
        })) {
        state.SkipWithError("the TV's sound cannot be heard here");
        return;
    }
    std::vector<double> times;
    std::int64_t listened = 0;
    for (auto _ : state) {
        const auto start = std::chrono::steady_clock::now();
        bench.await(model.startListeningOnMac(television));
        listened += bench::within30s([&] { return status() == Status::listening; }) ? 1 : 0;
        const Seconds taken = std::chrono::steady_clock::now() - start;
        times.push_back(taken.count());
        state.SetIterationTime(taken.count());
        // Choosing it again ends the session and gives the TV its sound back.
        bench.await(model.startListeningOnMac(television));
        bench::within30s([&] { return !status(); });
        std::this_thread::sleep_for(1s);
    }
    reportTimes(state, times);
    state.counters["listened"] = static_cast<double>(listened);
    state.counters["playing_cpu_s_per_min"] = cpuPerMinute([] {});
    bench.await(model.startListeningOnMac(television));
    bench::within30s([&] { return status() == Status::listening; });
    state.counters["listening_cpu_s_per_min"] = cpuPerMinute([&] {
        bench.await(model.stopAllListening());
        bench::within30s([&] { return !status(); });
        std::this_thread::sleep_for(500ms);
    });
}
BENCHMARK(listenOnThisComputer)->Iterations(5)->UseManualTime()->Unit(benchmark::kMillisecond);

void mpvToNullSink(benchmark::State& state) {
    const auto file = clip();
    test::PrivatePulseAudio pulse;
    for (auto _ : state) {
        std::vector<std::string> argv{"env"};
        for (const auto& [name, value] : pulse.environment())
            argv.push_back(name + "=" + value);
        argv.insert(argv.end(),
                    {"mpv", "--no-config", "--no-video", "--really-quiet", "--ao=pulse", "--audio-device=pulse/first",
                     "--length=" + std::to_string(cpuRun().count()), file.string()});
        const auto before = cpuSeconds(RUSAGE_CHILDREN);
        const auto start = std::chrono::steady_clock::now();
        const auto played = test::runCommand(argv);
        const Seconds took = std::chrono::steady_clock::now() - start;
        state.counters["mpv_cpu_s_per_min"] = (cpuSeconds(RUSAGE_CHILDREN) - before).count() * 60 / took.count();
        state.counters["ran_s"] = took.count();
        state.counters["exit"] = played.exitStatus;
    }
}
BENCHMARK(mpvToNullSink)->Iterations(1)->Unit(benchmark::kSecond);

}  // namespace
