// Playing through the running media server on real peers, on the real clock:
//  - the time from "play" to a confirmed PLAYING on the simulated TV and on gmediarender (median and p95 of 20);
//  - the playback monitor's CPU time and record writes per TV-minute with 1, 10 and 50 simulated TVs playing;
//  - the watch progress of 1,000 and 10,000 records, beside `jq -s` reading the same folder.
// gmediarender's UPnP library refuses loopback: run it through bench/playback.sh, which makes a private network
// with a veth pair to a peer namespace (VISTAGON_BENCH_PEER_PID) where gmediarender runs.
#include <benchmark/benchmark.h>

#include <sys/inotify.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <future>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/use_future.hpp>
#include <fmt/format.h>

#include "Platform/Clock.h"
#include "Platform/Defaults.h"
#include "VistagonServer/Library/LibraryFolders.h"
#include "VistagonServer/Media/TrackChoices.h"
#include "VistagonServer/Playback/PlaybackMediaServer.h"
#include "VistagonServer/Playback/PlaybackMonitor.h"
#include "VistagonServer/Playback/PlaybackResumeStore.h"
#include "VistagonServer/Playback/RunningMediaServer.h"
#include "VistagonServer/Simulator/SimulatedTelevision.h"
#include "VistagonServer/Television/DeviceDescription.h"
#include "bench/BenchSupport.h"
#include "tests/support/Commands.h"
#include "tests/support/Gmediarender.h"
#include "tests/support/LoopThread.h"

namespace {

namespace fs = std::filesystem;
using namespace vistagon;
using Seconds = std::chrono::duration<double>;

using bench::ownAddress;
using bench::percentile;

// The folder is made on the first call and kept in a static, so the servers, record folders and
// clips of every benchmark in the process share one place, and later benchmarks find what earlier
// ones left there.
fs::path scratch() {
    static const fs::path folder = bench::makeScratchFolder("playback");
    return folder;
}

// The clock counts only the calling thread, and a sleeping thread adds nothing to it, so this must
// run on the very thread to be measured. 2 s and 500,000,000 ns give 2.5.
double threadCPUSeconds() {
    timespec now{};
    ::clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) / 1e9;
}

// A coroutine, so that a loop can run it: awaited on a `LoopThread` it reads that loop's thread,
// where a plain call would read the benchmark's own.
boost::asio::awaitable<double> loopCPUSeconds() { co_return threadCPUSeconds(); }

/// A running media server over one eleven-minute clip that both renderers decode, on a loop of its own.
struct Server {
    // Declared first, so destroyed last: the objects below that use its executor are gone before
    // the loop is.
    test::LoopThread loop;
    fs::path root;
    std::unique_ptr<TrackChoices> choices;
    std::unique_ptr<Defaults> defaults;
    std::shared_ptr<PlaybackResumeStore> history;
    std::shared_ptr<RunningMediaServer> running;

    Server() {
        root = fs::path(LibraryFolders::canonicalPath(scratch())) / "Library";
        fs::create_directories(root);
        // Later servers in the same process reuse the clip. One tiny frame per second keeps the
        // encoding of 660 seconds cheap.
        if (!fs::exists(root / "Clip.mp4")) {
            const auto made = test::runCommand({"ffmpeg",
                                                "-nostdin",
                                                "-y",
                                                "-v",
                                                "error",
                                                "-f",
                                                "lavfi",
                                                "-i",
                                                "testsrc=size=160x120:rate=1",
                                                "-f",
                                                "lavfi",
                                                "-i",
                                                "sine=frequency=440:sample_rate=22050",
                                                "-t",
                                                "660",
                                                "-pix_fmt",
                                                "yuv420p",
                                                "-c:v",
                                                "libx264",
                                                "-g",
                                                "10",
                                                "-c:a",
                                                "aac",
                                                "-shortest",
                                                (root / "Clip.mp4").string()});
            if (made.exitStatus != 0)
                throw std::runtime_error("ffmpeg failed: " + made.standardError);
        }
        // Passed to the server by reference below, and declared before `running` so that they are
        // destroyed after it.
        choices = std::make_unique<TrackChoices>(scratch() / "TrackChoices.json");
        defaults = std::make_unique<Defaults>(scratch() / "defaults.json");
        history = std::make_shared<PlaybackResumeStore>(scratch() / "history");
        // The port is fixed, so two servers cannot run side by side at this address; each
        // benchmark holds its own as a local and stops it on return.
        const auto configured = PlaybackMediaServer::configure(loop.executor(), {root}, ownAddress(), 8200, history,
                                                               *choices, *defaults, 5.0);
        running = RunningMediaServer::start(configured, false);
    }
    // The destructor's body runs before any member is destroyed, so the loop is still there to
    // carry out the stop.
    ~Server() { loop.await(running->stop()); }
};

