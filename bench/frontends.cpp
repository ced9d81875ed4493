// The front ends without a TV tile on the television model, on the real clock, never in tests:
//  - the play intent from its call to its sentence on gmediarender, with the TV already found and with a search
//    needed first (median and p95);
//  - one check of the Now Playing watcher (the snapshot and its comparison) with 50 TVs and a 10,000-file library,
//    the playing TV first or last;
//  - one round of the phone's volume reading over 1, 10 and 50 simulated TVs, a tenth of them unreachable, beside
//    one `curl` GetVolume per reachable TV in sequence (how fresh the volumes a phone sees are).
// gmediarender's UPnP library refuses loopback: run it through bench/frontends.sh, which makes a private network
// with a veth pair to a peer namespace (VISTAGON_BENCH_PEER_PID) where gmediarender runs.
#include <benchmark/benchmark.h>

#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <boost/asio/co_spawn.hpp>
#include <fmt/format.h>

#include "Platform/AsyncExecutor.h"
#include "Platform/Clock.h"
#include "Platform/Defaults.h"
#include "Vistagon/Core/AppCore.h"
#include "Vistagon/Core/PhoneRemote.h"
#include "Vistagon/Core/TelevisionsModel.h"
#include "VistagonServer/Library/LibraryFolders.h"
#include "VistagonServer/Playback/RunningMediaServer.h"
#include "VistagonServer/Simulator/SimulatedTelevision.h"
#include "VistagonServer/Simulator/SimulatedTelevisionXml.h"
#include "VistagonServer/Television/DeviceDescription.h"
#include "bench/BenchSupport.h"
#include "bench/CoreBench.h"
#include "bench/PeerBench.h"
#include "tests/support/Commands.h"
#include "tests/support/Gmediarender.h"
#include "tests/support/LoopThread.h"

