// A phone's `pause` round trip on the real clock, beside a direct pause of the same renderer, never in tests:
//  - phone: a paired phone's `RemoteClient` (TLS over the veth pair) → the phone remote server → the backend's hop
//    to the model's main executor → the model's pause → gmediarender's Pause, until the phone has its answer;
//  - curl: one `curl` SOAP Pause to the same gmediarender (a process, a connection, one request).
// Both run in one core with the phone paired and gmediarender playing a clip of the library; between two pauses the
// TV is resumed the same way and seen playing again, untimed. Median and p95 of 20 each.
// gmediarender's UPnP library refuses loopback: run it through bench/phone-pause.sh, which makes a private network
// with a veth pair to a peer namespace (VISTAGON_BENCH_PEER_PID) where gmediarender runs.
// Figures (release build, on a machine busy with seven other builds, load 9 to 12):
//   phone pause   median 3.9 ms, p95 4.7 ms (20 of 20 paused)
//   curl Pause    median 7.1 ms, p95 8.6 ms (20 of 20 paused)
// (A debug build with AddressSanitizer: 18.6 and 23.3 ms beside 10.5 and 43.9 ms.)
#include <benchmark/benchmark.h>

#include <chrono>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <fmt/format.h>

#include "Platform/AsyncExecutor.h"
#include "Platform/DnsSd/ServiceAdvertiser.h"
#include "RemoteProtocol/RemoteClient.h"
#include "RemoteProtocol/RemoteCommand.h"
#include "Vistagon/Core/AppCore.h"
#include "Vistagon/Core/PairingPrompt.h"
#include "Vistagon/Core/PhoneRemote.h"
#include "Vistagon/Core/TelevisionsModel.h"
#include "VistagonServer/Library/LibraryFolders.h"
#include "VistagonServer/Remote/RemoteServer.h"
#include "bench/BenchSupport.h"
#include "bench/CoreBench.h"
#include "bench/PeerBench.h"
#include "tests/support/Gmediarender.h"
#include "tests/support/LoopThread.h"

namespace {

namespace fs = std::filesystem;
using namespace vistagon;
using namespace std::chrono_literals;
using Seconds = std::chrono::duration<double>;
namespace command = remote::command;

fs::path scratch() {
    static const fs::path folder = LibraryFolders::canonicalPath(bench::makeScratchFolder("phone-pause"));
    return folder;
}

class ApprovingPrompt final : public PairingPrompt {
public:
    boost::asio::awaitable<bool> ask(std::string) override { co_return true; }
};

/// The phone remote is announced nowhere: the namespace has no mDNS daemon.
class QuietAdvertiser final : public ServiceAdvertiser {
    struct Quiet final : ServiceAdvertisement {
        std::string name() const override { return "Bench"; }
        void updateTxt(TxtRecord) override {}
    };

public:
    std::unique_ptr<ServiceAdvertisement> advertise(ServiceRegistration) override { return std::make_unique<Quiet>(); }
};

// Arg 0: the phone pauses through the core; arg 1: curl pauses gmediarender directly.
void BM_PauseRoundTrip(benchmark::State& state) {
    const auto launcher = bench::peerLauncher();
    if (launcher.empty()) {
        state.SkipWithError("run through bench/phone-pause.sh (gmediarender needs a private veth network)");
        return;
    }
    const bool byPhone = state.range(0) == 0;
    const auto file = bench::peerClip(scratch() / "library" / "Clip.mp4");
    bench::CoreBench bench(scratch() / fmt::format("core-{}", state.range(0)), file.parent_path(), false,
                           [](AppCore::Configuration& configuration) {
                               configuration.remotePort = 0;
                               configuration.remoteAddress = bench::ownAddress();
                               configuration.remoteAdvertiser = std::make_shared<QuietAdvertiser>();
                               configuration.defaults->setBool("phoneRemoteEnabled", true);
                           });
    auto& remote = bench.core->phoneRemote();
    remote.prompt = std::make_shared<ApprovingPrompt>();
    if (!bench::within30s([&] { return remote.server() && remote.server()->isRunning(); })) {
        state.SkipWithError("the phone remote did not start");
        return;
    }
    bench.onModel([&] { remote.publishLibrary({file}); });
    bench.await(remote.openPairing());
    const auto invitation = *remote.invitation.get();
    const auto base = fmt::format("https://{}:{}", invitation.host, invitation.port);
    test::LoopThread phone;
    const auto token = phone
                           .await(remote::RemoteClient(phone.executor(), base, invitation.publicKeyPin, std::nullopt)
                                      .pair(invitation.code, "Bench Phone", "bench-phone"))
                           .token;
    remote::RemoteClient client(phone.executor(), base, invitation.publicKeyPin, token);
    std::string mediaID;
    bench.onModel([&] { mediaID = remote.mediaID(file).value_or(""); });

    test::Gmediarender renderer(scratch(), {.launcher = launcher});
    const auto television = bench.lookUp(renderer.descriptionURL());
    bench.onModel([&] { bench.model->televisions.set({television}); });
    const auto send = [&](remote::RemoteCommand::Value value) {
        phone.await(client.perform(remote::RemoteCommand{std::move(value)}, television.key()));
    };
    const auto playback = [&] { return bench.await(runOn(bench.core->engineExecutor(), television.playback())); };
    const auto inState = [&](TelevisionPlaybackState wanted) {
        return bench::within30s([&] { return playback().state == wanted; });
    };
    send(command::Play{mediaID, true});
    if (!inState(TelevisionPlaybackState::playing)) {
        state.SkipWithError(("gmediarender did not play: " + renderer.log()).c_str());
        return;
    }

    std::vector<double> times;
    std::int64_t paused = 0;
    for (auto _ : state) {
        if (!times.empty()) {
            if (byPhone)
                send(command::Resume{});
            else
                bench::curlAction(television.controlURL, "AVTransport", "Play", "<Speed>1</Speed>");
            inState(TelevisionPlaybackState::playing);
        }
        // The model acts on what it last saw of the TV, as the refresh loops leave it.
        bench.await(bench.model->refreshPlayback(television));
        double taken = 0;
        if (byPhone) {
            const auto start = std::chrono::steady_clock::now();
            send(command::Pause{});
            taken = Seconds(std::chrono::steady_clock::now() - start).count();
        } else {
            taken = bench::curlAction(television.controlURL, "AVTransport", "Pause").value_or(0);
        }
        paused += inState(TelevisionPlaybackState::paused) ? 1 : 0;
        times.push_back(taken);
        state.SetIterationTime(taken);
    }
    state.counters["median_ms"] = bench::percentile(times, 0.5) * 1000;
    state.counters["p95_ms"] = bench::percentile(times, 0.95) * 1000;
    state.counters["paused"] = static_cast<double>(paused);
    bench.await(remote.stop());
}
BENCHMARK(BM_PauseRoundTrip)->Arg(0)->Arg(1)->Iterations(20)->UseManualTime()->Unit(benchmark::kMillisecond);

}  // namespace