// Simulated TVs on a loop apart from the server's and the monitor's, so that the CPU time they use
// answering requests never lands on the thread being measured.
struct Simulated {
    test::LoopThread loop;
    std::vector<std::shared_ptr<simulator::SimulatedTelevision>> televisions;

    explicit Simulated(int count) {
        for (int index = 0; index < count; ++index) {
            simulator::SimulatedTelevision::Settings settings;
            settings.name = "Bench " + std::to_string(index);
            settings.model = "UE55TU7000";
            // The index is padded to the twelve digits of a UUID's last group, so TV 7 ends in
            // 000000000007 and no two TVs share an identity.
            settings.udn = "uuid:5e0c7a1e-0000-4000-8000-" + fmt::format("{:012}", index);
            settings.host = ownAddress();
            televisions.push_back(
                simulator::SimulatedTelevision::start(loop.executor(), SystemClock::shared(), settings));
        }
    }
    // Each stop is awaited while the loop still runs. The benchmarks declare this after their
    // `Server`, so the TVs stop before the media server does.
    ~Simulated() {
        for (const auto& television : televisions)
            loop.await(television->stop());
    }
};

// Plays the clip once per iteration and keeps each duration for the percentiles. Nothing stops the
// TV between iterations, so from the second one on the play may reach a TV that is still playing.
void playUntilPlaying(benchmark::State& state, Server& server, const Television& television) {
    std::vector<double> times;
    int confirmed = 0;
    for (auto _ : state) {
        const auto started = std::chrono::steady_clock::now();
        const auto result = server.loop.await(server.running->play(1, television, true));
        const auto took = Seconds(std::chrono::steady_clock::now() - started).count();
        state.SetIterationTime(took);
        times.push_back(took);
        // A play with another outcome still has its time in the samples, so the median and p95
        // describe confirmed starts alone only when `confirmed` equals the number of iterations.
        confirmed += result == PlaybackResult::playing() ? 1 : 0;
    }
    // Sent after the last sample, so stopping is not part of any figure.
    server.loop.await(server.running->control(TelevisionControl::stop, television));
    state.counters["median_ms"] = percentile(times, 0.5) * 1000;
    state.counters["p95_ms"] = percentile(times, 0.95) * 1000;
    state.counters["confirmed"] = confirmed;
}

void PlayToPlayingSimulatedTV(benchmark::State& state) {
    Server server;
    Simulated simulated(1);
    const auto television = server.loop.await(DeviceDescription::lookup(simulated.televisions[0]->descriptionURL()));
    playUntilPlaying(state, server, television);
}
// Twenty fixed iterations give the percentiles their twenty samples; manual time makes the
// reported mean use the same durations.
BENCHMARK(PlayToPlayingSimulatedTV)->Iterations(20)->UseManualTime()->Unit(benchmark::kMillisecond);

void PlayToPlayingGmediarender(benchmark::State& state) {
    const char* peer = std::getenv("VISTAGON_BENCH_PEER_PID");
    // Checked before the server is built, so a run without the private network costs nothing and
    // the other benchmarks go on.
    if (!peer) {
        state.SkipWithError("run through bench/playback.sh (gmediarender needs a private veth network)");
        return;
    }
    Server server;
    // `nsenter -t <pid> -n` starts the renderer inside the peer's network namespace, at the other
    // end of the veth pair from the server.
    test::Gmediarender renderer(scratch(), {.launcher = {"nsenter", "-t", peer, "-n"}});
    const auto television = server.loop.await(DeviceDescription::lookup(renderer.descriptionURL()));
    playUntilPlaying(state, server, television);
}
BENCHMARK(PlayToPlayingGmediarender)->Iterations(20)->UseManualTime()->Unit(benchmark::kMillisecond);