namespace {

namespace fs = std::filesystem;
using namespace vistagon;
using Seconds = std::chrono::duration<double>;

using bench::ownAddress;
using bench::percentile;

fs::path scratch() {
    static const fs::path folder = LibraryFolders::canonicalPath(bench::makeScratchFolder("frontends"));
    return folder;
}

using Bench = bench::CoreBench;

fs::path clip() { return bench::peerClip(scratch() / "library" / "Clip.mp4"); }

// Arg 0: the TV is listed and reachable; arg 1: no TV is known, so the intent searches first.
void BM_PlayIntentToSentence(benchmark::State& state) {
    const char* peer = std::getenv("VISTAGON_BENCH_PEER_PID");
    if (!peer) {
        state.SkipWithError("run through bench/frontends.sh (gmediarender needs a private veth network)");
        return;
    }
    const bool searching = state.range(0) == 1;
    const auto file = clip();
    Bench bench(scratch() / fmt::format("play-{}", state.range(0)), file.parent_path());
    test::Gmediarender renderer(scratch(), {.launcher = {"nsenter", "-t", peer, "-n"}});
    const auto television = bench.lookUp(renderer.descriptionURL());
    std::vector<double> times;
    std::int64_t played = 0;
    for (auto _ : state) {
        bench.onModel([&] {
            bench.model->televisions.set(searching ? std::vector<Television>() : std::vector{television});
            bench.model->missingTelevisions.set({});
        });
        const auto start = std::chrono::steady_clock::now();
        const auto sentence = bench.await(bench.core->intentActions().play(file));
        const Seconds taken = std::chrono::steady_clock::now() - start;
        played += sentence == "Playing Clip on Test Renderer." ? 1 : 0;
        times.push_back(taken.count());
        state.SetIterationTime(taken.count());
    }
    state.counters["median_ms"] = percentile(times, 0.5) * 1000;
    state.counters["p95_ms"] = percentile(times, 0.95) * 1000;
    state.counters["played"] = static_cast<double>(played);
}
BENCHMARK(BM_PlayIntentToSentence)->Arg(0)->Arg(1)->Iterations(10)->UseManualTime()->Unit(benchmark::kMillisecond);

/// 10,000 small files with videos' names in 100 folders of one library.
fs::path largeLibrary() {
    const auto root = scratch() / "large";
    if (!fs::exists(root)) {
        for (int folder = 0; folder < 100; ++folder) {
            const auto season = root / fmt::format("Show {:03}", folder);
            fs::create_directories(season);
            for (int episode = 0; episode < 100; ++episode)
                std::ofstream(season / fmt::format("Show.S{:02}E{:02}.mkv", folder, episode)) << "x";
        }
    }
    return root;
}

// Arg 0: the playing TV is the target (pointed at); arg 1: it is the last of 50, after 49 that play other sources.
void BM_NowPlayingWatcherCheck(benchmark::State& state) {
    const bool last = state.range(0) == 1;
    const auto library = largeLibrary();
    Bench bench(scratch() / fmt::format("snapshot-{}", state.range(0)), library);
    const auto server = bench.await(bench.model->launchMediaServer({library}));
    bench.await(bench.model->reportLibrarySize());
    std::vector<Television> televisions;
    std::map<std::string, TelevisionPlayback> samples;
    for (int index = 0; index < 50; ++index) {
        auto television = Television::simulated(fmt::format("TV {}", index), fmt::format("uuid:bench-{}", index),
                                                fmt::format("10.78.{}.{}", index / 200, index % 200 + 2), nullptr);
        samples[television.controlURL] = {TelevisionPlaybackState::playing, "http://10.0.0.9/film.mp4", 10, 600,
                                          std::string("Film")};
        televisions.push_back(std::move(television));
    }
    const auto& playing = last ? televisions.back() : televisions.front();
    // A file in the middle of the library, with neighbours on both sides.
    const auto middle = server->server().videos().movies().size() / 2;
    samples[playing.controlURL] = {TelevisionPlaybackState::playing,
                                   server->server().url() + "/video/" + std::to_string(middle + 1), 10, 600,
                                   std::nullopt};
    bench.onModel([&] {
        bench.model->running.set(server);
        bench.model->televisions.set(televisions);
        bench.model->playbackByDevice.set(samples);
        if (!last)
            bench.model->pointedDevice.set(playing.controlURL);
    });
    constexpr int checksPerRound = 100;
    std::int64_t found = 0;
    for (auto _ : state) {
        const auto taken = bench.await([](TelevisionsModel& model, std::int64_t& found) -> asio::awaitable<double> {
            const auto start = std::chrono::steady_clock::now();
            std::optional<NowPlaying::Item> previous;
            for (int check = 0; check < checksPerRound; ++check) {
                // The watcher's check: the value, compared with the one seen last.
                auto current = model.nowPlayingSnapshot();
                benchmark::DoNotOptimize(current == previous);
                found += current ? 1 : 0;
                previous = std::move(current);
            }
            co_return Seconds(std::chrono::steady_clock::now() - start).count();
        }(*bench.model, found));
        state.SetIterationTime(taken / checksPerRound);
    }
    state.counters["files"] = static_cast<double>(bench.model->libraryVideoCount());
    state.counters["found"] = static_cast<double>(found) / static_cast<double>(state.iterations() * checksPerRound);
}
BENCHMARK(BM_NowPlayingWatcherCheck)->Arg(0)->Arg(1)->UseManualTime()->Unit(benchmark::kMicrosecond);

/// `count` simulated TVs on our address; every tenth is listed at a port where nothing answers and marked
/// unavailable, as the sampling leaves a TV that went away.
struct Fleet {
    Fleet(Bench& bench, int count) : bench(bench) {
        for (int index = 0; index < count; ++index) {
            if (count >= 10 && index % 10 == 9) {
                auto gone = Television::simulated(fmt::format("Gone {}", index), fmt::format("uuid:gone-{}", index),
                                                  ownAddress(), nullptr);
                gone.controlURL =
                    fmt::format("http://{}:{}/AVTransport", ownAddress(), simulator::freePort(ownAddress()));
                gone.renderingControlURL = gone.controlURL;
                gone.soap = URLSessionSOAP::shared();
                unavailable.push_back(gone.controlURL);
                televisions.push_back(std::move(gone));
                continue;
            }
            simulator::SimulatedTelevision::Settings settings;
            settings.name = fmt::format("Bench {}", index);
            settings.udn = fmt::format("uuid:5e0c7a1e-0000-4000-8000-{:012}", index);
            settings.host = ownAddress();
            simulated.push_back(
                simulator::SimulatedTelevision::start(bench.core->engineExecutor(), SystemClock::shared(), settings));
            televisions.push_back(bench.lookUp(simulated.back()->descriptionURL()));
            reachable.push_back(televisions.back());
        }
    }