/// Record files replaced in `folder`, counted by inotify as the renames of their temporary files: the kernel merges
/// unread events that are alike, and every write of one record moves to the same name, but from a new one.
class WriteCounter {
public:
    // Non-blocking, so that the read in `count()` fails once the queue is empty instead of waiting
    // for the next event.
    explicit WriteCounter(const fs::path& folder) : fd_(::inotify_init1(IN_NONBLOCK)) {
        // The folder has to exist before it can be watched. Renames before this point are not
        // counted, nor are those in subfolders.
        fs::create_directories(folder);
        ::inotify_add_watch(fd_, folder.c_str(), IN_MOVED_FROM);
    }
    ~WriteCounter() { ::close(fd_); }
    // Drains the waiting events and returns the total since construction, so a caller wanting one
    // interval subtracts an earlier total.
    std::size_t count() {
        // Aligned because the bytes are read in place as `inotify_event` structures.
        alignas(inotify_event) char buffer[65536];
        for (ssize_t got; (got = ::read(fd_, buffer, sizeof buffer)) > 0;) {
            for (char* at = buffer; at < buffer + got;) {
                const auto* event = reinterpret_cast<const inotify_event*>(at);
                // The kernel can add events nobody asked for, such as `IN_IGNORED`; they count as
                // 0.
                count_ += (event->mask & IN_MOVED_FROM) ? 1 : 0;
                // Events vary in length: a 16-byte header followed by `len` bytes of padded name.
                // With a `len` of 32 the next one starts 48 bytes on.
                at += sizeof(inotify_event) + event->len;
            }
        }
        return count_;
    }

private:
    int fd_;
    std::size_t count_ = 0;
};

// One real minute of a monitor of its own (on a loop of its own, whose thread's CPU time is read) following N
// simulated TVs that play the clip.
void MonitorPerTelevisionMinute(benchmark::State& state) {
    const auto count = static_cast<int>(state.range(0));
    Server server;
    Simulated simulated(count);
    std::vector<Television> televisions;
    for (const auto& simulatedTV : simulated.televisions)
        televisions.push_back(server.loop.await(DeviceDescription::lookup(simulatedTV->descriptionURL())));
    // Ten starts at a time, each moved past the first ten seconds, which are never saved.
    std::size_t playing = 0;
    // With 50 TVs the batches start at 0, 10, 20, 30 and 40; with one TV the minimum below cuts
    // the only batch to a single play.
    for (std::size_t first = 0; first < televisions.size(); first += 10) {
        std::vector<std::future<PlaybackResult>> plays;
        const auto last = std::min(televisions.size(), first + 10);
        for (auto index = first; index < last; ++index)
            plays.push_back(boost::asio::co_spawn(
                server.loop.executor(), server.running->play(1, televisions[index], true), boost::asio::use_future));
        for (auto& play : plays) {
            try {
                // Waits for the play and rethrows what its coroutine threw, so a failed start
                // skips the increment while the rest of the batch is still collected.
                play.get();
                ++playing;
            } catch (const std::exception&) {
                // Counted below: the figures are per TV that plays.
            }
        }
    }
    // The server's own monitor lets go of each TV, leaving the one made below to follow it. From
    // 120 s the clip has 540 s left, so the measured minute does not run into its end.
    for (const auto& television : televisions) {
        server.loop.await(server.running->monitor().stopMonitoring(television));
        try {
            server.loop.await(television.seek(120));
        } catch (const std::exception&) {
        }
    }

    // Emptied first, so that the monitor starts without records from an earlier run with the same
    // count.
    const auto folder = scratch() / ("monitor-" + std::to_string(count));
    fs::remove_all(folder);
    // Watching begins before the monitor exists, so its first write is counted too.
    WriteCounter writes(folder);
    // Only the monitor runs here, which is what lets this thread's CPU time stand for the
    // monitor's.
    test::LoopThread loop;
    const auto monitor =
        std::make_shared<PlaybackMonitor>(loop.executor(), std::make_shared<PlaybackResumeStore>(folder), 5.0);
    const auto url = server.running->server().url() + "/video/1";
    double cpu = 0;
    std::size_t written = 0;
    for (auto _ : state) {
        const auto before = loop.await(loopCPUSeconds());
        const auto writesBefore = writes.count();
        // These calls lie between the two CPU readings, so the cost of starting to follow the TVs
        // is part of the figure.
        for (const auto& television : televisions)
            loop.await(monitor->monitor(television, VideoURL::file(server.root / "Clip.mp4"), url, 0));
        std::this_thread::sleep_for(std::chrono::seconds(60));
        cpu = loop.await(loopCPUSeconds()) - before;
        written = writes.count() - writesBefore;
        // The nominal minute, not a measurement; the results are in the counters.
        state.SetIterationTime(60);
    }
    // Comes after both readings, so the work of stopping is in neither, and before the monitor and
    // its loop are destroyed.
    loop.await(monitor->stopAll());
    state.counters["televisions"] = count;
    state.counters["playing"] = static_cast<double>(playing);
    // Half a second of CPU time with 50 TVs gives 10 ms for each.
    state.counters["cpu_ms_per_tv_minute"] = cpu * 1000 / count;
    state.counters["writes_per_tv_minute"] = static_cast<double>(written) / count;
}
BENCHMARK(MonitorPerTelevisionMinute)
    ->Arg(1)
    ->Arg(10)
    ->Arg(50)
    ->Iterations(1)
    ->UseManualTime()
    ->Unit(benchmark::kSecond);

/// A folder of `count` records (one per empty video file, 100 s of 3,600 watched), made once.
const std::vector<fs::path>& recordedFiles(int count, fs::path& folder) {
    // Keyed by count, so the `jq` benchmark reuses the records made for `ProgressOfRecords`. The
    // returned reference stays valid as other counts are added, because a map does not move its
    // elements.
    static std::map<int, std::vector<fs::path>> made;
    // Set on every call, also when the records already exist, since callers depend on it.
    folder = scratch() / ("records-" + std::to_string(count));
    auto& files = made[count];
    if (files.empty()) {
        const auto videos = scratch() / ("videos-" + std::to_string(count));
        fs::create_directories(videos);
        PlaybackResumeStore store(folder);
        for (int index = 0; index < count; ++index) {
            files.push_back(videos / ("Video " + std::to_string(index) + ".mkv"));
            // Each file holds its own index as text. The temporary stream closes at the end of the
            // statement, so the file is complete before its record is made.
            std::ofstream(files.back()) << index;
            store.record(TelevisionPlayback{TelevisionPlaybackState::playing, std::nullopt, 100, 3600, {}},
                         VideoURL::file(files.back()), 0);
        }
    }
    return files;
}

void ProgressOfRecords(benchmark::State& state) {
    fs::path folder;
    const auto& files = recordedFiles(static_cast<int>(state.range(0)), folder);
    // A new store over the folder rather than the one that wrote the records.
    const PlaybackResumeStore store(folder);
    std::size_t found = 0;
    for (auto _ : state)
        found = store.progress(files).size();
    state.counters["records"] = static_cast<double>(found);
}
BENCHMARK(ProgressOfRecords)->Arg(1000)->Arg(10000)->Unit(benchmark::kMillisecond);

// The yardstick: jq slurping every record of the same folder in one process.
void JqSlurpOfRecords(benchmark::State& state) {
    fs::path folder;
    // Called for its effects, the records on disk and the value of `folder`; the list of files is
    // not needed.
    recordedFiles(static_cast<int>(state.range(0)), folder);
    // `std::system` hands this to a shell that expands the pattern, so the time includes starting
    // the shell and listing the folder.
    const auto command = "jq -s length " + (folder / "*.json").string() + " >/dev/null";
    for (auto _ : state) {
        if (std::system(command.c_str()) != 0)
            state.SkipWithError("jq failed");
    }
}
BENCHMARK(JqSlurpOfRecords)->Arg(1000)->Arg(10000)->Unit(benchmark::kMillisecond);

}  // namespace