    ~Fleet() {
        for (const auto& television : simulated)
            bench.await(runOn(bench.core->engineExecutor(), television->stop()));
    }

    Bench& bench;
    std::vector<std::shared_ptr<simulator::SimulatedTelevision>> simulated;
    std::vector<Television> televisions;
    std::vector<Television> reachable;
    std::vector<std::string> unavailable;
};

/// 1, 10 and 50 TVs, ten rounds each, timed by hand.
void fleetSizes(benchmark::internal::Benchmark* registration) {
    registration->Arg(1)->Arg(10)->Arg(50)->Iterations(10)->UseManualTime()->Unit(benchmark::kMillisecond);
}

// Arg: the number of TVs.
void BM_PhoneVolumeRound(benchmark::State& state) {
    Bench bench(scratch() / fmt::format("volumes-{}", state.range(0)), scratch() / "library");
    Fleet fleet(bench, static_cast<int>(state.range(0)));
    bench.onModel([&] {
        bench.model->televisions.set(fleet.televisions);
        std::map<std::string, TelevisionPlayback> samples;
        for (const auto& device : fleet.unavailable)
            samples[device] = {TelevisionPlaybackState::unavailable, std::nullopt, std::nullopt, std::nullopt,
                               std::nullopt};
        bench.model->playbackByDevice.set(samples);
    });
    auto& remote = bench.core->phoneRemote();
    for (auto _ : state) {
        const auto start = std::chrono::steady_clock::now();
        bench.await(remote.volumeHandler());
        state.SetIterationTime(Seconds(std::chrono::steady_clock::now() - start).count());
    }
    state.counters["read"] = static_cast<double>(bench.model->volumeByDevice->size());
    state.counters["tvs"] = static_cast<double>(fleet.televisions.size());
}
BENCHMARK(BM_PhoneVolumeRound)->Apply(fleetSizes);

// The same reachable TVs asked by one curl process each, one after the other.
void BM_CurlGetVolumeRound(benchmark::State& state) {
    Bench bench(scratch() / fmt::format("curl-{}", state.range(0)), scratch() / "library");
    Fleet fleet(bench, static_cast<int>(state.range(0)));
    const std::string body =
        "<?xml version=\"1.0\"?><s:Envelope xmlns:s=\"http://schemas.xmlsoap.org/soap/envelope/\" "
        "s:encodingStyle=\"http://schemas.xmlsoap.org/soap/encoding/\"><s:Body><u:GetVolume "
        "xmlns:u=\"urn:schemas-upnp-org:service:RenderingControl:1\"><InstanceID>0</InstanceID><Channel>Master"
        "</Channel></u:GetVolume></s:Body></s:Envelope>";
    std::int64_t answered = 0;
    for (auto _ : state) {
        const auto start = std::chrono::steady_clock::now();
        for (const auto& television : fleet.reachable) {
            const auto result =
                test::runCommand({"curl", "-s", "-m", "5", "-H", "Content-Type: text/xml; charset=\"utf-8\"", "-H",
                                  "SOAPAction: \"urn:schemas-upnp-org:service:RenderingControl:1#GetVolume\"",
                                  "--data-binary", body, *television.renderingControlURL});
            answered += result.standardOutput.find("CurrentVolume") != std::string::npos ? 1 : 0;
        }
        state.SetIterationTime(Seconds(std::chrono::steady_clock::now() - start).count());
    }
    state.counters["answered"] = static_cast<double>(answered);
}
BENCHMARK(BM_CurlGetVolumeRound)->Apply(fleetSizes);

}  // namespace
